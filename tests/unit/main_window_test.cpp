// The main window, visibility reports, close behaviour, tray and the page clean-up.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/main_window.h"
#include "desktop/voice_keys.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_threads.h"
#include "fakes/temp_dir.h"

namespace orvane {
namespace {

using fakes::FakeApp;
using fakes::FakeWindow;

// The flag is set before the event is sent, so a listener that reads it sees the new value. Tests
// compare these scripts as exact text.
const std::string hidden_script = "window.ovHidden=true;window.dispatchEvent(new Event('ov-visibility'))";
const std::string shown_script = "window.ovHidden=false;window.dispatchEvent(new Event('ov-visibility'))";

// Each test starts from a finished setup_desktop. That also resets tray_mode, a global that
// outlives the test: the fresh directory holds no marker, so it becomes true whatever an earlier
// test left there.
struct MainWindowTest : ::testing::Test {
  fakes::TempDir dir;
  FakeApp app;
  std::shared_ptr<FakeWindow> main;

  void SetUp() override {
    app.config_dir = dir.path() / "com.brellix.voice";
    ASSERT_TRUE(setup_desktop(app));
    main = app.windows.at("main");
  }
  // Sends a close request and records whether the handler called the prevent callback. Prevented
  // means the window lives on, hidden or minimised; not prevented goes together with an exit,
  // which callers check in app.exits.
  void close(bool expect_prevented) {
    bool prevented = false;
    on_main_window_event(*main, {shell::WindowEventKind::close_requested, [&] { prevented = true; }});
    EXPECT_EQ(prevented, expect_prevented);
  }
};

TEST_F(MainWindowTest, SetupBuildsWindowThenMenuThenTray) {
  EXPECT_EQ(app.log, (std::vector<std::string>{"build_window:main", "menu_item:show", "menu_item:quit", "tray"}));
  EXPECT_EQ(main->builder.config.url, app.ctx.web_origin + "/");
  ASSERT_TRUE(app.tray);
  EXPECT_EQ(app.tray->tooltip, "Orvane Voice");
  EXPECT_FALSE(app.tray->menu_on_left_click);
  ASSERT_EQ(app.tray->menu.size(), 2u);
  EXPECT_EQ(app.tray->menu[0].id, "show");
  EXPECT_EQ(app.tray->menu[0].text, "Открыть Orvane Voice");
  EXPECT_EQ(app.tray->menu[1].id, "quit");
  EXPECT_EQ(app.tray->menu[1].text, "Выйти");
  EXPECT_TRUE(tray_mode) << "no marker: closing hides to the tray";
  EXPECT_FALSE(std::filesystem::exists(*app.config_dir)) << "start-up does not create the directory";
  EXPECT_TRUE(main->scripts.empty()) << "no visibility report when the page loads";
}

// Each key in failures names the step that fails, in the same spelling as the log. The log must
// end with that step, which shows that setup stops there, and the step's own error must come back
// unchanged.
TEST(MainWindowSetup, FailuresEndSetup) {
  struct Case {
    const char* failure;
    std::vector<std::string> log;
  } cases[] = {
      {"build_window", {"build_window:main"}},
      {"menu_item:show", {"build_window:main", "menu_item:show"}},
      {"menu_item:quit", {"build_window:main", "menu_item:show", "menu_item:quit"}},
      {"tray", {"build_window:main", "menu_item:show", "menu_item:quit", "tray"}},
  };
  for (const auto& c : cases) {
    FakeApp app;
    app.config_dir = "/nonexistent";
    app.failures[c.failure] = "boom";
    auto r = setup_desktop(app);
    ASSERT_FALSE(r) << c.failure;
    EXPECT_EQ(r.error(), "boom");
    EXPECT_EQ(app.log, c.log) << c.failure;
  }
  // Two failures that come from missing data, not from a failing step: an unset configuration
  // directory and an absent default icon.
  FakeApp no_dir;  // config_dir unset
  auto r = setup_desktop(no_dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown path");
  FakeApp no_icon;
  no_icon.config_dir = "/nonexistent";
  no_icon.ctx.default_icon.reset();
  EXPECT_FALSE(setup_desktop(no_icon));
}

// Anything that exists under the marker's name turns tray mode off, whether file or directory. A
// link to a missing target counts as absent, because the check follows the link.
TEST(MainWindowSetup, MarkerDecidesTrayMode) {
  fakes::TempDir dir;
  auto cfg = dir.path() / "com.brellix.voice";
  struct Case {
    const char* what;
    bool tray;
  } cases[] = {{"none", true}, {"file", false}, {"directory", false}, {"dangling-link", true}};
  for (const auto& c : cases) {
    // Clears the marker of the previous row, which may be of another kind.
    std::filesystem::remove_all(cfg);
    std::filesystem::create_directories(cfg);
    auto marker = cfg / "exit-on-close";
    std::string what = c.what;
    if (what == "file") std::ofstream(marker).put('x');
    if (what == "directory") std::filesystem::create_directory(marker);
    if (what == "dangling-link") {
      std::error_code ec;
      std::filesystem::create_symlink(cfg / "missing", marker, ec);
      if (ec) continue;  // Windows without the right to make links
    }
    FakeApp app;
    app.config_dir = cfg;
    // Starts from the opposite of the expected value, so a setup that leaves the global alone
    // fails the row.
    tray_mode = !c.tray;
    ASSERT_TRUE(setup_desktop(app));
    EXPECT_EQ(tray_mode, c.tray) << c.what;
  }
}

TEST_F(MainWindowTest, CloseHidesToTrayAndReports) {
  close(true);
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->scripts, (std::vector<std::string>{hidden_script}));
  EXPECT_TRUE(app.exits.empty());
}

// Two ways to the same exit: tray mode is off, or the window should hide but cannot. Exit codes
// pile up in app.exits, so the second check expects two zeros.
TEST_F(MainWindowTest, CloseExitsWhenNotTrayModeOrHideFails) {
  tray_mode = false;
  close(false);
  EXPECT_EQ(app.exits, (std::vector<int>{0}));
  EXPECT_TRUE(main->scripts.empty()) << "the page is not asked";

  tray_mode = true;
  main->failures["hide"] = "no";
  close(false);
  EXPECT_EQ(app.exits, (std::vector<int>{0, 0}));
}

// Tray mode is on, yet no icon is on show to bring a hidden window back, so closing minimises
// instead. If that fails too, the close goes through and the app exits.
TEST_F(MainWindowTest, CloseWithoutAReachableTrayMinimises) {
  app.tray_shown = false;
  close(true);
  EXPECT_TRUE(main->visible) << "a hidden window could not come back";
  EXPECT_TRUE(main->minimized);
  EXPECT_TRUE(main->scripts.empty()) << "the resize that follows reports it";
  EXPECT_TRUE(app.exits.empty());

  main->failures["minimize"] = "no";
  close(false);
  EXPECT_EQ(app.exits, (std::vector<int>{0}));

  tray_mode = false;
  main->failures.clear();
  const auto calls = main->calls.size();
  close(false);
  EXPECT_EQ(app.exits, (std::vector<int>{0, 0}));
  EXPECT_EQ(main->calls.size(), calls) << "exit on close touches no window";
}

// The page counts as shown when the window is visible and not minimised. A query that fails is
// read in favour of shown: the fourth row has a hidden window, but is_visible fails, so the page
// is told it is shown. A page wrongly told it is hidden is the outcome this rules out.
TEST_F(MainWindowTest, VisibilityFlag) {
  struct Case {
    bool visible, minimized;
    const char* fail;
    const std::string& script;
  } cases[] = {
      {true, false, nullptr, shown_script},     {false, false, nullptr, hidden_script},
      {true, true, nullptr, hidden_script},     {false, false, "is_visible", shown_script},
      {true, true, "is_minimized", shown_script},
  };
  for (const auto& c : cases) {
    main->visible = c.visible;
    main->minimized = c.minimized;
    main->failures.clear();
    if (c.fail) main->failures[c.fail] = "x";
    main->scripts.clear();
    on_main_window_event(*main, {shell::WindowEventKind::resized, nullptr});
    EXPECT_EQ(main->scripts, (std::vector<std::string>{c.script}));
  }
  // The window can refuse the script; the handler has to return normally all the same.
  main->failures = {{"eval", "gone"}};
  on_main_window_event(*main, {shell::WindowEventKind::resized, nullptr});  // ignored
}

// Only close and resize of the main window matter. The chat window gets both kinds, with a null
// prevent callback, so the handler must turn it away by its label before it uses the callback or
// queries the window.
TEST_F(MainWindowTest, OtherEventsAndWindowsAreIgnored) {
  for (auto kind : {shell::WindowEventKind::moved, shell::WindowEventKind::focused, shell::WindowEventKind::destroyed,
                    shell::WindowEventKind::scale_factor_changed, shell::WindowEventKind::other})
    on_main_window_event(*main, {kind, nullptr});
  FakeWindow chat("chat-1-2-3");
  on_main_window_event(chat, {shell::WindowEventKind::close_requested, nullptr});
  on_main_window_event(chat, {shell::WindowEventKind::resized, nullptr});
  EXPECT_TRUE(main->scripts.empty());
  EXPECT_TRUE(chat.calls.empty());
  EXPECT_TRUE(app.exits.empty());
}

// The three steps run in this order and none depends on the one before: show fails at first, yet
// unminimize and set_focus still follow and one visibility report is sent. The second run has no
// failures and must report the page as shown.
TEST_F(MainWindowTest, ShowRestoresAndFocusesEvenWhenStepsFail) {
  main->visible = false;
  main->minimized = true;
  main->failures["show"] = "x";
  show_main_window(app);
  // Compares just the first three calls, since the visibility report adds calls of its own after
  // them.
  EXPECT_EQ(std::vector<std::string>(main->calls.begin(), main->calls.begin() + 3),
            (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_EQ(main->scripts.size(), 1u);
  main->failures.clear();
  main->calls.clear();
  main->scripts.clear();
  show_main_window(app);
  EXPECT_EQ(main->scripts, (std::vector<std::string>{shown_script}));
  EXPECT_TRUE(on_toast_activated(app, std::nullopt));
}

// Only the release of the left button shows the window; reacting to the press as well would run it
// twice for one click. The double-click, enter, move and leave rows also carry left and up, so the
// kind of event has to be checked too.
TEST_F(MainWindowTest, TrayEvents) {
  using E = shell::TrayIconEvent;
  struct Case {
    E event;
    bool shows;
  } cases[] = {
      {{E::Kind::click, E::Button::left, E::State::up}, true},
      {{E::Kind::click, E::Button::left, E::State::down}, false},
      {{E::Kind::click, E::Button::right, E::State::up}, false},
      {{E::Kind::click, E::Button::middle, E::State::up}, false},
      {{E::Kind::double_click, E::Button::left, E::State::up}, false},
      {{E::Kind::enter, E::Button::left, E::State::up}, false},
      {{E::Kind::move, E::Button::left, E::State::up}, false},
      {{E::Kind::leave, E::Button::left, E::State::up}, false},
  };
  for (const auto& c : cases) {
    main->calls.clear();
    app.tray->on_icon(c.event);
    // Showing the window leaves calls in its log, so an empty log means that the event was
    // ignored.
    EXPECT_EQ(!main->calls.empty(), c.shows);
  }
  // Menu ids match exactly: other case, a trailing space or an empty id does nothing.
  for (const char* id : {"Show", "QUIT", "quit ", "", "other"}) app.tray->on_menu(app, id);
  EXPECT_TRUE(app.exits.empty());
  main->calls.clear();
  app.tray->on_menu(app, "show");
  EXPECT_FALSE(main->calls.empty());
  app.tray->on_menu(app, "quit");
  EXPECT_EQ(app.exits, (std::vector<int>{0}));
}

// The key slot is a global, filled here by hand to stand for running voice keys. Clean-up has to
// empty it and also ask the overlay window to close; a refusal from that window is not passed on.
TEST_F(MainWindowTest, PageCleanUpClearsKeysAndDestroysOverlay) {
  fakes::fill(voice_keys_slot);
  auto speakers = app.add_window("speakers");
  speakers->failures["destroy"] = "x";  // ignored
  stop_page_services(app, {"main", 1});
  EXPECT_FALSE(voice_keys_slot.filled());
  EXPECT_EQ(speakers->calls, (std::vector<std::string>{"destroy"}));
  stop_page_services(app, {"main", 2});  // nothing running: nothing happens
}

}  // namespace
}  // namespace orvane
