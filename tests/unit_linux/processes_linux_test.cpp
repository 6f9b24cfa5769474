#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// The name of `pid` in a walk of `processes`; none when the walk does not list it.
std::optional<std::u16string> name_in_walk(Processes& processes, pid_t pid) {
  std::optional<std::u16string> name;
  auto visit = [&](const ProcessEntry& e) {
    if (e.pid == static_cast<uint32_t>(pid)) name = std::u16string(e.exe_name);
  };
  auto snapshot = processes.snapshot();
  if (!snapshot || snapshot->walk(visit) != WalkEnd::no_more_entries) ADD_FAILURE() << "walk";
  return name;
}

// Walks the same list until `pid` is named `wanted` (a few seconds at most; a walk may meet the
// process in the middle of starting a program): the last name seen.
std::optional<std::u16string> name_soon(Processes& processes, pid_t pid, const std::u16string& wanted) {
  std::optional<std::u16string> name;
  for (int i = 0; i < 1000 && (name = name_in_walk(processes, pid)) != wanted; ++i) usleep(2000);
  return name;
}

// A process runs another program under the same id between walks of the same list, then ends.
// In the second case the new program has the very same arguments, so only the program tells.
TEST(ProcProcesses, NamesAProcessAfreshAfterItRunsAnotherProgram) {
  const std::string dir = testing::TempDir() + "/names-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  // Run by bash as "X 30" from `dir`; it goes on as sleep with the arguments "X 30".
  { std::ofstream(dir + "/30") << "read line\nexec -a X /bin/sleep 30\n"; }
  struct Case {
    const char* what;
    std::vector<std::string> argv;  // of the program the forked child runs first; empty: none
    std::u16string before;          // empty: this test program's own name
    std::u16string after;
  };
  const Case cases[] = {
      {"other arguments", {}, u"", u"aces.exe"},
      {"same arguments", {"X", "30"}, u"bash", u"sleep"},
  };
  auto processes = make_processes();
  const std::string own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(go[1]);
      if (chdir(dir.c_str()) != 0) _exit(1);
      if (!c.argv.empty()) {
        dup2(go[0], 0);
        execl("/bin/bash", c.argv[0].c_str(), c.argv[1].c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      char byte;
      if (read(go[0], &byte, 1) != 1) _exit(1);
      execl("/bin/sleep", "C:\\Games\\WarThunder\\aces.exe", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(go[0]);
    const std::u16string before = c.before.empty() ? std::u16string(own.begin(), own.end()) : c.before;
    // The first program may take a moment to start; then two walks, so that the second reuses.
    EXPECT_EQ(c.argv.empty() ? name_in_walk(*processes, child) : name_soon(*processes, child, before), before);
    EXPECT_EQ(name_in_walk(*processes, child), before);

    ASSERT_EQ(write(go[1], "\n", 1), 1);
    close(go[1]);
    EXPECT_EQ(name_soon(*processes, child, c.after), c.after);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(name_in_walk(*processes, child), std::nullopt);
  }
  std::filesystem::remove_all(dir);
}

// The game watcher and the sampler walk one list at the same time.
TEST(ProcProcesses, WalksOnTwoThreadsAtOnceBothListThisProcess) {
  auto processes = make_processes();
  const std::string own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const std::u16string own_name(own.begin(), own.end());
  auto walks = [&] {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(name_in_walk(*processes, getpid()), own_name);
  };
  std::thread other(walks);
  walks();
  other.join();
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
