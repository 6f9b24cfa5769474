// The metrics sampler: the sample text, the CPU load rule, and the slot's start and stop rules.
#include <gtest/gtest.h>

#include <thread>

#include "fakes/eventually.h"
#include "fakes/fake_perf.h"
#include "fakes/fake_shell.h"
#include "metrics/metrics.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using fakes::FakeApp;
using fakes::FakePerf;
using fakes::FakeWindow;
using platform::SystemTimes;
using Reading = std::optional<SystemTimes>;

// Tests the sampler from its parts upwards: the text of one sample, the CPU load between two
// readings, then the running sampler with a fake window and fake readings. start_metrics fills
// metrics_slot and samples on another thread, evaluating one script in the window per period;
// stop_metrics frees the slot. The slot is shared by the whole process, so a sampler left running
// would block the next test's start. Tests follow the sampler through the window's scripts, read
// under its lock, and through the window's use count, which returns to 1 when the sampler lets go.
TEST(MetricsSample, CompactJson) {
  EXPECT_EQ(to_json({60, 12, 34, 55}), "[60,12,34,55]");
  EXPECT_EQ(to_json({{}, 7, {}, {}}), "[null,7,null,null]");
  EXPECT_EQ(to_json({}), "[null,null,null,null]");
  EXPECT_EQ(to_json({4294967295u, 0, 100, 0}), "[4294967295,0,100,0]");
  // The optional call ?.( makes the script do nothing on a page that has not defined
  // window.sample.
  EXPECT_EQ(sample_script({{}, 7, {}, {}}), "window.sample?.([null,7,null,null])");
}

TEST(CpuMeter, LoadBetweenReadings) {
  // The first value is idle time, and the total is the sum of the other two. Busy time is the
  // growth of the total less the growth of idle.
  const SystemTimes base{100, 300, 100};  // total 400
  struct Case {
    const char* what;
    Reading baseline;
    std::vector<Reading> readings;
    // An empty entry is a cycle without a value. A reading whose total went backwards still
    // becomes the new base: from {100, 200, 100} to {150, 300, 100} the total grows by 100 and
    // idle by 50, which gives 50.
    std::vector<std::optional<uint32_t>> loads;
  } cases[] = {
      // total +200, idle +50: busy 150 of 200.
      {"three quarters busy", base, {SystemTimes{150, 400, 200}}, {75}},
      {"rounded down", base, {SystemTimes{101, 301, 101}}, {50}},  // busy 1 of 2
      {"rounded down below one", base, {SystemTimes{199, 400, 100}}, {1}},  // busy 1 of 100
      {"all idle", base, {SystemTimes{200, 400, 100}}, {0}},
      {"idle above total counts as all idle", base, {SystemTimes{900, 400, 100}}, {0}},
      {"idle went backwards counts as none idle", base, {SystemTimes{50, 400, 100}}, {100}},
      {"no elapsed time", base, {base}, {{}}},
      {"total went backwards", base, {SystemTimes{100, 200, 100}, SystemTimes{150, 300, 100}}, {{}, 50}},
      {"failed baseline: first value from the second reading", {}, {base, SystemTimes{150, 400, 200}}, {{}, 75}},
      {"a failed read costs two cycles", base,
       {std::nullopt, SystemTimes{150, 400, 200}, SystemTimes{200, 500, 300}}, {{}, {}, 75}},
  };
  for (const auto& c : cases) {
    CpuMeter meter(c.baseline);
    std::vector<std::optional<uint32_t>> loads;
    // Each reading replaces the one before, even a failed one. That is why a failed read also
    // costs the next cycle its value: the good reading after it has nothing to compare with.
    for (const auto& r : c.readings) loads.push_back(meter.read(r));
    EXPECT_EQ(loads, c.loads) << c.what;
  }
}

// The sampler has ended, and the test alone holds the window.
bool released(const std::shared_ptr<FakeWindow>& w) { return metrics_slot.wait_until_idle(5s) && w.use_count() == 1; }

std::vector<std::string> scripts_of(FakeWindow& w) {
  // The sampler's thread may be adding a script, so the list is copied under the lock and the
  // caller can index the copy freely.
  std::lock_guard lock(w.mutex);
  return w.scripts;
}

bool wait_scripts(FakeWindow& w, std::size_t n) {
  // Waits for at least n, as the sampler goes on adding while the test looks.
  return fakes::eventually([&] { return scripts_of(w).size() >= n; });
}

class Sampler : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first reading is the baseline taken at set-up. The second adds 200 to the total and 50
    // to idle, giving 75; the third adds 200 and 100, giving 50.
    app.facilities_->perf = std::make_unique<FakePerf>(std::vector<Reading>{
        SystemTimes{100, 300, 100}, SystemTimes{150, 400, 200}, SystemTimes{250, 500, 300}});
  }
  // Runs even when an assertion has ended the test early, and does nothing if the slot is already
  // empty.
  void TearDown() override { stop_metrics(); }

  FakeApp app;
  std::shared_ptr<FakeWindow> first = std::make_shared<FakeWindow>("speakers");
  std::shared_ptr<FakeWindow> second = std::make_shared<FakeWindow>("speakers");
};

TEST_F(Sampler, SamplesAgainstTheSetUpBaseline) {
  start_metrics(app, first, 10ms);
  ASSERT_TRUE(wait_scripts(*first, 3));
  auto scripts = scripts_of(*first);
  EXPECT_EQ(scripts[0], "window.sample?.([null,75,null,null])");
  EXPECT_EQ(scripts[1], "window.sample?.([null,50,null,null])");
  // The last reading repeats: no time has passed.
  EXPECT_EQ(scripts[2], "window.sample?.([null,null,null,null])");
  stop_metrics();
  EXPECT_TRUE(released(first));
}

TEST_F(Sampler, WithoutSystemTimesTheLoadIsNull) {
  app.facilities_->perf = std::make_unique<FakePerf>(std::vector<Reading>{std::nullopt});
  start_metrics(app, first, 10ms);
  ASSERT_TRUE(wait_scripts(*first, 2));
  for (const auto& s : scripts_of(*first)) EXPECT_EQ(s, "window.sample?.([null,null,null,null])");
}

TEST_F(Sampler, GpuFromTheLibraryOrTheEngineCounters) {
  struct Case {
    const char* what;
    bool nvml;
    // Once the library is bound it is the one GPU source: raw values of 101 and 150 give nulls,
    // and the engine counters are not opened in its place.
    std::optional<uint32_t> raw_load, raw_temp;
    bool engines;
    std::string sample;
    // Counts attempts, so it is 1 even where there are no counters to open.
    int engine_opens;
  } cases[] = {
      {"library", true, 40, 66, true, "[null,75,40,66]", 0},
      {"library readings out of range", true, 101, 150, true, "[null,75,null,null]", 0},
      {"engine counters", false, {}, {}, true, "[null,75,55,null]", 1},
      {"neither", false, {}, {}, false, "[null,75,null,null]", 1},
  };
  for (const auto& c : cases) {
    auto perf = std::make_unique<FakePerf>(std::vector<Reading>{SystemTimes{100, 300, 100}, SystemTimes{150, 400, 200}});
    if (c.nvml) perf->nvml = [&] { return std::make_unique<fakes::FakeNvml>(c.raw_load, c.raw_temp); };
    if (c.engines)
      perf->engines = [] {
        return std::make_unique<fakes::FakeEngines>(
            std::vector<platform::GpuEngineItem>{{"a_luid_1_eng_0", 30}, {"b_luid_1_eng_0", 25}, {"a_luid_1_eng_1", 40}});
      };
    // Kept because perf is moved into the app below, while the count of opens is read after the
    // sampler has ended.
    auto* fake = perf.get();
    app.facilities_->perf = std::move(perf);
    auto window = std::make_shared<FakeWindow>("speakers");
    start_metrics(app, window, 10ms);
    ASSERT_TRUE(wait_scripts(*window, 1)) << c.what;
    EXPECT_EQ(scripts_of(*window)[0], "window.sample?.(" + c.sample + ")") << c.what;
    stop_metrics();
    EXPECT_TRUE(released(window));
    EXPECT_EQ(fake->engine_opens, c.engine_opens) << c.what;
  }
}

TEST_F(Sampler, StartsOnceUntilStopped) {
  start_metrics(app, first, 10ms);
  start_metrics(app, second, 10ms);
  EXPECT_EQ(second.use_count(), 1) << "the second start lets its window go at once";
  ASSERT_TRUE(wait_scripts(*first, 2));
  EXPECT_TRUE(scripts_of(*second).empty());

  stop_metrics();
  EXPECT_TRUE(released(first));
  start_metrics(app, second, 10ms);
  EXPECT_TRUE(wait_scripts(*second, 1));
}

TEST_F(Sampler, StopDoesNotWaitOutThePeriod) {
  stop_metrics();  // an empty slot: nothing happens
  // With a period of an hour, a stop that waited it out would overrun the 5 s that released()
  // allows.
  start_metrics(app, first, 1h);
  stop_metrics();
  EXPECT_TRUE(released(first));
  // The first sample comes after a full period, not at the start.
  EXPECT_TRUE(scripts_of(*first).empty());
}

TEST_F(Sampler, FailedEvaluationEndsItButKeepsTheSlot) {
  first->failures["eval"] = "page gone";
  start_metrics(app, first, 10ms);
  // Nothing has called stop_metrics yet: the sampler ends by itself when the evaluation fails.
  ASSERT_TRUE(released(first));
  {
    std::lock_guard lock(first->mutex);
    // One call shows that a failed evaluation is not tried again.
    EXPECT_EQ(first->calls, (std::vector<std::string>{"eval"}));
  }

  start_metrics(app, second, 10ms);
  EXPECT_EQ(second.use_count(), 1) << "the ended sampler still fills the slot";
  EXPECT_TRUE(scripts_of(*second).empty());

  // Stopping is what frees the slot, even when its sampler has already ended.
  stop_metrics();
  start_metrics(app, second, 10ms);
  EXPECT_TRUE(wait_scripts(*second, 1));
}

}  // namespace
}  // namespace orvane
