/*
 * Opens addresses through the launcher in child processes that see only a throwaway desktop
 * configuration, and judges each child by its exit code. Inside the child, isolate() comes first
 * so that the launcher and GLib see the private directories, then register_handler() if the case
 * needs an association. The registered script reports its arguments through `output`, and
 * wait_for_output() polls for that file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/eventually.h"
#include "fakes/temp_dir.h"
#include "platform/launch.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// The desktop's associations live only in private XDG directories, and PATH holds nothing. GLib
// reads the XDG directories once per process, so every case runs in a process of its own.
class DefaultLauncher : public testing::Test {
 protected:
  // The threadsafe style starts the test binary again for the child instead of only forking, so
  // GLib has no directories cached from this process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  void isolate() {
    const fs::path empty = dir.path() / "empty";
    fs::create_directories(empty);
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", empty.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", empty.c_str(), 1);
    setenv("PATH", empty.c_str(), 1);
  }

  // A handler for https addresses that writes its argument count and arguments to `output`.
  void register_handler() {
    const fs::path script = dir.path() / "handler";
    // The script writes a temporary file and renames it, so `output` never exists half written.
    // With PATH empty, mv needs its full path, while printf is built into the shell.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << output.string() << ".tmp' && /bin/mv '"
                          << output.string() << ".tmp' '" << output.string() << "'\n";
    chmod(script.c_str(), 0755);
    fs::create_directories(dir.path() / "data" / "applications");
    std::ofstream(dir.path() / "data" / "applications" / "test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    fs::create_directories(dir.path() / "config");
    std::ofstream(dir.path() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n";
  }

  std::optional<std::string> wait_for_output() {
    // A handler that never runs gives nullopt, which equals no string, so the comparison in the
    // test fails instead of hanging.
    if (!fakes::eventually([&] { return fs::exists(output); })) return std::nullopt;
    std::ifstream in(output);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fakes::TempDir dir;
  // Declared after `dir`, whose path its initializer reads.
  fs::path output = dir.path() / "args";
};

TEST_F(DefaultLauncher, HandsTheAddressToTheRegisteredHandlerAsOneArgumentWithoutAShell) {
  const fs::path marker = dir.path() / "marker";
  // A shell would run the touch and leave `marker` behind; splitting at the spaces would make the
  // count larger than 1.
  const std::string address =
      "https://www.youtube.com/watch?v=abcDEF12_-x&t=1 $(touch " + marker.string() + ");'\"`id`";
  EXPECT_EXIT(
      {
        isolate();
        register_handler();
        const bool opened = make_launcher()->open_default(address);
        const auto args = wait_for_output();
        std::exit(opened && args == "1\n" + address + "\n" && !fs::exists(marker) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The exit code is inverted here: an open that reports success exits with 1 and fails the test.
TEST_F(DefaultLauncher, FailsWhenTheDesktopHasNoHandler) {
  EXPECT_EXIT(
      {
        isolate();
        std::exit(make_launcher()->open_default("https://youtu.be/abcDEF12_-x") ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::platform
