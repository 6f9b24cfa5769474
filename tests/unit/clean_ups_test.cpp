// The page-load clean-up and the exit clean-up against running services: what each one leaves
// stopped, and what it leaves to the end of the process.
#include <gtest/gtest.h>

#include <functional>

#include "desktop/main_window.h"
#include "desktop/voice_keys.h"
#include "duck/duck.h"
#include "fakes/fake_audio.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_threads.h"
#include "loopback/capture.h"
#include "main/app.h"
#include "metrics/metrics.h"

namespace orvane {
namespace {

using fakes::FakeApp;

using fakes::fill;

bool slot_empty(WorkerSlot& slot) { return !slot.filled(); }

TEST(CleanUps, EachStopsWhatItOwns) {
  // The two flags differ for the exit events: these stop the services but leave the voice keys and
  // the "speakers" window, which the page-load clean-up also takes down. The ready event touches
  // nothing.
  struct Case {
    const char* what;
    std::function<void(FakeApp&)> run;
    bool stops_services;          // ducking (volumes back), capture, sampler
    bool stops_keys_and_overlay;  // voice-key slot emptied, "speakers" destroyed
  };
  const Case cases[] = {
      {"page load", [](FakeApp& app) { stop_page_services(app, {"main", 1}); }, true, true},
      {"exit requested", [](FakeApp& app) { on_run_event(app, {shell::RunEventKind::exit_requested, 0}); }, true,
       false},
      {"exit", [](FakeApp& app) { on_run_event(app, {shell::RunEventKind::exit, 0}); }, true, false},
      {"ready", [](FakeApp& app) { on_run_event(app, {shell::RunEventKind::ready, 0}); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeApp app;
    fakes::FakeAudio audio;
    fakes::FakeProcesses processes;
    processes.set({.processes = {{100, u"cs2.exe"}}});
    const auto first = audio.add(0, {.owner = 100, .volume = 0.8f});
    const auto second = audio.add(1, {.owner = 100, .volume = 0.6f});
    // Ducking to 50 percent halves the volumes, 0.8 to 0.4 and 0.6 to 0.3. Waiting for both
    // matters: without it, a restored volume could not be told from one that was never lowered.
    ASSERT_TRUE(game_duck(audio, processes, 50));
    ASSERT_TRUE(audio.wait_volume(first, 0.4f));
    ASSERT_TRUE(audio.wait_volume(second, 0.3f));
    auto capture = fill(capture_slot);
    auto sampler = fill(metrics_slot);
    auto keys = fill(voice_keys_slot);
    auto speakers = app.add_window("speakers");

    c.run(app);

    {
      // The duck worker's slot is shared state, so it is read under its own mutex.
      std::lock_guard lock(duck_slot().mutex);
      EXPECT_EQ(!duck_slot().worker, c.stops_services) << "duck worker";
    }
    if (c.stops_services) {
      // Back before the clean-up returns, not some time later.
      EXPECT_EQ(audio.volume(first), 0.8f);
      EXPECT_EQ(audio.volume(second), 0.6f);
      EXPECT_EQ(audio.live_controls(), 0);
    }
    // Both halves are needed: the worker was told to stop, and its slot no longer holds it.
    EXPECT_EQ(capture.stopped() && slot_empty(capture_slot), c.stops_services) << "capture";
    EXPECT_EQ(sampler.stopped() && slot_empty(metrics_slot), c.stops_services) << "sampler";
    EXPECT_EQ(keys.stopped() && slot_empty(voice_keys_slot), c.stops_keys_and_overlay) << "voice keys";
    EXPECT_EQ(speakers->destroyed, c.stops_keys_and_overlay) << "speakers";

    // The slots are global and outlive this round. Whatever the clean-up left running must end
    // here, before the local audio and process fakes are destroyed and the next case fills the
    // slots again.
    stop_ducking();
    stop_capture();
    stop_metrics();
    voice_keys_slot.stop();
  }
}

}  // namespace
}  // namespace orvane
