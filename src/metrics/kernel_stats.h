#pragma once
// Frame rate and adapter temperature from the graphics kernel's statistics.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "platform/perf.h"

namespace orvane {

using KernelClock = std::chrono::steady_clock;

// What one sampler keeps between two readings.
struct KernelStatsState {
  std::optional<KernelClock::time_point> previous;
  std::map<std::pair<uint64_t, uint32_t>, platform::PresentCounts> counts;  // (adapter LUID, source)
  uint32_t pid = 0;
};

struct KernelStatsReading {
  std::optional<uint32_t> fps;          // 1 to 3999 only
  std::optional<uint32_t> temperature;  // whole °C, highest adapter; only when wanted
};

// One reading for game `pid` (0: none). Without a kernel it is a failed enumeration.
KernelStatsReading sample_d3dkmt(platform::GraphicsKernel* kernel, KernelStatsState& state, uint32_t pid,
                                 bool want_temperature, KernelClock::time_point (*now)() = &KernelClock::now);

}  // namespace orvane
