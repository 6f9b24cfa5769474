// The four workers' slots, one table: a start fills the slot, a second start replaces the running
// worker (the sampler's keeps it), a stop ends it without waiting out its period, and a worker
// that ends on its own leaves the slot filled.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "desktop/voice_keys.h"
#include "fakes/fake_audio.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_input.h"
#include "fakes/fake_perf.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_shell.h"
#include "games/game_watch.h"
#include "loopback/capture.h"
#include "metrics/metrics.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t game_pid = 700;
constexpr uint32_t no_such_pid = 701;
constexpr uint32_t key_a = 'A';

struct Env {
  Env() {
    app.facilities_->input = std::make_unique<fakes::FakeInput>(keyboard);
    auto processes = std::make_unique<fakes::FakeProcesses>();
    processes->set(fakes::ProcessWorld{.processes = {{game_pid, u"Game.exe", 1}}});
    app.facilities_->processes = std::move(processes);
    auto audio = std::make_unique<fakes::FakeAudio>();
    audio->add_process(game_pid, u"C:\\Games\\Game.exe");
    audio->add(0, fakes::FakeSession{.owner = game_pid});
    app.facilities_->audio = std::move(audio);
    app.facilities_->capture = std::make_unique<fakes::FakeCapture>();
    app.facilities_->perf = std::make_unique<fakes::FakePerf>(std::vector<std::optional<platform::SystemTimes>>{});
    app.add_window("main");
    keyboard->set_foreground(0x9999);  // another application has the keyboard
  }
  std::shared_ptr<fakes::FakeWindow> overlay(uint32_t id) {
    const auto label = "speakers-" + std::to_string(id);
    auto found = app.windows.find(label);
    return found != app.windows.end() ? found->second : app.add_window(label);
  }

  fakes::FakeApp app;
  std::shared_ptr<fakes::FakeKeyboard> keyboard = std::make_shared<fakes::FakeKeyboard>();
};

struct Worker {
  const char* name;
  WorkerSlot& slot;
  bool replaces;  // else a start while the slot is filled does nothing
  // Starts the worker with the channel or window `id`; a doomed one ends on its own at once.
  std::function<shell::Status(Env&, uint32_t id, bool doomed)> start;
  // The worker started with `id` still holds its channel or window.
  std::function<bool(Env&, uint32_t id)> holds;
};

const shell::PageRef page{"main", 1};

bool holds_channel(Env& env, uint32_t id) { return env.app.channel_log(id).use_count() > 2; }

const Worker workers[] = {
    {"game watch", game_watch_slot, true,
     [](Env& env, uint32_t id, bool doomed) {
       env.app.channel_log(id)->fail = doomed;
       return game_watch(env.app, env.app.channel(page, id));
     },
     holds_channel},
    {"voice keys", voice_keys_slot, true,
     [](Env& env, uint32_t id, bool doomed) {
       env.app.channel_log(id)->fail = doomed;
       // A held key is reported in the first cycle.
       if (doomed) env.keyboard->press(key_a);
       else env.keyboard->release(key_a);
       return voice_keys(env.app, page, id, "KeyA");
     },
     holds_channel},
    {"capture", capture_slot, true,
     [](Env& env, uint32_t id, bool doomed) {
       return app_audio(env.app, page, doomed ? no_such_pid : game_pid, "Game.exe", id);
     },
     holds_channel},
    {"sampler", metrics_slot, false,
     [](Env& env, uint32_t id, bool doomed) {
       auto window = env.overlay(id);
       if (doomed) window->failures["eval"] = "page gone";
       return start_metrics(env.app, window, doomed ? 10ms : 1h);
     },
     [](Env& env, uint32_t id) { return env.overlay(id).use_count() > 2; }},
};

TEST(WorkerLifecycle, EachSlot) {
  for (const auto& w : workers) {
    SCOPED_TRACE(w.name);
    Env env;
    ASSERT_TRUE(w.start(env, 1, false));
    EXPECT_TRUE(w.slot.filled());
    EXPECT_EQ(w.slot.running(), 1u);

    ASSERT_TRUE(w.start(env, 2, false));
    EXPECT_TRUE(w.slot.filled());
    if (w.replaces) {
      EXPECT_TRUE(w.slot.wait_until_running_at_most(1, 2s)) << "the replaced worker ends";
      EXPECT_FALSE(w.holds(env, 1));
      EXPECT_TRUE(w.holds(env, 2));
    } else {
      EXPECT_FALSE(w.holds(env, 2)) << "the second start lets go of what it was given at once";
      EXPECT_TRUE(w.holds(env, 1));
      EXPECT_EQ(w.slot.running(), 1u);
    }

    // Sooner than any of the periods (the watcher's 5 s, the sampler's hour here).
    w.slot.stop();
    EXPECT_FALSE(w.slot.filled());
    EXPECT_TRUE(w.slot.wait_until_idle(2s)) << "a stop does not wait out the period";
    EXPECT_FALSE(w.holds(env, 1));
    EXPECT_FALSE(w.holds(env, 2));
    w.slot.stop();  // an empty slot: nothing happens
    EXPECT_FALSE(w.slot.filled());

    ASSERT_TRUE(w.start(env, 3, true));
    EXPECT_TRUE(w.slot.wait_until_idle(5s)) << "the worker ends on its own";
    EXPECT_TRUE(w.slot.filled()) << "and leaves the slot filled";

    ASSERT_TRUE(w.start(env, 4, false));
    EXPECT_EQ(w.holds(env, 4), w.replaces) << "a start after it starts anew, except the sampler's";
    if (!w.replaces) {
      w.slot.stop();
      ASSERT_TRUE(w.start(env, 4, false));
      EXPECT_TRUE(w.holds(env, 4)) << "after a stop the sampler starts again";
    }
    w.slot.stop();
    EXPECT_TRUE(w.slot.wait_until_idle(5s)) << "every worker ends before the fakes go";
  }
}

}  // namespace
}  // namespace orvane
