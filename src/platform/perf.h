#pragma once
// Performance data of the machine, in the system's terms.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::platform {

// Processor times since boot in 100-nanosecond units, summed over all processors. As on Windows,
// the kernel time includes the idle time.
struct SystemTimes {
  uint64_t idle = 0;
  uint64_t kernel = 0;
  uint64_t user = 0;
};

// NVIDIA's management library, initialised and bound to GPU 0. Dropping it shuts the library
// down and unloads it.
struct NvmlGpu {
  virtual ~NvmlGpu() = default;
  // The `gpu` member of the utilisation rates; none when the call fails.
  virtual std::optional<uint32_t> utilization() = 0;
  // The die sensor's temperature in °C as the library gives it; none when the call fails.
  virtual std::optional<uint32_t> temperature() = 0;
};

// One instance of the GPU engine utilisation counter.
struct GpuEngineItem {
  GpuEngineItem() = default;
  GpuEngineItem(std::string instance, double v) : name(std::move(instance)), value(v) {}
  // A value of an engine that the source names itself.
  static GpuEngineItem of_engine(std::string engine, double value) {
    GpuEngineItem item({}, value);
    item.engine = std::move(engine);
    return item;
  }

  std::string name;  // the counter's instance name
  double value = 0;
  // The engine the value is of, where the source names it; else the part of the name after
  // "_luid_", as the counter names its instances.
  std::optional<std::string> engine;
};

// An open query on the GPU engine utilisation counter; dropping it closes it.
struct GpuEngineQuery {
  virtual ~GpuEngineQuery() = default;
  // Collects once; the instances with valid data, or none when the reading failed.
  virtual std::optional<std::vector<GpuEngineItem>> sample() = 0;
};

// One adapter of the graphics kernel's enumeration; it must be closed.
struct KernelAdapter {
  uint32_t handle = 0;
  uint64_t luid = 0;  // high part, then low part
  uint32_t sources = 0;
};

// A process's running counts on one display source.
struct PresentCounts {
  uint32_t frames = 0;
  uint32_t queued_presents = 0;
};

// The Windows graphics kernel's statistics. Only one thread uses it at a time.
struct GraphicsKernel {
  virtual ~GraphicsKernel() = default;
  // At most 16 adapters; none when the enumeration fails.
  virtual std::optional<std::vector<KernelAdapter>> enum_adapters() = 0;
  // The adapter's temperature in tenths of a degree Celsius; none when the query fails.
  virtual std::optional<uint32_t> adapter_temperature(const KernelAdapter& adapter) = 0;
  virtual void close_adapter(const KernelAdapter& adapter) = 0;
  // A handle for the statistics queries; 0 when the process cannot be opened.
  virtual uint64_t open_process(uint32_t pid) = 0;
  virtual void close_process(uint64_t process) = 0;
  // None when the query fails.
  virtual std::optional<PresentCounts> present_counts(const KernelAdapter& adapter, uint64_t process,
                                                      uint32_t source) = 0;
};

// Bounds of one run of an outside program.
struct RunLimits {
  std::chrono::milliseconds time;  // from the start to the end of its output and its exit
  std::size_t output_bytes;        // standard output
};

// May be called from any thread.
struct Perf {
  virtual ~Perf() = default;
  // None when the times cannot be read.
  virtual std::optional<SystemTimes> system_times() = 0;
  // None when the library, one of its entry points or GPU 0 is missing, or it fails to start.
  virtual std::unique_ptr<NvmlGpu> load_nvml() = 0;
  // None where there is no such kernel. On Linux the GPUs' sensors stand in for it: they give
  // the adapters' temperatures and no presented frames.
  virtual std::unique_ptr<GraphicsKernel> open_graphics_kernel() = 0;
  // None when the counter cannot be queried. On Linux the DRM clients' engine usage stands in
  // for it.
  virtual std::unique_ptr<GpuEngineQuery> open_gpu_engine_query() = 0;
  // The program-files folder; none when it is not set (always on Linux, where the Windows-only
  // frame-timing tool is never installed).
  virtual std::optional<std::filesystem::path> program_files() = 0;
  // Runs a program directly (no shell, no console window, empty standard input) and waits for
  // it; its standard output, or none when it could not be started or waited for. A run that
  // passes a limit is ended (the program terminated) and gives none: nothing of a partial output
  // is kept.
  virtual std::optional<std::string> run_captured(const std::filesystem::path& exe,
                                                  const std::vector<std::string>& args, const RunLimits& limits) = 0;
};

std::unique_ptr<Perf> make_perf();

}  // namespace orvane::platform
