// The audio application list against fake sessions and processes.
#include <gtest/gtest.h>

#include "fakes/fake_audio.h"
#include "fakes/fake_processes.h"
#include "loopback/sound_apps.h"

namespace orvane {
namespace {

using fakes::fake_own_pid;
using platform::SessionState;

// Keys are ordered as numbers: 980 comes before 10244, whereas ordering them as text would put
// "10244" first. Quotes and backslashes are escaped, and other characters stay as plain UTF-8.
TEST(AudioAppMapJson, NumericOrderAndEscaping) {
  EXPECT_EQ(audio_app_map_json({}), "{}");
  EXPECT_EQ(audio_app_map_json({{10244, "b.exe"}, {980, "Player.EXE"}}), R"({"980":"Player.EXE","10244":"b.exe"})");
  EXPECT_EQ(audio_app_map_json({{7, "a\"b\\c\u00e9.exe"}}), "{\"7\":\"a\\\"b\\\\c\u00e9.exe\"}");
}

// Without a backslash the whole text is the name, and a path that ends in one gives an empty name.
// An unpaired surrogate becomes U+FFFD, whose UTF-8 bytes are EF BF BD.
TEST(ImageFileName, AfterTheLastBackslash) {
  EXPECT_EQ(image_file_name(u"C:\\Program Files\\Player\\Player.EXE"), "Player.EXE");
  EXPECT_EQ(image_file_name(u"Player.exe"), "Player.exe");
  EXPECT_EQ(image_file_name(u"C:\\dir\\"), "");
  EXPECT_EQ(image_file_name(std::u16string(u"C:\\a") + char16_t(0xD800) + u".exe"), "a\xEF\xBF\xBD.exe");
}

class SoundApps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The third value is the process's session: left out for the own session, 2 for a different
    // one, and empty when it cannot be read.
    processes.set({.processes = {{980, u"player.exe"},
                                 {10244, u"chat.exe"},
                                 {fake_own_pid, u"orvane.exe"},
                                 {3000, u"other.exe", 2},
                                 {3001, u"unknown.exe", std::nullopt}}});
  }
  // A process of the own session playing on device 0, under the image path `path`.
  void playing(uint32_t pid, std::u16string path) {
    // Being listed takes both: a process that can be opened for its image path, and an audio
    // session that names it as owner.
    audio.add_process(pid, std::move(path));
    audio.add(0, {.owner = pid});
  }
  std::string list() { return sound_apps(audio, processes); }

  fakes::FakeAudio audio;
  fakes::FakeProcesses processes;
};

// Process 980 has three sessions on two devices but gets one entry, and it comes first although it
// was added second.
TEST_F(SoundApps, ListsEachPlayingProcessOnceInNumericOrder) {
  playing(10244, u"C:\\Apps\\chat.exe");
  playing(980, u"C:\\Player\\Player.EXE");
  audio.add(1, {.owner = 980});  // a second endpoint
  audio.add(0, {.owner = 980});  // a second stream
  EXPECT_EQ(list(), R"({"980":"Player.EXE","10244":"chat.exe"})");
  // One audio start-up serves the whole list, however many devices and sessions are read.
  EXPECT_EQ(audio.starts(), 1);
  EXPECT_EQ(audio.live_processes(), 0) << "every process handle is closed";
}

// Every case has an active session, so the process itself is the reason for leaving it out. The
// browser's file name is compared without regard to case.
TEST_F(SoundApps, LeavesOutWhatMayNotBeListed) {
  struct Case {
    const char* what;
    uint32_t pid;
    std::optional<std::u16string> path;  // none: the image path cannot be read
    bool opens = true;
  };
  const Case cases[] = {
      {"system sounds", 0, u"C:\\x.exe"},
      {"own process", fake_own_pid, u"C:\\orvane.exe"},
      {"another session", 3000, u"C:\\other.exe"},
      {"session unreadable", 3001, u"C:\\unknown.exe"},
      {"cannot be opened", 980, u"C:\\player.exe", false},
      {"image path unreadable", 980, std::nullopt},
      {"embedded browser", 980, u"C:\\Edge\\msedgewebview2.exe"},
      {"embedded browser, other case", 980, u"C:\\Edge\\MSEdgeWebView2.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FakeAudio fresh;
    // A process that is not added here cannot be opened, though its session still names it.
    if (c.opens) fresh.add_process(c.pid, c.path);
    fresh.add(0, {.owner = c.pid});
    EXPECT_EQ(sound_apps(fresh, processes), "{}");
    // Opening a single process follows the same rules as the list, so a process id that is not
    // listed is refused here too.
    EXPECT_FALSE(open_audio_process(fresh, processes, c.pid));
    // Also holds where the process was opened first and refused afterwards because of its path.
    EXPECT_EQ(fresh.live_processes(), 0);
  }
}

// The browser is recognised by its whole file name; an extra ending or a leading letter makes it
// another application.
TEST_F(SoundApps, NamesThatOnlyContainTheBrowserAreListed) {
  playing(980, u"C:\\x\\msedgewebview2.exe.bak");
  playing(10244, u"C:\\x\\xmsedgewebview2.exe");
  EXPECT_EQ(list(), R"({"980":"msedgewebview2.exe.bak","10244":"xmsedgewebview2.exe"})");
}

// Process 980 has one session for each way of not counting: inactive, expired, unreadable, owner
// unreadable, and a good one on a device that fails. Each is skipped by itself, so device 2 is
// still reached after device 1 has failed.
TEST_F(SoundApps, OnlyActiveSessionsThatCanBeRead) {
  audio.add_process(980, u"C:\\player.exe");
  audio.add_process(10244, u"C:\\chat.exe");
  audio.add(0, {.owner = 980, .state = SessionState::inactive});
  audio.add(0, {.owner = 980, .state = SessionState::expired});
  audio.add(0, {.owner = 980, .session_fails = true});
  audio.add(0, {.owner = 980, .owner_fails = true});
  audio.add(1, {.owner = 980});
  audio.fail_device(1);
  audio.add(2, {.owner = 10244});
  EXPECT_EQ(list(), R"({"10244":"chat.exe"})");
  EXPECT_TRUE(has_active_session(audio, 10244));
  EXPECT_FALSE(has_active_session(audio, 980));
}

TEST_F(SoundApps, FailedStartOrEnumerationGivesEmpty) {
  playing(980, u"C:\\player.exe");
  audio.set_endpoints_fail(true);
  EXPECT_EQ(list(), "{}");
  EXPECT_FALSE(has_active_session(audio, 980));
  // The enumeration fails after the start-up has succeeded, so the start-up must still be ended on
  // this way out.
  EXPECT_EQ(audio.threads_ended(), audio.starts()) << "start-up balanced";
  audio.set_endpoints_fail(false);
  audio.set_start_fails(true);
  // Taken before the call, because the earlier ones have already asked for endpoints.
  const int calls = audio.endpoint_calls();
  EXPECT_EQ(list(), "{}");
  EXPECT_EQ(audio.endpoint_calls(), calls) << "no audio work without the start-up";
  // The one end belongs to the first list; has_active_session has made no start-up of its own, so
  // its caller provides it.
  EXPECT_EQ(audio.threads_ended(), 1) << "a failed start-up is not ended";
}

}  // namespace
}  // namespace orvane
