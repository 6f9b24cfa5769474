// GetSystemTimes through the perf facility.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <thread>

#include "platform/perf.h"

namespace orvane::platform {
namespace {

TEST(SystemTimes, KernelIncludesIdleAndTimesGrow) {
  auto perf = make_perf();
  auto a = perf->system_times();
  ASSERT_TRUE(a);
  EXPECT_GE(a->kernel, a->idle);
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
  auto out = perf->run_captured(cmd, {"/c", "echo", "frames"});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "frames\r\n");
  // Standard input is empty: a reader ends at once.
  auto empty = perf->run_captured(cmd, {"/c", "more"});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(perf->run_captured(std::filesystem::path(system) / L"no-such-tool.exe", {}));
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
    if (process && a.sources > 0) (void)kernel->present_counts(a, process, 0);
    kernel->close_adapter(a);
  }
  if (process) kernel->close_process(process);
}

}  // namespace
}  // namespace orvane::platform
