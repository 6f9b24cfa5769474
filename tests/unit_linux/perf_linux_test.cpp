// /proc/stat in the system's terms.
#include <gtest/gtest.h>

#include "platform/perf_linux.h"

namespace orvane::platform {
namespace {

TEST(ProcStat, AggregateLineInWindowsTerms) {
  // user nice system idle iowait irq softirq steal guest guest_nice, at 100 ticks a second.
  auto t = parse_proc_stat("cpu  10 2 30 400 5 6 7 8 9 10\ncpu0 1 1 1 1 1 1 1 1 0 0\n", 100);
  ASSERT_TRUE(t);
  const uint64_t tick = 100'000;  // 100-ns units in 1/100 s
  EXPECT_EQ(t->idle, (400 + 5) * tick);
  EXPECT_EQ(t->user, (10 + 2) * tick);
  EXPECT_EQ(t->kernel, (30 + 6 + 7 + 8) * tick + t->idle);
}

TEST(ProcStat, Malformed) {
  for (const char* text : {"", "cpu0 1 2 3 4\n", "cpu  1 2 3\n", "cpu  1 x 3 4\n", "intr 1 2 3 4\n"})
    EXPECT_FALSE(parse_proc_stat(text, 100)) << text;
  EXPECT_TRUE(parse_proc_stat("cpu  1 2 3 4", 100)) << "older kernels give four fields";
  EXPECT_FALSE(parse_proc_stat("cpu  1 2 3 4", 0));
}

TEST(ProcStat, TheMachineGivesGrowingTimes) {
  auto perf = make_perf();
  auto a = perf->system_times();
  ASSERT_TRUE(a);
  EXPECT_GE(a->kernel, a->idle);
  volatile uint64_t spin = 0;
  for (int i = 0; i < 20'000'000; ++i) spin = spin + i;
  auto b = perf->system_times();
  ASSERT_TRUE(b);
  EXPECT_GE(b->kernel + b->user, a->kernel + a->user);
}

}  // namespace
}  // namespace orvane::platform
