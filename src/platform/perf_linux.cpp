/*
 * Supplies the Linux performance readings: CPU times from the first line of /proc/stat, NVIDIA
 * readings from a library opened at run time, and GPU engine and graphics kernel objects from
 * helpers declared elsewhere. The CPU times are running totals, so a load figure needs the
 * difference between two readings. A source that cannot be opened or parsed gives an empty result.
 */
#include "platform/perf_linux.h"
#include "platform/gpu_linux.h"
#include "platform/perf_nvml.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <string>

namespace orvane::platform {

std::optional<SystemTimes> parse_proc_stat(std::string_view text, long ticks_per_second) {
  if (ticks_per_second <= 0) return std::nullopt;
  auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  // The space after "cpu" keeps out the per-processor lines such as "cpu0".
  if (!line.starts_with("cpu ")) return std::nullopt;
  line.remove_prefix(4);
  // user nice system idle iowait irq softirq steal; guest times are already part of user.
  std::array<uint64_t, 8> f{};
  std::size_t count = 0;
  const char* p = line.data();
  const char* last = line.data() + line.size();
  while (count < f.size()) {
    while (p < last && *p == ' ') ++p;
    if (p == last) break;
    auto [next, ec] = std::from_chars(p, last, f[count]);
    // A field that is not a number, or does not fit 64 bits, rejects the whole line instead of
    // leaving a partial sum.
    if (ec != std::errc()) return std::nullopt;
    p = next;
    ++count;
  }
  // Kernels before 2.6.11 lack steal; older fields are required.
  if (count < 4) return std::nullopt;
  // Converts ticks to the 100 ns units of Windows file times. At 100 ticks per second the scale is
  // 100,000, so 250 ticks become 25,000,000 units, or 2.5 s.
  const uint64_t scale = 10'000'000 / static_cast<uint64_t>(ticks_per_second);
  auto units = [&](uint64_t ticks) { return ticks * scale; };
  SystemTimes t;
  t.idle = units(f[3] + f[4]);
  t.user = units(f[0] + f[1]);
  // Since kernel time includes idle, kernel + user is the total and busy time is that total minus
  // idle.
  t.kernel = units(f[2] + f[5] + f[6] + f[7]) + t.idle;
  return t;
}

namespace {

struct SharedObject : LoadedModule {
  void* handle;
  explicit SharedObject(void* h) : handle(h) {}
  ~SharedObject() override { dlclose(handle); }
  void* symbol(const char* name) override { return dlsym(handle, name); }
};

struct LinuxPerf : Perf {
  std::unique_ptr<NvmlGpu> load_nvml() override {
    void* handle = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    // The wrapper owns the handle from here, so a failed binding also closes the library.
    return bind_nvml(std::make_unique<SharedObject>(handle));
  }
  std::unique_ptr<GpuEngineQuery> open_gpu_engine_query() override { return open_linux_gpu_load(); }
  std::unique_ptr<GraphicsKernel> open_graphics_kernel() override { return open_linux_gpu_sensors(); }
  std::optional<SystemTimes> system_times() override {
    std::ifstream in("/proc/stat");
    if (!in) return std::nullopt;
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    return parse_proc_stat(line, sysconf(_SC_CLK_TCK));
  }
  std::optional<std::filesystem::path> program_files() override { return std::nullopt; }
  std::optional<std::string> run_captured(const std::filesystem::path&, const std::vector<std::string>&,
                                          const RunLimits&) override {
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Perf> make_perf() { return std::make_unique<LinuxPerf>(); }

}  // namespace orvane::platform
