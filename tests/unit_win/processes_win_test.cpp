// The Toolhelp process list under Wine: a copy of this test program started as "cs2.exe".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "fakes/eventually.h"
#include "fakes/temp_dir.h"
#include "games/detect.h"
#include "platform/processes.h"

#include <windows.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr wchar_t helper_variable[] = L"ORVANE_PROCESS_HELPER";

// Run in the copy only: it stays alive until the test ends it.
TEST(ProcessesWinHelper, StaysAliveWhenStartedAsAGame) {
  if (GetEnvironmentVariableW(helper_variable, nullptr, 0) == 0) GTEST_SKIP() << "only in the started copy";
  Sleep(60'000);
}

// A copy of this program under a game's name, until the end of the test.
class GameCopy {
 public:
  explicit GameCopy(const fs::path& exe) {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n == MAX_PATH) return;
    fs::copy_file(fs::path(self), exe);
    std::wstring command = L"\"" + exe.wstring() + L"\" --gtest_filter=ProcessesWinHelper.*";
    SetEnvironmentVariableW(helper_variable, L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                  nullptr, &startup, &info_);
    SetEnvironmentVariableW(helper_variable, nullptr);
    if (!started) return;
    CloseHandle(info_.hThread);
    running_ = true;
  }
  ~GameCopy() { end(); }
  GameCopy(const GameCopy&) = delete;
  GameCopy& operator=(const GameCopy&) = delete;

  bool running() const { return running_; }
  uint32_t pid() const { return info_.dwProcessId; }
  void end() {
    if (!running_) return;
    TerminateProcess(info_.hProcess, 0);
    WaitForSingleObject(info_.hProcess, INFINITE);
    CloseHandle(info_.hProcess);
    running_ = false;
  }

 private:
  PROCESS_INFORMATION info_{};
  bool running_ = false;
};

// Detection until `done` says yes, for a few seconds at most.
template <class Done>
std::optional<GameProcess> detect_until(platform::Processes& processes, Done done) {
  std::optional<GameProcess> found;
  (void)fakes::eventually([&] {
    found = detect_game_process(processes, "Counter-Strike 2");
    return found && done(*found);
  });
  return found;
}

TEST(ToolhelpProcesses, FindsAGameStartedUnderWine) {
  auto processes = platform::make_processes();
  fakes::TempDir dir;
  GameCopy game(dir.path() / "cs2.exe");
  ASSERT_TRUE(game.running());

  auto found = detect_until(*processes, [&](const GameProcess& g) { return g.pid == game.pid(); });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "Counter-Strike 2");
  EXPECT_EQ(found->pid, game.pid());
  EXPECT_EQ(detect_game(*processes, ""), "Counter-Strike 2");

  // The facility itself: the entry's name, the sessions, the end of the walk.
  auto snapshot = processes->snapshot();
  ASSERT_TRUE(snapshot);
  std::u16string name;
  bool self_listed = false;
  auto visit = [&](const platform::ProcessEntry& e) {
    if (e.pid == game.pid()) name = e.exe_name;
    if (e.pid == processes->current_pid()) self_listed = true;
  };
  EXPECT_EQ(snapshot->walk(visit), platform::WalkEnd::no_more_entries);
  EXPECT_EQ(name, u"cs2.exe");
  EXPECT_TRUE(self_listed);
  auto own = processes->session_of(processes->current_pid());
  ASSERT_TRUE(own);
  EXPECT_EQ(processes->session_of(game.pid()), own);
  EXPECT_EQ(processes->session_of(0xFFFFFFF0u), std::nullopt);

  game.end();
  auto after = detect_until(*processes, [](const GameProcess& g) { return g.title.empty(); });
  ASSERT_TRUE(after);
  EXPECT_EQ(after->title, "");
  EXPECT_EQ(after->pid, 0u);
}

}  // namespace
}  // namespace orvane
