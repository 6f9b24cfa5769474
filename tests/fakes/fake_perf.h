/*
 * Stands in for the sources of performance data. System times come from the script, while GPU
 * readers and program output come from functions that a test fills in; one left empty gives a null
 * pointer or no value. FakeNvml and FakeEngines are plain readers for such functions to return.
 */
#pragma once
// System times that tests script: reading n gives script[n], the last entry once it is used up.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/perf.h"

namespace orvane::fakes {

struct FakePerf : platform::Perf {
  explicit FakePerf(std::vector<std::optional<platform::SystemTimes>> s) : script(std::move(s)) {}

  std::optional<platform::SystemTimes> system_times() override {
    std::lock_guard lock(mutex);
    // An empty script must leave here, as size() - 1 below would wrap round to a huge index.
    if (script.empty()) return std::nullopt;
    // With three entries, successive readings use the indexes 0, 1, 2, 2, while reads itself goes
    // on counting.
    auto i = std::min(reads, script.size() - 1);
    ++reads;
    return script[i];
  }
  std::unique_ptr<platform::NvmlGpu> load_nvml() override { return nvml ? nvml() : nullptr; }
  std::unique_ptr<platform::GpuEngineQuery> open_gpu_engine_query() override {
    // Counts attempts, so it rises even when no query is handed out. It is atomic because this
    // method does not take the mutex.
    ++engine_opens;
    return engines ? engines() : nullptr;
  }
  std::unique_ptr<platform::GraphicsKernel> open_graphics_kernel() override { return kernel ? kernel() : nullptr; }
  std::optional<std::filesystem::path> program_files() override { return folder; }
  std::optional<std::string> run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                          const platform::RunLimits& limits) override {
    return run ? run(exe, args, limits) : std::nullopt;
  }

  // Held by system_times() for script and reads. The functions and the folder are read without it,
  // so set them before another thread uses the fake.
  std::mutex mutex;
  std::vector<std::optional<platform::SystemTimes>> script;
  std::size_t reads = 0;
  std::optional<std::filesystem::path> folder;
  std::function<std::unique_ptr<platform::NvmlGpu>()> nvml;
  std::function<std::unique_ptr<platform::GpuEngineQuery>()> engines;
  std::atomic<int> engine_opens = 0;
  std::function<std::unique_ptr<platform::GraphicsKernel>()> kernel;
  // The programs the sampler runs (PresentMon); none: nothing ran.
  std::function<std::optional<std::string>(const std::filesystem::path&, const std::vector<std::string>&,
                                           const platform::RunLimits&)>
      run;
};

// NVIDIA's library giving fixed raw readings.
struct FakeNvml : platform::NvmlGpu {
  FakeNvml(std::optional<uint32_t> l, std::optional<uint32_t> t) : load(l), celsius(t) {}
  std::optional<uint32_t> utilization() override { return load; }
  std::optional<uint32_t> temperature() override { return celsius; }
  std::optional<uint32_t> load, celsius;
};

// Engine counters giving the same instances at every collection.
struct FakeEngines : platform::GpuEngineQuery {
  // Passing no list makes each sample() report no value, which differs from an empty list of
  // instances.
  explicit FakeEngines(std::optional<std::vector<platform::GpuEngineItem>> i) : items(std::move(i)) {}
  std::optional<std::vector<platform::GpuEngineItem>> sample() override { return items; }
  std::optional<std::vector<platform::GpuEngineItem>> items;
};

}  // namespace orvane::fakes
