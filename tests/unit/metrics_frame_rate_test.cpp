// The sampler's frame rate, from a running sampler against fakes: the graphics kernel's rate
// against PresentMon's, PresentMon runs and their results, and a PresentMon rate dropped once the
// kernel gives one. PresentMon's first run waits 2 s after the game appears, so these take seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "fakes/eventually.h"
#include "fakes/fake_perf.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_shell.h"
#include "fakes/temp_dir.h"
#include "metrics/metrics.h"
#include "metrics/presentmon.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t game_pid = 700;

// Whether each reading of the kernel could read the counts, in the order of the readings.
struct KernelLog {
  std::mutex mutex;
  std::vector<bool> counted;
  // The kernel gave a rate at reading k: its counts and those of the reading before.
  bool rate_at(std::size_t k) {
    std::lock_guard lock(mutex);
    return k > 0 && k < counted.size() && counted[k] && counted[k - 1];
  }
};

// A kernel whose frame counts grow while `giving` is set, and cannot be read otherwise.
struct SwitchedKernel : platform::GraphicsKernel {
  SwitchedKernel(std::shared_ptr<std::atomic<bool>> g, std::shared_ptr<KernelLog> l)
      : giving(std::move(g)), log(std::move(l)) {}
  std::optional<std::vector<platform::KernelAdapter>> enum_adapters() override {
    return std::vector<platform::KernelAdapter>{{1, 0x10, 1}};
  }
  std::optional<uint32_t> adapter_temperature(const platform::KernelAdapter&) override { return std::nullopt; }
  void close_adapter(const platform::KernelAdapter&) override {}
  uint64_t open_process(uint32_t) override { return 0x77; }
  void close_process(uint64_t) override {}
  std::optional<platform::PresentCounts> present_counts(const platform::KernelAdapter&, uint64_t, uint32_t) override {
    const bool counted = *giving;
    {
      std::lock_guard lock(log->mutex);
      log->counted.push_back(counted);
    }
    if (!counted) return std::nullopt;
    // 10 frames a reading: between 1 and 1000 frames per second for periods from 10 ms to 10 s.
    frames += 10;
    return platform::PresentCounts{frames, 0};
  }
  std::shared_ptr<std::atomic<bool>> giving;
  std::shared_ptr<KernelLog> log;
  uint32_t frames = 0;
};

// PresentMon's output for a run at 3 frames per second: a rate the kernel above never gives.
std::string presentmon_output(int frames) {
  std::string csv = "Application,MsBetweenPresents,SwapChainAddress\n";
  for (int i = 0; i < frames; ++i) csv += "aces.exe,333.33,0xA\n";
  return csv;
}
constexpr uint32_t presentmon_fps = 3;

class FrameRate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto perf = std::make_unique<fakes::FakePerf>(std::vector<std::optional<platform::SystemTimes>>{});
    perf->kernel = [g = kernel_giving, l = kernel_log] { return std::make_unique<SwitchedKernel>(g, l); };
    // The tool's relative path is joined as Windows text: on Linux its backslashes are part of
    // the file's name.
    const auto tool = folder.path() / "PresentMon\\PresentMon.exe";
    std::filesystem::create_directories(tool.parent_path());
    std::ofstream(tool) << "";
    perf->folder = folder.path().string() + "/";
    perf->run = [this, tool](const std::filesystem::path& exe, const std::vector<std::string>& args,
                             const platform::RunLimits&) {
      EXPECT_EQ(exe, tool);
      EXPECT_EQ(args, presentmon_arguments(game_pid, fakes::fake_own_pid));
      ++runs;
      return presentmon_gives ? std::optional<std::string>(presentmon_output(10)) : std::optional<std::string>("");
    };
    app.facilities_->perf = std::move(perf);
    auto processes = std::make_unique<fakes::FakeProcesses>();
    processes->set(fakes::ProcessWorld{{{game_pid, u"aces.exe"}}});
    app.facilities_->processes = std::move(processes);
  }
  void TearDown() override {
    stop_metrics();
    EXPECT_TRUE(metrics_slot.wait_until_idle(5s));
  }

  // The frame rates of the samples so far; 0 for null.
  std::vector<uint32_t> rates() {
    std::lock_guard lock(window->mutex);
    std::vector<uint32_t> out;
    for (const auto& s : window->scripts) {
      const auto open = s.find('(') + 1;
      auto values = nlohmann::json::parse(s.substr(open, s.rfind(')') - open));
      out.push_back(values[0].is_null() ? 0 : values[0].get<uint32_t>());
    }
    return out;
  }
  // Waits for a sample after the first `from` whose rate satisfies `ok`; its index.
  template <class F>
  std::optional<std::size_t> wait_rate(std::size_t from, F ok, std::chrono::seconds limit = 10s) {
    std::optional<std::size_t> found;
    (void)fakes::eventually([&] {
      auto r = rates();
      for (std::size_t i = from; i < r.size() && !found; ++i)
        if (ok(r[i])) found = i;
      return found.has_value();
    }, limit);
    return found;
  }

  fakes::FakeApp app;
  fakes::TempDir folder;
  std::shared_ptr<std::atomic<bool>> kernel_giving = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<KernelLog> kernel_log = std::make_shared<KernelLog>();
  std::atomic<bool> presentmon_gives = true;
  std::atomic<int> runs = 0;
  std::shared_ptr<fakes::FakeWindow> window = std::make_shared<fakes::FakeWindow>("speakers");
};

auto is_kernel = [](uint32_t fps) { return fps != 0 && fps != presentmon_fps; };

TEST_F(FrameRate, TheKernelsRateWinsAndNoRunStarts) {
  *kernel_giving = true;
  const auto begun = std::chrono::steady_clock::now();
  start_metrics(app, window, 10ms);
  ASSERT_TRUE(wait_rate(0, is_kernel));
  // Past the 2 s in which no run may start.
  while (std::chrono::steady_clock::now() - begun < 2500ms) std::this_thread::sleep_for(10ms);
  auto r = rates();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(r.front(), 0u) << "the kernel's first reading has no rate";
  EXPECT_TRUE(std::all_of(r.begin() + 1, r.end(), is_kernel));
}

TEST_F(FrameRate, WithoutAKernelRatePresentMonsIsShown) {
  const auto begun = std::chrono::steady_clock::now();
  start_metrics(app, window, 10ms);
  auto first = wait_rate(0, [](uint32_t fps) { return fps != 0; });
  ASSERT_TRUE(first);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 2s) << "a run before the game's first 2 s";
  EXPECT_EQ(rates()[*first], presentmon_fps);
  // A run that gave a rate is followed by the next at once.
  const int after_first = runs;
  (void)fakes::eventually([&] { return runs >= after_first + 2; });
  EXPECT_GE(runs, after_first + 2);
  auto r = rates();
  EXPECT_TRUE(std::all_of(r.begin() + *first, r.end(), [](uint32_t fps) { return fps == presentmon_fps; }));
}

TEST_F(FrameRate, APresentMonRateIsDroppedOnceTheKernelGivesOne) {
  start_metrics(app, window, 10ms);
  auto from_tool = wait_rate(0, [](uint32_t fps) { return fps == presentmon_fps; });
  ASSERT_TRUE(from_tool);

  *kernel_giving = true;
  auto from_kernel = wait_rate(*from_tool, is_kernel);
  ASSERT_TRUE(from_kernel);
  // Long enough for a run started just before the kernel's rate to have been read.
  ASSERT_TRUE(wait_rate(*from_kernel + 50, [](uint32_t) { return true; }));
  const int runs_with_kernel = runs;

  // The kernel stops, and the next run finds no rate: the dropped rate does not come back.
  presentmon_gives = false;
  *kernel_giving = false;
  auto gone = wait_rate(*from_kernel, [](uint32_t fps) { return fps == 0; });
  ASSERT_TRUE(gone);
  (void)fakes::eventually([&] { return runs != runs_with_kernel; });
  const auto seen = rates().size();
  ASSERT_TRUE(wait_rate(seen + 20, [](uint32_t) { return true; }));
  auto r = rates();
  for (std::size_t k = 0; k < r.size(); ++k) {
    if (kernel_log->rate_at(k)) {
      // Whenever the kernel gives a rate, it is the one shown.
      EXPECT_TRUE(is_kernel(r[k])) << "sample " << k << ": " << r[k];
    } else if (k > *from_kernel) {
      // Once the kernel stops, the rate held from PresentMon before it is not shown again.
      EXPECT_EQ(r[k], 0u) << "sample " << k;
    }
  }
  EXPECT_LE(runs, runs_with_kernel + 2) << "a run that found no rate delays the next by 20 s";
}

}  // namespace
}  // namespace orvane
