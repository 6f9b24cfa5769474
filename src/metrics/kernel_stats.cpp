/*
 * Each call takes one reading. It walks the adapters, compares their present counters with those
 * the previous call left in the state, and divides the largest growth by the time between the two.
 * The state belongs to one game, so a new pid clears it, and the next completed reading only sets
 * the baseline and has no frame rate.
 */
#include "metrics/kernel_stats.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr uint32_t max_sources = 32;
constexpr std::size_t max_adapters = 16;

// A counter that went back counts as no growth, where plain unsigned subtraction would wrap:
// growth(5, 9) is 0, not 4294967292.
uint32_t growth(uint32_t now, uint32_t before) { return now > before ? now - before : 0; }

}  // namespace

KernelStatsReading sample_d3dkmt(platform::GraphicsKernel* kernel, KernelStatsState& state, uint32_t pid,
                                 bool want_temperature, KernelClock::time_point (*now)()) {
  if (pid != state.pid) {
    state.pid = pid;
    state.counts.clear();
    state.previous.reset();
  }
  KernelStatsReading reading;
  if (!kernel) return reading;
  auto adapters = kernel->enum_adapters();
  if (!adapters) return reading;

  const uint64_t process = pid != 0 ? kernel->open_process(pid) : 0;
  // Collected afresh, so a source that gives no counts this time loses its baseline instead of
  // being compared across two periods later.
  decltype(state.counts) counts;
  uint32_t largest_delta = 0;
  for (std::size_t i = 0; i < adapters->size() && i < max_adapters; ++i) {
    const auto& adapter = (*adapters)[i];
    if (want_temperature) {
      auto tenths = kernel->adapter_temperature(adapter);
      if (tenths && *tenths >= 1 && *tenths <= 1499) {
        // Rounds tenths to the nearest degree: 654 gives 65 and 655 gives 66.
        const uint32_t celsius = (*tenths + 5) / 10;
        reading.temperature = std::max(reading.temperature.value_or(0), celsius);
      }
    }
    if (process != 0) {
      for (uint32_t source = 0; source < adapter.sources && source < max_sources; ++source) {
        auto now_counts = kernel->present_counts(adapter, process, source);
        if (!now_counts) continue;
        const auto key = std::pair{adapter.luid, source};
        if (auto it = state.counts.find(key); it != state.counts.end()) {
          largest_delta = std::max({largest_delta, growth(now_counts->frames, it->second.frames),
                                    growth(now_counts->queued_presents, it->second.queued_presents)});
        }
        counts[key] = *now_counts;
      }
    }
    kernel->close_adapter(adapter);
  }
  if (process != 0) kernel->close_process(process);
  state.counts = std::move(counts);

  // The early returns above leave counts and time both untouched, so after a failed enumeration
  // the next growth is still divided by the full span it covers.
  const auto time = now();
  const auto previous = state.previous;
  state.previous = time;
  if (!previous) return reading;
  const auto elapsed = std::max(KernelClock::duration::zero(), time - *previous);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double rate = std::round(largest_delta / seconds);  // 0/0 gives NaN, n/0 infinity
  // NaN and infinity fail this range test, so neither reaches the cast. A growth of 90 over 1.5
  // seconds gives 60.
  if (rate >= 1 && rate <= 3999) reading.fps = static_cast<uint32_t>(rate);
  return reading;
}

}  // namespace orvane
