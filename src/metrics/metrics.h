#pragma once
// The metrics sampler: once a period, the four figures of the overlay's metrics row.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/perf.h"
#include "platform/processes.h"
#include "shell/shell.h"
#include "support/worker_slot.h"

namespace orvane {

inline constexpr std::chrono::seconds metrics_period{1};

// Filled by start_metrics, emptied only by stop_metrics; a sampler that ends on its own leaves it
// filled.
extern WorkerSlot metrics_slot;

// Frame rate, CPU load (%), GPU load (%), GPU temperature (°C); none where no source gave a value.
struct MetricsSample {
  std::optional<uint32_t> fps, cpu, gpu, gpu_temperature;
};

// Compact JSON array of four integers or nulls.
std::string to_json(const MetricsSample& sample);
// The script that hands a sample to the overlay page.
std::string sample_script(const MetricsSample& sample);

// CPU load between two readings of the system times.
class CpuMeter {
 public:
  explicit CpuMeter(const std::optional<platform::SystemTimes>& baseline) { renew(baseline); }
  // The load since the previous reading; none after a failed reading or without elapsed time.
  std::optional<uint32_t> read(const std::optional<platform::SystemTimes>& now);

 private:
  void renew(const std::optional<platform::SystemTimes>& now);
  uint64_t total_ = 0, idle_ = 0;
  bool valid_ = false;
};

// Starts the sampler for the overlay window unless the slot already holds one. The error text
// when no sampler thread can be started; the slot is then left empty.
std::expected<void, std::string> start_metrics(shell::App& app, std::shared_ptr<shell::Window> overlay);
std::expected<void, std::string> start_metrics(shell::App& app, std::shared_ptr<shell::Window> overlay,
                                               std::chrono::nanoseconds period);
void stop_metrics();

// What the sampler reads; either may be missing, which leaves its readings null.
struct MetricsSources {
  platform::Perf* perf = nullptr;
  platform::Processes* processes = nullptr;
};

// The sampler's body: waits `period` on the stop channel, then samples and evaluates the script.
// Ends when stopped or when an evaluation fails.
void metrics_thread(MetricsSources sources, StopReceiver stop, std::shared_ptr<shell::Window> overlay,
                    std::chrono::nanoseconds period);

}  // namespace orvane
