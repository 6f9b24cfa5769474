#pragma once
// Performance data of the machine, in the system's terms.
#include <cstdint>
#include <memory>
#include <optional>

namespace orvane::platform {

// Processor times since boot in 100-nanosecond units, summed over all processors. As on Windows,
// the kernel time includes the idle time.
struct SystemTimes {
  uint64_t idle = 0;
  uint64_t kernel = 0;
  uint64_t user = 0;
};

// May be called from any thread.
struct Perf {
  virtual ~Perf() = default;
  // None when the times cannot be read.
  virtual std::optional<SystemTimes> system_times() = 0;
};

std::unique_ptr<Perf> make_perf();

}  // namespace orvane::platform
