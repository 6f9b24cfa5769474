// Ducking against fake audio sessions and a fake process list, with a short lapse.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "duck/duck.h"
#include "fakes/eventually.h"
#include "fakes/fake_audio.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_threads.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using fakes::eventually;
using fakes::FakeSession;
using platform::SessionState;

// A level holds for this long after the latest call and then lapses. It is short enough to wait
// out, yet leaves room for the repeated calls some tests make in between.
constexpr auto lapse = 300ms;
constexpr uint32_t game = 100;
constexpr uint32_t other_game = 101;
constexpr uint32_t browser = 200;
constexpr uint32_t foreign_game = 300;  // another user's session

class Duck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The executable names differ in case on purpose: sessions of CS2.exe are still recognised as
    // a game's. The last entry belongs to session 2, so its audio must stay untouched.
    processes.set({.processes = {{game, u"CS2.exe"},
                                 {other_game, u"dota2.exe"},
                                 {browser, u"firefox.exe"},
                                 {foreign_game, u"cs2.exe", 2}}});
  }
  void TearDown() override {
    // The worker uses the fixture's audio and process fakes by reference, so it must have ended
    // before they are destroyed. Stopping waits for that, which is why tests can check volumes
    // right after it.
    stop_ducking();
    EXPECT_EQ(audio.live_controls(), 0) << "every kept volume control is released";
  }
  std::expected<void, std::string> duck(uint8_t percent) {
    return game_duck(audio, processes, percent, nullptr, options);
  }

  fakes::FakeAudio audio;
  fakes::FakeProcesses processes;
  DuckOptions options{.lapse = lapse};
};

TEST_F(Duck, ZeroWithoutWorkerTouchesNothing) {
  // Level zero only matters to a running worker. Without one the call succeeds and starts nothing.
  EXPECT_TRUE(duck(0));
  stop_ducking();
  EXPECT_EQ(audio.starts(), 0);
  EXPECT_EQ(audio.endpoint_calls(), 0);
}

TEST_F(Duck, LowersOnlyTheGamesActiveSessionsAndStopRestores) {
  struct Case {
    uint8_t percent;
    float factor;
  };
  // The factor is one minus the percentage, but not less than 0.1. So 1 gives 0.99 and 50 gives
  // 0.5, while 90, 100 and even 255 all give 0.1 and a game is never silenced completely.
  for (Case c : {Case{1, 0.99f}, Case{50, 0.5f}, Case{90, 0.1f}, Case{100, 0.1f}, Case{255, 0.1f}}) {
    SCOPED_TRACE(int(c.percent));
    fakes::FakeAudio fresh;
    auto a = fresh.add(0, {.owner = game, .volume = 0.8f});
    auto b = fresh.add(1, {.owner = game, .volume = 0.6f});  // a second render device
    auto c2 = fresh.add(0, {.owner = other_game, .volume = 1.0f});
    // Each of these sessions has one reason to be skipped: the wrong owner, an inactive state, or
    // one call that fails. A failing session must not keep the others from being lowered.
    auto untouched = {
        fresh.add(0, {.owner = browser}),
        fresh.add(0, {.owner = foreign_game}),
        fresh.add(0, {.owner = game, .state = SessionState::inactive}),
        fresh.add(0, {.owner = game, .state = SessionState::expired}),
        fresh.add(0, {.owner = game, .session_fails = true}),
        fresh.add(0, {.owner = game, .owner_fails = true}),
        fresh.add(0, {.owner = game, .control_fails = true}),
        fresh.add(0, {.owner = game, .get_fails = true}),
        fresh.add(1, {.owner = game, .set_fails = true}),
    };
    // A device that cannot be opened is passed over in the same way.
    fresh.fail_device(2);
    ASSERT_TRUE(game_duck(fresh, processes, c.percent, nullptr, options));
    EXPECT_TRUE(fresh.wait_volume(a, 0.8f * c.factor));
    EXPECT_TRUE(fresh.wait_volume(b, 0.6f * c.factor));
    EXPECT_TRUE(fresh.wait_volume(c2, c.factor));
    for (auto id : untouched) EXPECT_EQ(fresh.volume(id), 1.0f) << id;
    stop_ducking();
    EXPECT_EQ(fresh.volume(a), 0.8f);
    EXPECT_EQ(fresh.volume(b), 0.6f);
    EXPECT_EQ(fresh.volume(c2), 1.0f);
    EXPECT_EQ(fresh.live_controls(), 0);
    EXPECT_EQ(fresh.threads_ended(), 1);
  }
}

TEST_F(Duck, LevelLapsesAndVolumesComeBack) {
  auto a = audio.add(0, {.owner = game, .volume = 0.8f});
  ASSERT_TRUE(duck(50));
  EXPECT_TRUE(audio.wait_volume(a, 0.4f));
  // No further call renews the level, so after the lapse the worker restores 0.8 by itself.
  EXPECT_TRUE(audio.wait_volume(a, 0.8f));
  EXPECT_EQ(audio.threads_ended(), 0) << "the worker stays at level 0";
}

TEST_F(Duck, RepeatedLevelKeepsItLoweredAndTakesNoNewSession) {
  auto a = audio.add(0, {.owner = game, .volume = 0.8f});
  ASSERT_TRUE(duck(50));
  ASSERT_TRUE(audio.wait_volume(a, 0.4f));
  // This session appears after the lowering. Repeating the same level only renews its lapse and
  // does not list sessions again, so the newcomer keeps its volume.
  auto late = audio.add(0, {.owner = game, .volume = 1.0f});
  // Eight rounds of a third of the lapse make about 800 ms, well beyond the 300 ms after which an
  // unrenewed level would end.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(lapse / 3);
    ASSERT_TRUE(duck(50));
  }
  EXPECT_EQ(audio.volume(a), 0.4f);
  EXPECT_EQ(audio.volume(late), 1.0f);
  // One write in total shows that the volume was neither restored nor lowered again in between.
  EXPECT_EQ(audio.set_calls(), 1);
}

TEST_F(Duck, NewLevelRestoresFirstThenLowers) {
  auto a = audio.add(0, {.owner = game, .volume = 0.8f});
  ASSERT_TRUE(duck(50));
  ASSERT_TRUE(audio.wait_volume(a, 0.4f));
  ASSERT_TRUE(duck(30));
  // The new level applies to the original volume: 0.8 times 0.7 is 0.56. Lowering the already
  // ducked 0.4 would give 0.28.
  EXPECT_TRUE(audio.wait_volume(a, 0.8f * 0.7f));
}

TEST_F(Duck, VolumeMovedMeanwhileIsLeftAlone) {
  auto moved = audio.add(0, {.owner = game, .volume = 0.8f});
  auto kept = audio.add(0, {.owner = game, .volume = 0.8f});
  ASSERT_TRUE(duck(50));
  ASSERT_TRUE(audio.wait_volume(kept, 0.4f));
  // Once something else has moved the volume, it no longer matches what the worker wrote, and
  // restoring would overwrite that choice.
  audio.set_volume(moved, 0.3f);
  ASSERT_TRUE(duck(0));
  EXPECT_TRUE(audio.wait_volume(kept, 0.8f));
  EXPECT_EQ(audio.volume(moved), 0.3f);
}

TEST_F(Duck, FailedEnumerationKeepsTheLevelUntilItChanges) {
  auto a = audio.add(0, {.owner = game, .volume = 0.8f});
  audio.set_endpoints_fail(true);
  ASSERT_TRUE(duck(50));
  ASSERT_TRUE(eventually([&] { return audio.endpoint_calls() == 1; }));
  audio.set_endpoints_fail(false);
  // The failed attempt still counts as having applied level 50, so this repeat does not list the
  // devices again. Only the change to 60 does, which makes two enumerations in all.
  ASSERT_TRUE(duck(50));
  ASSERT_TRUE(duck(60));
  EXPECT_TRUE(audio.wait_volume(a, 0.8f * 0.4f));
  EXPECT_EQ(audio.endpoint_calls(), 2);
}

TEST_F(Duck, NoGameRunningTouchesNoAudio) {
  processes.set({.processes = {{browser, u"firefox.exe"}}});
  audio.add(0, {.owner = browser});
  ASSERT_TRUE(duck(50));
  stop_ducking();
  EXPECT_EQ(audio.starts(), 1);
  // The worker did start, but it looks for a running game first and leaves the audio devices alone
  // when there is none.
  EXPECT_EQ(audio.endpoint_calls(), 0);
}

TEST_F(Duck, FailedStartUpAnswersUnavailableUntilStopped) {
  auto a = audio.add(0, {.owner = game, .volume = 0.8f});
  audio.set_start_fails(true);
  (void)duck(50);  // null or the error, by who wins the race
  // The worker fails on its own thread, so the first call may return before that is known. Polling
  // waits until the failure shows.
  ASSERT_TRUE(eventually([&] { return !duck(0); }));
  // While the ended worker still occupies the slot, every level is refused, zero included. Only
  // stopping empties the slot, after which zero succeeds again and 50 starts a second worker.
  for (uint8_t p : {0, 50}) {
    auto r = duck(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Windows Audio unavailable");
  }
  stop_ducking();
  audio.set_start_fails(false);
  EXPECT_TRUE(duck(0)) << "an empty slot again";
  ASSERT_TRUE(duck(50));
  EXPECT_TRUE(audio.wait_volume(a, 0.4f));
  EXPECT_EQ(audio.starts(), 2);
}

TEST_F(Duck, FailureInsideTheWorkerRestoresAndEndsOnlyTheWorker) {
  auto first = audio.add(0, {.owner = game, .volume = 0.8f});
  // This session throws when its volume is written, after the first one has been lowered, so the
  // worker has something to put back on its way out.
  audio.add(0, {.owner = game, .volume = 0.6f, .set_throws = true});
  ASSERT_TRUE(duck(50));
  ASSERT_TRUE(audio.wait_threads_ended(1));
  EXPECT_EQ(audio.volume(first), 0.8f) << "what the worker had lowered is back";
  EXPECT_EQ(audio.live_controls(), 0) << "and its sessions are released";
  // The receiving end goes last, just after the thread's audio start-up is undone.
  ASSERT_TRUE(eventually([&] { return !duck(50); }));
  auto r = duck(50);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Windows Audio unavailable");
  stop_ducking();
  EXPECT_TRUE(duck(0)) << "stopping empties the slot; the program goes on";
}

TEST_F(Duck, FailedThreadStartLeavesTheSlotEmpty) {
  auto a = audio.add(0, {.owner = game, .volume = 0.8f});
  // Only the first thread start fails. Audio is started on the worker's own thread, so the count
  // of audio starts stays at zero.
  options.threads = fakes::failing_thread_starts(1);
  auto r = duck(50);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(audio.starts(), 0);
  ASSERT_TRUE(duck(50)) << "a later call starts the worker";
  EXPECT_TRUE(audio.wait_volume(a, 0.4f));
}

TEST_F(Duck, StopWithoutWorkerReturnsAndANewWorkerFollows) {
  stop_ducking();
  auto a = audio.add(0, {.owner = game, .volume = 0.8f});
  ASSERT_TRUE(duck(50));
  ASSERT_TRUE(audio.wait_volume(a, 0.4f));
  stop_ducking();
  EXPECT_EQ(audio.volume(a), 0.8f);
  ASSERT_TRUE(duck(20));
  EXPECT_TRUE(audio.wait_volume(a, 0.8f * 0.8f));
  EXPECT_EQ(audio.starts(), 2);
}

// One lowered session, restored by hand.
struct OneVolume : platform::SessionVolume {
  std::optional<float> current;
  bool set_fails = false;
  std::optional<float> set_to;
  std::optional<float> volume() override { return current; }
  bool set_volume(float v) override {
    // The requested value is recorded even when the write is set to fail. An empty value therefore
    // means that no write was attempted.
    set_to = v;
    return !set_fails;
  }
};

TEST(RestoreDuckedSession, RestoresOnlyAnUntouchedVolume) {
  struct Case {
    const char* what;
    std::optional<float> current;
    std::optional<float> restored;
  };
  // The session was lowered from 0.8 to 0.4. A reading of 0.4009 is 0.0009 away and still counts
  // as untouched, while 0.402 is 0.002 away and counts as moved. A volume that cannot be read is
  // left alone.
  const Case cases[] = {
      {"as lowered", 0.4f, 0.8f},
      {"within the tolerance", 0.4009f, 0.8f},
      {"moved by the user", 0.402f, std::nullopt},
      {"unreadable", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto owned = std::make_unique<OneVolume>();
    // The session takes ownership below and lives until the end of the iteration, so this pointer
    // can still be read after the restore.
    auto* v = owned.get();
    v->current = c.current;
    DuckedSession s{std::move(owned), 0.8f, 0.4f};
    restore_ducked_session(s);
    EXPECT_EQ(v->set_to, c.restored);
  }
}

}  // namespace
}  // namespace orvane
