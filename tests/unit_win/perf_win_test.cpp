// GetSystemTimes through the perf facility.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/temp_dir.h"
#include "platform/perf.h"

namespace orvane::platform {
namespace {

TEST(SystemTimes, KernelIncludesIdleAndTimesGrow) {
  auto perf = make_perf();
  auto a = perf->system_times();
  ASSERT_TRUE(a);
  // GetSystemTimes counts idle time inside kernel time, so busy time is kernel + user - idle,
  // which relies on this relation.
  EXPECT_GE(a->kernel, a->idle);
  // The counters advance in clock ticks of some 10 to 16 ms, so two readings taken back to back
  // could be equal and fail the strict comparison below.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto b = perf->system_times();
  ASSERT_TRUE(b);
  EXPECT_GT(b->kernel + b->user, a->kernel + a->user);
}

TEST(RunCaptured, StandardOutputOfAProgram) {
  auto perf = make_perf();
  auto folder = perf->program_files();
  ASSERT_TRUE(folder);
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  auto cmd = std::filesystem::path(system) / L"cmd.exe";
  const RunLimits limits{std::chrono::seconds(60), 1 << 20};
  auto out = perf->run_captured(cmd, {"/c", "echo", "frames"}, limits);
  ASSERT_TRUE(out);
  // The bytes arrive as cmd wrote them, with the CR LF line end kept: 8 bytes in all.
  EXPECT_EQ(*out, "frames\r\n");
  // Standard input is empty: a reader ends at once.
  auto empty = perf->run_captured(cmd, {"/c", "more"}, limits);
  ASSERT_TRUE(empty);
  // A program that cannot be started gives an empty optional, not an empty string.
  EXPECT_FALSE(perf->run_captured(std::filesystem::path(system) / L"no-such-tool.exe", {}, limits));
}

// The stand-in tool built beside this test program.
std::filesystem::path fake_tool() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // A result of MAX_PATH means the path was cut short, and the folder taken from it would be
  // wrong.
  EXPECT_TRUE(n > 0 && n < MAX_PATH);
  return std::filesystem::path(std::wstring(self, n)).parent_path() / L"fake_frame_tool.exe";
}

// Runs that end by their output cap, or are not bounded at all, and a plain run after each.
TEST(RunCaptured, OutputCapEndsTheRunAndTheNextRunStarts) {
  using namespace std::chrono_literals;
  auto perf = make_perf();
  const auto tool = fake_tool();
  // The cap is inclusive: 1000 bytes come back whole, while 1001 give no output at all rather than
  // the first 1000. The 120 s limit lies above the 100 s checked below, so a run stopped by its
  // time cannot pass.
  const RunLimits roomy{120s, 1000};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> output;
  };
  const Case cases[] = {
      {"exactly the cap", {"bytes", "1000"}, std::string(1000, 'x')},
      {"one byte over the cap", {"bytes", "1001"}, std::nullopt},
      {"output without end", {"flood"}, std::nullopt},
      {"standard error is drained, whatever its size", {"chatty", "4"}, "done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(perf->run_captured(tool, c.args, roomy), c.output);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100s) << "ended by its cap, not by its time";
    EXPECT_EQ(perf->run_captured(tool, {"bytes", "3"}, roomy), "xxx") << "the next run";
  }
}

TEST(RunCaptured, RunThatOutlastsItsTimeIsTerminated) {
  using namespace std::chrono_literals;
  auto perf = make_perf();
  fakes::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(perf->run_captured(fake_tool(), {"hang", pid_file.string()}, RunLimits{1500ms, 1 << 20}), std::nullopt);
  // Tells a time-out from a failed start, which gives nullopt as well but need not use up the
  // time.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
  DWORD pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_NE(pid, 0u);
  // The process may already be gone so completely that it cannot be opened, which is accepted too;
  // otherwise its handle becomes signalled once it ends.
  if (HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
    EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0) << "the tool is gone";
    CloseHandle(child);
  }
  EXPECT_EQ(perf->run_captured(fake_tool(), {"bytes", "3"}, RunLimits{120s, 1000}), "xxx") << "the next run";
}

// Whatever adapters the system reports, a reading opens and closes them without failing.
TEST(GraphicsKernel, EnumeratesAndReadsOwnProcess) {
  auto perf = make_perf();
  auto kernel = perf->open_graphics_kernel();
  if (!kernel) GTEST_SKIP() << "no D3DKMT entry points here";
  auto adapters = kernel->enum_adapters();
  if (!adapters) GTEST_SKIP() << "the enumeration fails here";
  EXPECT_LE(adapters->size(), 16u);
  uint64_t process = kernel->open_process(GetCurrentProcessId());
  for (const auto& a : *adapters) {
    (void)kernel->adapter_temperature(a);
    // Source indexes start at 0, so one source is enough for this call. A process value of 0
    // stands for a failed open and skips both the counts and the final close.
    if (process && a.sources > 0) (void)kernel->present_counts(a, process, 0);
    kernel->close_adapter(a);
  }
  if (process) kernel->close_process(process);
}

}  // namespace
}  // namespace orvane::platform
