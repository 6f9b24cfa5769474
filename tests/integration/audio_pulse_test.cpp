// The sound-server backend against a private PulseAudio with a null sink, and ducking and the
// application list through it, with players started under a known game's executable name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "duck/duck.h"
#include "fakes/eventually.h"
#include "fakes/temp_dir.h"
#include "loopback/sound_apps.h"
#include "platform/audio.h"
#include "platform/processes.h"
#include "pulse_server.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::eventually;

using testing_pulse::end;
using testing_pulse::spawn;

// The session that `pid` plays on, found through the facility; none while it is not there.
std::unique_ptr<platform::SessionVolume> session_of(platform::Audio& audio, uint32_t pid) {
  auto endpoints = audio.render_endpoints();
  if (!endpoints) return nullptr;
  for (std::size_t d = 0; d < endpoints->count(); ++d) {
    auto device = endpoints->device(d);
    if (!device) continue;
    for (std::size_t s = 0; s < device->session_count(); ++s) {
      auto session = device->session(s);
      // Sessions that are not active are passed over, so a non-null result also means that the
      // player is sounding now; play waits on exactly that.
      if (session && session->owner_pid() == pid && session->state() == platform::SessionState::active)
        return session->volume_control();
    }
  }
  return nullptr;
}

// The real process list, where the player "game-noise" goes by a known game's name: a process
// really named so would be seen by the game detection tests running at the same time.
class GameNamed final : public platform::Processes {
 public:
  explicit GameNamed(std::unique_ptr<platform::Processes> real) : real_(std::move(real)) {}
  uint32_t current_pid() override { return real_->current_pid(); }
  std::optional<uint32_t> session_of(uint32_t pid) override { return real_->session_of(pid); }
  uint32_t foreground_pid() override { return real_->foreground_pid(); }
  std::unique_ptr<platform::ProcessSnapshot> snapshot() override {
    auto real = real_->snapshot();
    // A failed snapshot stays null; wrapped, it would look valid and walk would then dereference
    // nothing.
    if (!real) return nullptr;
    return std::make_unique<Snapshot>(std::move(real));
  }

 private:
  struct Snapshot final : platform::ProcessSnapshot {
    explicit Snapshot(std::unique_ptr<platform::ProcessSnapshot> r) : real(std::move(r)) {}
    platform::WalkEnd walk(platform::EntryVisitor visit) override {
      // Only the name is swapped. The pid stays the real one, so the entry still matches the owner
      // of the sound session.
      auto renamed = [&](const platform::ProcessEntry& e) {
        if (e.exe_name == u"game-noise") visit(platform::ProcessEntry{e.pid, u"cs2.exe"});
        else visit(e);
      };
      return real->walk(renamed);
    }
    std::unique_ptr<platform::ProcessSnapshot> real;
  };
  std::unique_ptr<platform::Processes> real_;
};

class PulseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    audio = platform::make_audio();
    processes = std::make_unique<GameNamed>(platform::make_processes());
    auto thread = audio->start_thread();
    ASSERT_TRUE(server.wait_ready()) << "the sound server did not start: " << server.log_text();
  }
  void TearDown() override {
    // Runs after a failed assertion too, so ducking that a test left on ends here, while the audio
    // and process objects it was given still exist.
    stop_ducking();
    for (pid_t p : players) end(p);
  }

  // A player of endless noise under the executable name `name`, started as `argv0`.
  pid_t play(const std::string& name, std::string argv0 = "") {
    // One copy per name: a second player of the same name reuses it, since copy_file throws when
    // the target exists.
    fs::path copy = dir.path() / name;
    if (!fs::exists(copy)) {
      fs::copy_file("/usr/bin/pacat", copy);
      fs::permissions(copy, fs::perms::owner_all);
    }
    if (argv0.empty()) argv0 = name;
    // The input has no end, so the player sounds until it is killed.
    pid_t pid = spawn(copy.string(), {argv0, "--playback", "--format=s16le", "--rate=8000", "--channels=2",
                                      "--latency-msec=50", "/dev/urandom"});
    // Noted before the wait, so that TearDown ends the player even if its session never appears.
    players.push_back(pid);
    EXPECT_TRUE(eventually([&] { return session_of(*audio, pid) != nullptr; })) << name << " plays";
    return pid;
  }

  // Members are destroyed from the last to the first: audio goes before the server it talks to,
  // and the server before the directory it was given.
  fakes::TempDir dir;
  testing_pulse::Server server{dir.path()};
  std::vector<pid_t> players;
  std::unique_ptr<platform::Audio> audio;
  std::unique_ptr<platform::Processes> processes;
};

TEST_F(PulseServer, SessionVolumeIsReadAndSetAsALinearFactor) {
  pid_t player = play("radio");
  auto volume = session_of(*audio, player);
  ASSERT_TRUE(volume);
  ASSERT_TRUE(volume->volume());
  EXPECT_FLOAT_EQ(*volume->volume(), 1.0f);
  // PulseAudio keeps volumes as integers on a cubic scale with 65536 as full. A factor of 0.5 is
  // stored near 52016, where one step is about 3e-5, hence the tolerance. The 0.75 after 0 checks
  // that a silenced session can be raised again.
  for (float v : {0.5f, 0.1f, 0.0f, 0.75f}) {
    ASSERT_TRUE(volume->set_volume(v));
    ASSERT_TRUE(volume->volume());
    EXPECT_NEAR(*volume->volume(), v, 1e-4f);
  }
}

TEST_F(PulseServer, DuckingLowersTheGameOnlyAndStopRestoresIt) {
  pid_t game = play("game-noise");
  pid_t other = play("radio");
  auto game_volume = session_of(*audio, game);
  auto other_volume = session_of(*audio, other);
  ASSERT_TRUE(game_volume && other_volume);
  // Starting below full volume tells a relative duck from an absolute one: 50 percent of 0.8 is
  // 0.4, while from 1.0 both would give 0.5. It also shows that stopping returns to the earlier
  // value and not to full.
  ASSERT_TRUE(game_volume->set_volume(0.8f));

  ASSERT_TRUE(game_duck(*audio, *processes, 50));
  // The lowering may come after game_duck returns, so it is polled. A failed read counts as -1,
  // which is 1.4 away from the target and cannot pass.
  EXPECT_TRUE(eventually([&] { return std::fabs(game_volume->volume().value_or(-1) - 0.4f) < 1e-3f; }));
  EXPECT_NEAR(other_volume->volume().value_or(-1), 1.0f, 1e-4f);

  stop_ducking();
  // Read once without polling: the volume has to be back by the time stop_ducking returns.
  EXPECT_NEAR(game_volume->volume().value_or(-1), 0.8f, 1e-3f);
}

TEST_F(PulseServer, SoundAppsListsThePlayers) {
  pid_t game = play("game-noise");
  pid_t other = play("radio");
  const std::string listed = sound_apps(*audio, *processes);
  // The process list passed in calls this player cs2.exe, yet the file's own name is expected, so
  // the listed name must not come from that list.
  EXPECT_NE(listed.find("\"" + std::to_string(game) + "\":\"game-noise\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("\"" + std::to_string(other) + "\":\"radio\""), std::string::npos) << listed;
  // The file on disk is still "radio"; only argv[0] differs. The part after the last backslash is
  // expected, with its capitals kept.
  pid_t wine = play("radio", "C:\\Games\\Radio.EXE");
  const std::string with_wine = sound_apps(*audio, *processes);
  EXPECT_NE(with_wine.find("\"" + std::to_string(wine) + "\":\"Radio.EXE\""), std::string::npos)
      << "a Wine-style process is named by its Windows executable: " << with_wine;
  auto thread = audio->start_thread();
  EXPECT_TRUE(has_active_session(*audio, static_cast<uint32_t>(game)));
  // The test process is alive but plays nothing, so being a running process is not enough.
  EXPECT_FALSE(has_active_session(*audio, static_cast<uint32_t>(getpid())));
}

TEST(PulseAbsent, FailsFastWithoutAServer) {
  fakes::TempDir dir;
  // Set before the audio object is made. The socket path lies in a fresh directory where nothing
  // listens, so a sound server of the desktop session is not used instead.
  setenv("PULSE_SERVER", ("unix:" + (dir.path() / "none").string()).c_str(), 1);
  auto audio = platform::make_audio();
  auto processes = platform::make_processes();
  // Without a server the endpoint list is null, not empty, and sound_apps has to turn that into an
  // empty JSON object.
  EXPECT_EQ(audio->render_endpoints(), nullptr);
  EXPECT_EQ(sound_apps(*audio, *processes), "{}");
}

}  // namespace
}  // namespace orvane
