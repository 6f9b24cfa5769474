// GetSystemTimes through the perf facility.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvane::platform
