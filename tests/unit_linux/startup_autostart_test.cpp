/*
 * Checks that turning autostart on writes a desktop entry, that a query reads the entry back and
 * that turning it off deletes it. The fixture points XDG_CONFIG_HOME into a fresh temporary folder
 * before each of its tests and restores the environment afterwards, so the entry under test is not
 * the user's own. Its tests then append lines to that entry, change the environment or put a file
 * in the folder's place, and compare the answers. The last two tests need no fixture: they check
 * the quoting of the Exec value and the text of system errors.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/files.h"
#include "platform/startup.h"
#include "platform/startup_linux.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// readlink writes no NUL, so the length comes from its return value. A failed call gives an empty
// string.
std::string running_executable() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

class Autostart : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root = fs::temp_directory_path() / ("orvane-autostart-" + std::to_string(rd()));
    fs::create_directories(root);
    // Both variables are saved before the first setenv, so TearDown puts back the values from
    // before the test.
    save("XDG_CONFIG_HOME");
    save("HOME");
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    entry = root / "config" / "autostart" / "Orvane Voice.desktop";
  }
  void TearDown() override {
    for (auto& [name, value] : saved) {
      // A variable that was unset has to be unset again: an empty value is not the same as none.
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // The value is copied, since a later setenv may invalidate the pointer getenv returned.
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

  fs::path root, entry;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  // Made with the fixture object, so before SetUp changes the environment. The tests therefore
  // need the folder to be looked up on each call and not once at construction.
  std::unique_ptr<Startup> startup = make_startup();
};

TEST_F(Autostart, EnableQueryDisable) {
  // A missing entry is a plain "false", not an error.
  EXPECT_EQ(startup->is_enabled("Orvane Voice"), false);
  EXPECT_TRUE(startup->disable("Orvane Voice"));  // nothing to delete

  ASSERT_TRUE(startup->enable("Orvane Voice"));
  ASSERT_TRUE(fs::is_regular_file(entry));
  const std::string text = read_text(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Orvane Voice\n"), std::string::npos) << text;
  // The newline on each side makes this match a whole line, so nothing may follow the quoted path.
  EXPECT_NE(text.find("\nExec=" + desktop_exec_value(running_executable()) + "\n"), std::string::npos) << text;
  EXPECT_EQ(startup->is_enabled("Orvane Voice"), true);

  ASSERT_TRUE(startup->disable("Orvane Voice"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(startup->is_enabled("Orvane Voice"), false);
}

TEST_F(Autostart, SwitchedOffEntriesAreNotEnabled) {
  ASSERT_TRUE(startup->enable("Orvane Voice"));
  const std::string written = read_text(entry);
  // Each extra text is appended to an entry that enable has just written. "Hidden=true" alone
  // switches it off, while the same line after "[Desktop Action x]" belongs to another group and
  // leaves it enabled.
  struct Case {
    const char* extra;
    bool enabled;
  } cases[] = {
      {"Hidden=true\n", false},
      {"Hidden = true\n", false},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"Hidden=false\n", true},
      {"[Desktop Action x]\nHidden=true\n", true},  // not the main group
      {"# Hidden=true\n", true},
  };
  for (const auto& c : cases) {
    // Opening truncates the file, so the cases do not add up. The temporary stream closes at the
    // end of the statement, before is_enabled reads the entry.
    std::ofstream(entry) << written << c.extra;
    EXPECT_EQ(startup->is_enabled("Orvane Voice"), c.enabled) << c.extra;
  }
  // Enabling again rewrites a switched-off entry.
  std::ofstream(entry) << written << "Hidden=true\n";
  ASSERT_TRUE(startup->enable("Orvane Voice"));
  EXPECT_EQ(startup->is_enabled("Orvane Voice"), true);
}

TEST_F(Autostart, DirectoryFromTheEnvironment) {
  EXPECT_EQ(autostart_dir(), root / "config" / "autostart");
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // ignored, as a relative value must be
  setenv("HOME", (root / "home").c_str(), 1);
  EXPECT_EQ(autostart_dir(), root / "home" / ".config" / "autostart");
  unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(startup->enable("Orvane Voice"));
  EXPECT_TRUE(fs::exists(root / "home" / ".config" / "autostart" / "Orvane Voice.desktop"));
  // With neither variable set there is no folder to fall back on.
  unsetenv("HOME");
  EXPECT_EQ(autostart_dir(), std::nullopt);
  EXPECT_EQ(startup->enable("Orvane Voice").error(), "unknown path");
}

TEST_F(Autostart, FailuresCarryTheSystemText) {
  // The configuration home is a file, so the autostart folder cannot be made.
  std::ofstream(root / "config").close();
  // ENOTDIR is 20 on Linux. The query and the removal must report it too, unlike a missing entry,
  // which the first test takes as "false" and as success.
  EXPECT_EQ(startup->enable("Orvane Voice").error(), "Not a directory (os error 20)");
  EXPECT_EQ(startup->is_enabled("Orvane Voice").error(), "Not a directory (os error 20)");
  EXPECT_EQ(startup->disable("Orvane Voice").error(), "Not a directory (os error 20)");
}

TEST(DesktopExec, QuotesOneArgument) {
  // Two layers of escapes apply. A backslash in the path becomes two inside the quotes and then
  // four; a quote becomes \" and then \\". A newline goes through the string escapes only and ends
  // as \n. A percent sign is doubled because a single one starts a field code.
  struct Case {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/usr/bin/orvane-voice", R"("/usr/bin/orvane-voice")"},
      {"/opt/Orvane Voice/orvane", R"("/opt/Orvane Voice/orvane")"},
      // Inside the quotes: \" \` \$ \\, each backslash doubled again by the string escapes.
      {"/a\"b", R"("/a\\"b")"},
      {"/a`b$c", R"("/a\\`b\\$c")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/x", R"("/100%%/x")"},
      {"/a\nb", R"("/a\nb")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.program), c.exec) << c.program;
}

TEST(OsErrorText, DescriptionThenCode) {
  // The numbers are the Linux values of these errno constants.
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane::platform
