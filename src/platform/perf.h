#pragma once
// Performance data of the machine, in the system's terms.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // The program-files folder; none when it is not set (always on Linux, where the Windows-only
  // frame-timing tool is never installed).
  virtual std::optional<std::filesystem::path> program_files() = 0;
  // Runs a program directly (no shell, no console window, empty standard input) and waits for
  // it; its standard output, or none when it could not be started or waited for.
  virtual std::optional<std::string> run_captured(const std::filesystem::path& exe,
                                                  const std::vector<std::string>& args) = 0;
};

std::unique_ptr<Perf> make_perf();

}  // namespace orvane::platform
