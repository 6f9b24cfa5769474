// Start-up order, its failure exits and the page-load and exit hooks.
#include <gtest/gtest.h>

#include "desktop/voice_keys.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_threads.h"
#include "main/app.h"

namespace orvane {
namespace {

// Answers -1 when no run-event handler is handed over, so a missing handler shows up as a wrong
// exit code.
struct FakeRuntime : shell::Runtime {
  int code = 0;
  shell::RunEventHandler* seen = nullptr;
  int run(shell::RunEventHandler on_run_event) override { return on_run_event ? code : -1; }
};

// Keeps what run_app hands over, so a test can look at the hooks and the context after run_app has
// returned.
struct FakeBackend : shell::Backend {
  std::optional<std::string> fail;
  shell::Hooks hooks;
  shell::Context context;
  bool had_facilities = false;
  int runs = 0;
  shell::Result<std::unique_ptr<shell::Runtime>> build(shell::Hooks h, shell::Context c,
                                                      std::unique_ptr<platform::Facilities> f) override {
    hooks = std::move(h);
    context = std::move(c);
    had_facilities = f != nullptr;
    // Comes after the recording, so the hooks and the context can be inspected for a failed build
    // too.
    if (fail) return std::unexpected(*fail);
    auto r = std::make_unique<FakeRuntime>();
    // A non-zero code, so the test can tell the runtime's result from a plain success; run_app has
    // to pass it on unchanged.
    r->code = 7;
    return r;
  }
};

// The facilities are made once, through the given function, and handed to the backend along with
// all four hooks.
TEST(Startup, RegistersHooksAndClearsTheCreateFlag) {
  FakeBackend backend;
  int made = 0;
  int code = run_app(backend, [&] {
    ++made;
    return std::make_unique<platform::Facilities>();
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(backend.had_facilities);
  EXPECT_TRUE(backend.hooks.setup && backend.hooks.window_event && backend.hooks.command && backend.hooks.page_load);
  ASSERT_FALSE(backend.context.windows.empty());
  EXPECT_EQ(backend.context.windows[0].label, "main");
  EXPECT_FALSE(backend.context.windows[0].create) << "setup builds main, the shell must not";
}

// With no runtime to run, run_app writes the backend's text to standard error and returns 101
// itself.
TEST(Startup, BuildFailureExits101WithMessage) {
  FakeBackend backend;
  backend.fail = "no display";
  testing::internal::CaptureStderr();
  int code = run_app(backend, [] { return std::make_unique<platform::Facilities>(); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Orvane Voice startup failed: no display\n");
  EXPECT_EQ(code, 101);
}

// A load that starts in main destroys the speakers window and stops the voice keys. The end of the
// same load, or a load in another window, changes neither.
TEST(PageLoad, OnlyMainStartedLoadsCleanUp) {
  fakes::FakeApp app;
  auto main = app.add_window("main");
  auto chat = app.add_window("chat-1-2-3");
  struct Case {
    shell::Window* window;
    shell::PageLoadEvent::Kind kind;
    bool cleans;
  } cases[] = {
      {main.get(), shell::PageLoadEvent::Kind::started, true},
      {main.get(), shell::PageLoadEvent::Kind::finished, false},
      {chat.get(), shell::PageLoadEvent::Kind::started, false},
  };
  for (const auto& c : cases) {
    // Set up again for each case, since a case that cleans up destroys the window and empties the
    // slot.
    auto speakers = app.add_window("speakers");
    fakes::fill(voice_keys_slot);
    on_page_load(app, *c.window, {c.window->label(), 1}, {c.kind, "https://x/"});
    EXPECT_EQ(speakers->destroyed, c.cleans) << c.window->label();
    EXPECT_EQ(!voice_keys_slot.filled(), c.cleans);
  }
  // The last case leaves the slot filled, and the slot outlives this test.
  voice_keys_slot.stop();
}

// The exit event is delivered twice, so its handling must stand being repeated. No event may lead
// to an exit request of the app's own.
TEST(RunEvents, NeverVetoAndIgnoreOthers) {
  fakes::FakeApp app;
  for (auto kind : {shell::RunEventKind::ready, shell::RunEventKind::exit_requested, shell::RunEventKind::exit,
                    shell::RunEventKind::exit, shell::RunEventKind::other})
    on_run_event(app, {kind, 0});
  EXPECT_TRUE(app.exits.empty());
}

}  // namespace
}  // namespace orvane
