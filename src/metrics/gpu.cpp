/*
 * Reduces raw GPU readings to whole numbers, or to none when a reading is missing or out of range.
 * Engine counters are first summed per engine, and the largest sum becomes the load, limited to 0
 * to 100.
 */
#include "metrics/gpu.h"

#include <cmath>
#include <map>
#include <string>

namespace orvane {

std::optional<uint32_t> nvml_load(platform::NvmlGpu& gpu) {
  auto v = gpu.utilization();
  if (!v || *v > 100) return std::nullopt;
  return v;
}

std::optional<uint32_t> nvml_temperature(platform::NvmlGpu& gpu) {
  auto v = gpu.temperature();
  if (!v || *v < 1 || *v > 149) return std::nullopt;
  return v;
}

std::optional<uint32_t> max_gpu_usage(const std::vector<platform::GpuEngineItem>& items) {
  std::map<std::string, double> sums;
  for (const auto& item : items) {
    if (item.engine) {
      sums[*item.engine] += item.value;
      continue;
    }
    auto at = item.name.find("_luid_");
    if (at == std::string::npos) continue;
    // The 6 skips "_luid_" itself: "pid_7_luid_0x1_eng_0" gives the key "0x1_eng_0", under which
    // other processes on that engine add up.
    sums[item.name.substr(at + 6)] += item.value;
  }
  if (sums.empty()) return std::nullopt;
  std::optional<double> largest;
  for (const auto& [key, sum] : sums) {
    // A NaN sum gives way to the next sum and never displaces a number, so it remains only when
    // every sum is NaN, which then counts as 0.
    if (!largest || std::isnan(*largest) || (!std::isnan(sum) && sum > *largest)) largest = sum;
  }
  const double rounded = std::round(*largest);
  if (std::isnan(rounded) || rounded <= 0) return 0u;
  if (rounded >= 100) return 100u;
  return static_cast<uint32_t>(rounded);
}

std::optional<uint32_t> sample_gpu_engine_usage(platform::GpuEngineQuery& query) {
  auto items = query.sample();
  if (!items) return std::nullopt;
  return max_gpu_usage(*items);
}

}  // namespace orvane
