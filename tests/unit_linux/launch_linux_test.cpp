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

#include "fakes/temp_dir.h"
#include "platform/launch.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// PATH holds only a directory with a stand-in xdg-open that writes out its arguments.
class DefaultLauncher : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    if (path) saved_path = path;
    output = dir.path() / "args";
    setenv("PATH", dir.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_path) {
      setenv("PATH", saved_path->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

  void install_xdg_open() {
    fs::path script = dir.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << output.string()
                          << ".tmp' && /bin/mv '" << output.string() << ".tmp' '"
                          << output.string() << "'\n";
    chmod(script.c_str(), 0755);
  }

  std::optional<std::string> wait_for_output() {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(output)) {
        std::ifstream in(output);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  static bool has_zombie_child() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // pid (comm) state ppid ...
      size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 1));
      char state = 0;
      long ppid = 0;
      rest >> state >> ppid;
      if (ppid == getpid() && state == 'Z') return true;
    }
    return false;
  }

  fakes::TempDir dir;
  fs::path output;
  std::optional<std::string> saved_path;
};

TEST_F(DefaultLauncher, HandsTheAddressOverAsOneArgumentWithoutAShell) {
  install_xdg_open();
  const fs::path marker = dir.path() / "marker";
  const std::string address =
      "https://www.youtube.com/watch?v=abcDEF12_-x&t=1 $(touch " + marker.string() + ");'\"";
  EXPECT_TRUE(make_launcher()->open_default(address));
  EXPECT_EQ(wait_for_output(), "1\n" + address + "\n");
  EXPECT_FALSE(fs::exists(marker));

  // The finished helper is reaped, not left behind.
  bool zombie = true;
  for (int i = 0; i < 500 && zombie; ++i) {
    zombie = has_zombie_child();
    if (zombie) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(zombie);
}

TEST_F(DefaultLauncher, FailsWhenNoHandlerCanBeStarted) {
  EXPECT_FALSE(make_launcher()->open_default("https://youtu.be/abcDEF12_-x"));
}

}  // namespace
}  // namespace orvane::platform
