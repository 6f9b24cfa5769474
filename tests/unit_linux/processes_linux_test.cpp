#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/processes.h"
#include "platform/processes_linux.h"

namespace orvane::platform {
namespace {

TEST(WindowsExeName, TakesTheFileNameOfAnExePath) {
  struct Case {
    std::string_view first_arg;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Counter-Strike 2\\cs2.exe", "cs2.exe"},
      {"Z:/home/u/games/Among Us.EXE", "Among Us.EXE"},
      {"C:\\games/mixed\\RainbowSix.Exe", "RainbowSix.Exe"},
      {"cs2.exe", "cs2.exe"},
      {".exe", ".exe"},
      {"C:\\games\\", std::nullopt},
      {"/usr/bin/wine64-preloader", std::nullopt},
      {"cs2.exe.so", std::nullopt},
      {"exe", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_exe_name(c.first_arg), c.name) << c.first_arg;
  EXPECT_EQ(file_name("/usr/bin/sleep"), "sleep");
  EXPECT_EQ(file_name("sleep"), "sleep");
}

TEST(ProcProcesses, SeesThisProcessInItsSession) {
  auto processes = make_processes();
  uint32_t self = processes->current_pid();
  EXPECT_EQ(self, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(processes->session_of(self), getuid());
  // Beyond any pid the kernel hands out.
  EXPECT_EQ(processes->session_of(0xFFFFFFF0u), std::nullopt);

  auto snapshot = processes->snapshot();
  ASSERT_TRUE(snapshot);
  std::u16string own_name;
  std::size_t count = 0;
  auto visit = [&](const ProcessEntry& e) {
    ++count;
    if (e.pid == self) own_name = e.exe_name;
  };
  EXPECT_EQ(snapshot->walk(visit), WalkEnd::no_more_entries);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(own_name, std::u16string(exe.begin(), exe.end()));
  EXPECT_GT(count, 1u);
}

// One process that runs another program under the same id between two walks of the same list,
// and ends before a third.
TEST(ProcProcesses, NamesAProcessAfreshAfterItRunsAnotherProgram) {
  auto processes = make_processes();
  auto name_of = [&](pid_t pid) -> std::optional<std::u16string> {
    std::optional<std::u16string> name;
    auto visit = [&](const ProcessEntry& e) {
      if (e.pid == static_cast<uint32_t>(pid)) name = std::u16string(e.exe_name);
    };
    auto snapshot = processes->snapshot();
    if (!snapshot || snapshot->walk(visit) != WalkEnd::no_more_entries) ADD_FAILURE() << "walk";
    return name;
  };
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(1);
    execl("/bin/sleep", "C:\\Games\\WarThunder\\aces.exe", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(go[0]);
  std::string own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(name_of(child), std::u16string(own.begin(), own.end()));
  EXPECT_EQ(name_of(child), std::u16string(own.begin(), own.end()));

  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  std::optional<std::u16string> after;
  for (int i = 0; i < 500; ++i) {
    after = name_of(child);
    if (after != std::u16string(own.begin(), own.end())) break;
    usleep(2000);
  }
  EXPECT_EQ(after, u"aces.exe");

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(name_of(child), std::nullopt);
}

TEST(ProcProcesses, NoForegroundWithoutADisplay) {
  const char* saved = std::getenv("DISPLAY");
  std::string restore = saved ? saved : "";
  setenv("DISPLAY", ":65000", 1);
  EXPECT_EQ(make_processes()->foreground_pid(), 0u);
  unsetenv("DISPLAY");
  EXPECT_EQ(make_processes()->foreground_pid(), 0u);
  if (saved) setenv("DISPLAY", restore.c_str(), 1);
}

}  // namespace
}  // namespace orvane::platform
