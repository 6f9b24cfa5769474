// Frame rate and temperature from the graphics kernel's statistics, against a scripted kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "fakes/eventually.h"
#include "fakes/fake_perf.h"
#include "fakes/fake_shell.h"
#include "metrics/kernel_stats.h"
#include "metrics/metrics.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using platform::KernelAdapter;
using platform::PresentCounts;

// Runs sample_d3dkmt against a FakeKernel whose answers each test sets, on a clock that moves only
// when read() advances it. The fixture's state carries the counts, the time and the process id
// from one reading to the next, so a rate needs an earlier reading of the same process. The fake
// logs opens, closes and queries, which shows their order and that handles are given back. A later
// test runs the whole sampler, where the kernel is made by a factory and is watched through a
// shared counter.
KernelClock::time_point clock_now = KernelClock::time_point{} + 1h;
KernelClock::time_point fake_now() { return clock_now; }

struct FakeKernel : platform::GraphicsKernel {
  // One adapter with handle 1 and one source, so a test that scripts counts[{1, 0}] needs no other
  // set-up. An empty optional makes the enumeration fail, which is not the same as an empty list.
  std::optional<std::vector<KernelAdapter>> adapters = std::vector<KernelAdapter>{{1, 0x10, 1}};
  std::map<uint32_t, std::optional<uint32_t>> tenths;                        // by adapter handle
  std::map<std::pair<uint32_t, uint32_t>, std::optional<PresentCounts>> counts;  // (handle, source)
  bool process_opens = true;
  std::vector<std::string> log;

  // Shared so that a test can read the count after the sampler has destroyed its kernel, and
  // atomic because the sampler counts on another thread.
  std::shared_ptr<std::atomic<int>> enumerations = std::make_shared<std::atomic<int>>(0);
  std::optional<std::vector<KernelAdapter>> enum_adapters() override {
    ++*enumerations;
    return adapters;
  }
  std::optional<uint32_t> adapter_temperature(const KernelAdapter& a) override {
    log.push_back("temperature:" + std::to_string(a.handle));
    // A handle that was not scripted is inserted here as an empty optional, so it reads as a
    // failed temperature.
    return tenths[a.handle];
  }
  void close_adapter(const KernelAdapter& a) override { log.push_back("close:" + std::to_string(a.handle)); }
  uint64_t open_process(uint32_t pid) override {
    log.push_back("open:" + std::to_string(pid));
    // 0 means the process could not be opened. The other value is arbitrary, but present_counts
    // checks that it is handed on unchanged.
    return process_opens ? 0x77 : 0;
  }
  void close_process(uint64_t) override { log.push_back("close process"); }
  std::optional<PresentCounts> present_counts(const KernelAdapter& a, uint64_t process, uint32_t source) override {
    EXPECT_EQ(process, 0x77u);
    log.push_back("counts:" + std::to_string(a.handle) + "/" + std::to_string(source));
    auto it = counts.find({a.handle, source});
    return it == counts.end() ? std::nullopt : it->second;
  }
};

class KernelStats : public ::testing::Test {
 protected:
  KernelStatsReading read(uint32_t pid, bool want = false, std::chrono::nanoseconds after = 1s) {
    // The clock moves before the sample is taken, so this reading lies "after" later than the one
    // before; 0s puts both at the same time.
    clock_now += after;
    return sample_d3dkmt(&kernel, state, pid, want, &fake_now);
  }
  FakeKernel kernel;
  KernelStatsState state;
};

// One source's present counts over successive readings, and the rate each reading gives.
TEST_F(KernelStats, RateFromTheGrowthSinceThePreviousReading) {
  struct Reading {
    std::optional<PresentCounts> counts;  // none: the source fails
    // The larger growth of the two counts is divided by the elapsed time. From {1060, 12} to
    // {1090, 52} the growths are 30 and 40, so 40 in 0.5 s gives 80.
    std::optional<uint32_t> fps;
    uint32_t pid = 42;
    std::chrono::nanoseconds after = 1s;
  };
  struct Sequence {
    const char* what;
    // A rate of 4000 is left out and 3999 is kept. The left-out reading still stores its counts:
    // 7999 is measured from 4000, not from 0.
    std::vector<Reading> readings;
  } sequences[] = {
      {"growth per second",
       {{PresentCounts{1000, 10}, std::nullopt},  // the first reading only stores the counts
        {PresentCounts{1060, 12}, 60u},
        {PresentCounts{1090, 52}, 80u, 42, 500ms},  // queued presents grew more
        {PresentCounts{5, 1}, std::nullopt},        // counts went down: growth 0
        {PresentCounts{5, 1}, std::nullopt, 42, 0s},  // no elapsed time
        // Another process starts fresh.
        {PresentCounts{2000, 0}, std::nullopt, 43},
        {PresentCounts{2100, 0}, 100u, 43}}},
      {"rates outside the range are left out",
       {{PresentCounts{0, 0}, std::nullopt}, {PresentCounts{4000, 0}, std::nullopt}, {PresentCounts{7999, 0}, 3999u}}},
      {"a failed source has no previous pair next time",
       {{PresentCounts{0, 0}, std::nullopt},
        {std::nullopt, std::nullopt},
        {PresentCounts{60, 0}, std::nullopt},
        {PresentCounts{120, 0}, 60u}}},
  };
  for (const auto& sequence : sequences) {
    // Each sequence starts without a previous reading. The clock runs on, which does no harm as
    // only differences count.
    state = {};
    for (std::size_t i = 0; i < sequence.readings.size(); ++i) {
      const auto& r = sequence.readings[i];
      kernel.counts[{1, 0}] = r.counts;
      EXPECT_EQ(read(r.pid, false, r.after).fps, r.fps) << sequence.what << ", reading " << i;
    }
  }
}

TEST_F(KernelStats, BusiestSourceOverAllAdapters) {
  // Adapter 2 claims 40 sources to go past the limit of 32, which makes source 31 the last one
  // asked.
  kernel.adapters = std::vector<KernelAdapter>{{1, 0x10, 2}, {2, 0x20, 40}};
  kernel.counts[{1, 0}] = PresentCounts{0, 0};
  kernel.counts[{1, 1}] = PresentCounts{0, 0};
  kernel.counts[{2, 31}] = PresentCounts{0, 0};
  read(42);
  // In one second the three sources grow by 30, 20 and 144; a sum would give 194.
  kernel.counts[{1, 0}] = PresentCounts{30, 0};
  kernel.counts[{1, 1}] = PresentCounts{20, 0};
  kernel.counts[{2, 31}] = PresentCounts{144, 0};
  // Drops the calls of the first reading, so that the counts below cover one reading alone.
  kernel.log.clear();
  EXPECT_EQ(read(42).fps, 144u) << "the largest growth, not a sum";
  // Sources from 32 on are never queried; every adapter and the process are closed.
  EXPECT_EQ(std::count(kernel.log.begin(), kernel.log.end(), "counts:2/31"), 1);
  EXPECT_EQ(std::count(kernel.log.begin(), kernel.log.end(), "counts:2/32"), 0);
  // The process handle spans the work on all adapters: opened before the first query, closed after
  // the last adapter.
  EXPECT_EQ(kernel.log.front(), "open:42");
  EXPECT_EQ(kernel.log.back(), "close process");
  EXPECT_EQ(std::count(kernel.log.begin(), kernel.log.end(), "close:1"), 1);
  EXPECT_EQ(std::count(kernel.log.begin(), kernel.log.end(), "close:2"), 1);
}

TEST_F(KernelStats, FailedEnumerationKeepsTimeAndCounts) {
  kernel.counts[{1, 0}] = PresentCounts{0, 0};
  read(42);
  auto adapters = kernel.adapters;
  kernel.adapters.reset();
  auto failed = read(42, true);
  EXPECT_EQ(failed.fps, std::nullopt);
  EXPECT_EQ(failed.temperature, std::nullopt);
  kernel.adapters = adapters;
  // 120 presents over 2 s give 60. Had the failed reading renewed the time, the result would be
  // 120.
  kernel.counts[{1, 0}] = PresentCounts{120, 0};
  EXPECT_EQ(read(42).fps, 60u) << "measured over both seconds from the last good reading";
}

TEST_F(KernelStats, NoProcessStillRenewsTheTime) {
  kernel.counts[{1, 0}] = PresentCounts{0, 0};
  read(42);
  kernel.process_opens = false;
  EXPECT_EQ(read(42).fps, std::nullopt);
  // Counts from before the gap must go, or the next reading would compare across it with the
  // renewed time and give a wrong rate.
  EXPECT_TRUE(state.counts.empty());
  kernel.process_opens = true;
  kernel.counts[{1, 0}] = PresentCounts{60, 0};
  EXPECT_EQ(read(42).fps, std::nullopt) << "no previous counts";

  kernel.log.clear();
  EXPECT_EQ(read(0).fps, std::nullopt);
  EXPECT_TRUE(state.counts.empty());
  // The adapters are still enumerated and closed, but no counts are asked for.
  EXPECT_EQ(kernel.log, (std::vector<std::string>{"close:1"})) << "no process is opened for pid 0";
}

TEST_F(KernelStats, TemperatureWhenWanted) {
  // With no sources and pid 0 in the readings below, the temperature is the one thing asked of
  // each adapter.
  kernel.adapters = std::vector<KernelAdapter>{{1, 0x10, 0}, {2, 0x20, 0}, {3, 0x30, 0}};
  struct Case {
    std::optional<uint32_t> a, b, c;
    // The highest valid value wins, in tenths of a degree, rounded to the nearest degree with
    // halves up: 5 gives 1, and 4 gives 0. Raw 0 and 1500 are refused. The range is checked before
    // rounding, so 1499 passes and becomes 150.
    std::optional<uint32_t> celsius;
  } cases[] = {
      {0, 1500, {}, {}}, {1, 4, {}, 0}, {5, {}, {}, 1}, {1499, 0, 600, 150}, {455, 600, 3, 60},
  };
  for (const auto& c : cases) {
    kernel.tenths = {{1, c.a}, {2, c.b}, {3, c.c}};
    EXPECT_EQ(read(0, true).temperature, c.celsius);
  }
  kernel.log.clear();
  EXPECT_EQ(read(0, false).temperature, std::nullopt);
  EXPECT_EQ(std::count(kernel.log.begin(), kernel.log.end(), "temperature:1"), 0);
}

// In the sampler: the kernel's temperature stands in for the library's, and without a game the
// kernel is not asked when the library gives a temperature.
TEST(KernelStatsInTheSampler, SecondTemperatureSource) {
  struct Case {
    const char* what;
    bool nvml;
    std::string sample;
    bool enumerated;
  } cases[] = {
      {"no library: kernel temperature", false, "[null,null,null,66]", true},
      {"library temperature, no game: kernel not asked", true, "[null,null,40,55]", false},
  };
  for (const auto& c : cases) {
    fakes::FakeApp app;
    auto perf = std::make_unique<fakes::FakePerf>(std::vector<std::optional<platform::SystemTimes>>{});
    auto enumerations = std::make_shared<std::atomic<int>>(0);
    perf->kernel = [enumerations] {
      auto k = std::make_unique<FakeKernel>();
      // 65.5 degrees, which the sample shows as 66.
      k->tenths[1] = 655;
      k->enumerations = enumerations;
      return k;
    };
    if (c.nvml) perf->nvml = [] { return std::make_unique<fakes::FakeNvml>(40, 55); };
    app.facilities_->perf = std::move(perf);
    auto window = std::make_shared<fakes::FakeWindow>("speakers");
    start_metrics(app, window, 10ms);
    (void)fakes::eventually([&] {
      std::lock_guard lock(window->mutex);
      return !window->scripts.empty();
    });
    stop_metrics();
    // The enumeration count is final only once the sampler has ended, so it is compared after this
    // wait.
    ASSERT_TRUE(metrics_slot.wait_until_idle(std::chrono::seconds(5))) << c.what;
    ASSERT_EQ(window.use_count(), 1) << c.what;
    std::lock_guard lock(window->mutex);
    ASSERT_FALSE(window->scripts.empty()) << c.what;
    EXPECT_EQ(window->scripts[0], "window.sample?.(" + c.sample + ")") << c.what;
    EXPECT_EQ(*enumerations > 0, c.enumerated) << c.what;
  }
}

TEST(KernelStatsNone, WithoutAKernelNothing) {
  KernelStatsState state;
  auto r = sample_d3dkmt(nullptr, state, 42, true);
  EXPECT_EQ(r.fps, std::nullopt);
  EXPECT_EQ(r.temperature, std::nullopt);
  // The process id is taken over even when there is no kernel to ask.
  EXPECT_EQ(state.pid, 42u);
}

}  // namespace
}  // namespace orvane
