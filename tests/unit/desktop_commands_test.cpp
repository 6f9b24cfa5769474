/*
 * Calls the desktop commands by name on a fake application and checks both the JSON reply and what
 * each command did to files, windows, start-up entries and notifications. The fixture gives every
 * test a temporary directory and fresh fakes, and keeps raw pointers to those fakes so that tests
 * can inject failures and read the recorded calls. The tray setting lives in two places, the
 * global tray_mode and a marker file in the configuration directory. The failure tests hold the
 * two together: when the file operation fails, the flag must keep its old value.
 */
#include "desktop/desktop_commands.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <random>

#include "desktop/main_window.h"
#include "fakes/fake_notify.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_startup.h"
#include "main/commands.h"
#include "platform/files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using fakes::error_of;

// The error a file operation on a directory gets from the system.
std::string directory_refusal() {
#ifdef _WIN32
  return platform::os_error_text(5);  // ERROR_ACCESS_DENIED
#else
  return platform::os_error_text(EISDIR);
#endif
}

class DesktopCommands : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // A random suffix keeps concurrent runs out of each other's directories.
    root = fs::temp_directory_path() / ("orvane-desktop-" + std::to_string(rd()));
    fs::create_directories(root);
    // Only the root is created here. The roaming and configuration directories stay absent, so
    // tests can see whether a command makes them, or can put a file in their way.
    config = root / "roaming" / "com.brellix.voice";
    app.config_dir = config;
    auto s = std::make_unique<fakes::FakeStartup>();
    // The application takes ownership of the fake on the next line, so the raw pointer is taken
    // first. It is valid as long as the facility is not replaced.
    startup = s.get();
    app.facilities_->startup = std::move(s);
    auto n = std::make_unique<fakes::FakeNotifier>();
    notifier = n.get();
    app.facilities_->notifier = std::move(n);
    main = app.add_window("main");
    // This flag is global and outlives the fixture, so a value left by an earlier test is reset
    // here.
    tray_mode = true;
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the teardown.
    fs::remove_all(root, ec);
  }
  // Runs one command and returns a copy of its captured reply, checking on the way that the
  // command answered exactly once.
  fakes::CapturedReply command(std::string name, nlohmann::json args) {
    auto reply = fakes::call_command(app, std::move(name), std::move(args));
    EXPECT_EQ(reply->count, 1);
    return *reply;
  }
  fakes::CapturedReply option(std::string name, bool enabled) {
    return command("desktop_option", {{"option", std::move(name)}, {"enabled", enabled}});
  }
  // The presence of this file means that the tray is off. Its content carries nothing.
  fs::path marker() const { return config / "exit-on-close"; }

  fakes::FakeApp app;
  fs::path root, config;
  fakes::FakeStartup* startup = nullptr;
  fakes::FakeNotifier* notifier = nullptr;
  std::shared_ptr<fakes::FakeWindow> main;
};

TEST_F(DesktopCommands, DesktopOnAFreshInstallation) {
  // The fixture's window is removed so that the setup starts with no windows, as at a real launch.
  app.windows.clear();
  ASSERT_TRUE(setup_desktop(app));
  auto r = command("desktop", nlohmann::json::object());
  ASSERT_TRUE(r.reply.ok);
  // The whole text is compared, so the set of keys and their alphabetical order are checked along
  // with the values.
  EXPECT_EQ(r.reply.json, R"({"ducking":true,"metrics":true,"startup":false,"tray":true,"version":"0.7.1"})");
  EXPECT_EQ(startup->calls, std::vector<std::string>{"is_enabled:Orvane Voice"});
}

TEST_F(DesktopCommands, DesktopReportsStartupAndTray) {
  startup->entries["Orvane Voice"] = true;
  tray_mode = false;
  EXPECT_EQ(command("desktop", nullptr).reply.json,
            R"({"ducking":true,"metrics":true,"startup":true,"tray":false,"version":"0.7.1"})");
  // A failed query is reported as startup being off, even though the entry set above is still
  // true. The command itself succeeds, so the other settings still reach the page.
  startup->query_failure = "registry unreadable";
  auto r = command("desktop", nullptr);
  EXPECT_TRUE(r.reply.ok);
  EXPECT_EQ(r.reply.json, R"({"ducking":true,"metrics":true,"startup":false,"tray":false,"version":"0.7.1"})");
}

TEST_F(DesktopCommands, TrayOffWritesTheMarker) {
  auto r = option("tray", false);
  EXPECT_TRUE(r.reply.ok);
  EXPECT_EQ(r.reply.json, "null");
  EXPECT_TRUE(fs::is_regular_file(marker()));
  EXPECT_EQ(fs::file_size(marker()), 0u);
  EXPECT_FALSE(tray_mode);
  EXPECT_EQ(nlohmann::json::parse(command("desktop", nullptr).reply.json)["tray"], false);

  // An existing marker with content is truncated.
  std::ofstream(marker()) << "old";
  EXPECT_TRUE(option("tray", false).reply.ok);
  EXPECT_EQ(fs::file_size(marker()), 0u);
}

TEST_F(DesktopCommands, TrayOnDeletesTheMarker) {
  fs::create_directories(config);
  std::ofstream(marker()).close();
  tray_mode = false;
  EXPECT_TRUE(option("tray", true).reply.ok);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(tray_mode);
}

TEST_F(DesktopCommands, TrayOnWithoutMarkerStillCreatesTheDirectory) {
  tray_mode = false;
  auto r = option("tray", true);
  EXPECT_TRUE(r.reply.ok);
  EXPECT_TRUE(fs::is_directory(config));
  EXPECT_TRUE(tray_mode);
}

TEST_F(DesktopCommands, MarkerThatIsADirectory) {
  // A directory in the marker's place makes both operations fail: it can be neither deleted as a
  // file nor opened for writing.
  fs::create_directories(marker());
  tray_mode = false;
  EXPECT_EQ(error_of(option("tray", true)), directory_refusal());
  // The flag changes only after the file operation has succeeded. Otherwise the running program
  // and its next start would disagree about the tray.
  EXPECT_FALSE(tray_mode);
  EXPECT_TRUE(fs::is_directory(marker()));

  tray_mode = true;
  EXPECT_EQ(error_of(option("tray", false)), directory_refusal());
  EXPECT_TRUE(tray_mode);
}

TEST_F(DesktopCommands, TrayFailuresBeforeTheMarker) {
  // With no configuration directory there is nowhere to put the marker, and the command refuses
  // before touching the flag.
  app.config_dir.reset();
  EXPECT_EQ(error_of(option("tray", false)), "unknown path");
  EXPECT_TRUE(tray_mode);

  // The roaming folder is a file, so the directory cannot be made.
  app.config_dir = config;
  std::ofstream(root / "roaming").close();
#ifdef _WIN32
  const std::string refusal = platform::os_error_text(183);  // ERROR_ALREADY_EXISTS
#else
  const std::string refusal = platform::os_error_text(ENOTDIR);
#endif
  EXPECT_EQ(error_of(option("tray", false)), refusal);
  EXPECT_TRUE(tray_mode);
}

TEST_F(DesktopCommands, UnknownSettings) {
  // Setting names are matched exactly, without trimming or case folding. The two checks after the
  // loop show that a refused name reaches neither the start-up facility nor the window.
  for (const char* name : {"Tray", "tray ", " tray", "", "HIDE", "startup\n", "hidden"}) {
    EXPECT_EQ(error_of(option(name, true)), "unknown setting") << '"' << name << '"';
  }
  EXPECT_TRUE(startup->calls.empty());
  EXPECT_TRUE(main->calls.empty());
}

TEST_F(DesktopCommands, HideHidesAndReports) {
  for (int i = 0; i < 2; ++i) {  // already hidden: the same again
    // The first pass sends true and the second false, and both hide the window: the enabled value
    // is ignored for this option. The page is told each time, even when the window was already
    // hidden.
    EXPECT_TRUE(option("hide", i == 0).reply.ok);
    EXPECT_FALSE(main->visible);
    ASSERT_EQ(main->scripts.size(), std::size_t(i + 1));
    EXPECT_EQ(main->scripts.back(), "window.ovHidden=true;window.dispatchEvent(new Event('ov-visibility'))");
  }
  // tray_mode plays no part.
  tray_mode = false;
  EXPECT_TRUE(option("hide", true).reply.ok);
}

TEST_F(DesktopCommands, HideFailures) {
  main->failures["hide"] = "the window is gone";
  EXPECT_EQ(error_of(option("hide", true)), "the window is gone");
  // The page hears of the change only after the window has really been hidden, so a failed hide
  // runs no script.
  EXPECT_TRUE(main->scripts.empty());

  app.windows.clear();
  // When the main window does not exist, the error text is just its label.
  EXPECT_EQ(error_of(option("hide", true)), "main");
}

TEST_F(DesktopCommands, StartupEnablesAndDisablesByPackageName) {
  EXPECT_TRUE(option("startup", true).reply.ok);
  EXPECT_TRUE(option("startup", false).reply.ok);
  EXPECT_TRUE(option("startup", false).reply.ok);  // nothing to delete
  // The entry goes by the product name, not the application identifier. Disabling twice passes
  // both calls on and both succeed, so removing an absent entry is no error.
  EXPECT_EQ(startup->calls,
            (std::vector<std::string>{"enable:Orvane Voice", "disable:Orvane Voice", "disable:Orvane Voice"}));

  startup->enable_failure = "Access is denied. (os error 5)";
  EXPECT_EQ(error_of(option("startup", true)), "Access is denied. (os error 5)");
  startup->disable_failure = "gone wrong";
  EXPECT_EQ(error_of(option("startup", false)), "gone wrong");
}

TEST_F(DesktopCommands, NotifyLimitCountsBytes) {
  std::string cyrillic300;
  // The letter takes two bytes in UTF-8, so 300 of them make exactly 600 bytes and pass, while 301
  // make 602 and are refused. A limit counted in characters would let both through.
  for (int i = 0; i < 300; ++i) cyrillic300 += "ж";
  struct Case {
    std::string body;
    bool shown;
  } cases[] = {
      {std::string(600, 'a'), true}, {std::string(601, 'a'), false}, {cyrillic300, true},
      {cyrillic300 + "ж", false},    {"", true},
  };
  for (const auto& c : cases) {
    notifier->shown.clear();
    auto r = command("notify", {{"body", c.body}});
    if (c.shown) {
      EXPECT_TRUE(r.reply.ok) << c.body.size();
      ASSERT_EQ(notifier->shown.size(), 1u);
      EXPECT_EQ(notifier->shown[0].body, c.body);
    } else {
      EXPECT_EQ(error_of(r), "too long");
      EXPECT_TRUE(notifier->shown.empty());
    }
  }
}

TEST_F(DesktopCommands, NotificationFieldsAndClick) {
  // The markup, ampersand and quotes must reach the notifier unchanged, so the command does no
  // escaping of its own.
  const std::string body = "Аня: <b>hi</b> & \"bye\"";
  ASSERT_TRUE(command("notify", {{"body", body}}).reply.ok);
  ASSERT_EQ(notifier->shown.size(), 1u);
  const auto& n = notifier->shown[0];
  EXPECT_EQ(n.app_id, "com.brellix.voice");
  EXPECT_EQ(n.title, "Orvane Voice");
  EXPECT_EQ(n.body, body);

  // The click brings the hidden main window back.
  main->visible = false;
  // The window is both hidden and minimised, so the click has to undo each state and then give it
  // the focus. The argument passed to the callback makes no difference.
  main->minimized = true;
  ASSERT_TRUE(n.on_activated);
  n.on_activated(std::string("ignored"));
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  ASSERT_FALSE(main->scripts.empty());
  EXPECT_EQ(main->scripts.back(), "window.ovHidden=false;window.dispatchEvent(new Event('ov-visibility'))");
}

TEST_F(DesktopCommands, NotifyPassesTheFacilityError) {
  notifier->failure = "Windows API error: Element not found.";
  EXPECT_EQ(error_of(command("notify", {{"body", "x"}})), "Windows API error: Element not found.");
}

}  // namespace
}  // namespace orvane
