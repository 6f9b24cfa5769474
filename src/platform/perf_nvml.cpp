/*
 * Turns a loaded NVIDIA management library into an object that reads the load and temperature of
 * its first GPU. Binding resolves the entry points, initialises the library and fetches the device
 * handle, in that order, and the resulting object keeps the module for as long as it may call into
 * it. Its destructor shuts the library down and then unloads it.
 */
#include "platform/perf_nvml.h"

namespace orvane::platform {

namespace {

// The library's own declarations, as its documentation gives them.
using nvmlReturn_t = int;
using nvmlDevice_t = void*;
// The library fills this through a pointer, so field order and types must match its own layout.
struct nvmlUtilization_t {
  unsigned int gpu;
  unsigned int memory;
};
constexpr int NVML_TEMPERATURE_GPU = 0;

using InitFn = nvmlReturn_t (*)();
using ShutdownFn = nvmlReturn_t (*)();
using HandleByIndexFn = nvmlReturn_t (*)(unsigned int, nvmlDevice_t*);
using UtilizationFn = nvmlReturn_t (*)(nvmlDevice_t, nvmlUtilization_t*);
using TemperatureFn = nvmlReturn_t (*)(nvmlDevice_t, int, unsigned int*);

// The cast is unchecked: Fn must have the exact signature of the named function. A missing symbol
// comes out as a null pointer.
template <class Fn>
Fn lookup(LoadedModule& module, const char* name) {
  return reinterpret_cast<Fn>(module.symbol(name));
}

struct BoundNvml : NvmlGpu {
  UtilizationFn utilization_fn;
  TemperatureFn temperature_fn;
  ShutdownFn shutdown_fn;
  nvmlDevice_t device;
  std::unique_ptr<LoadedModule> module;

  BoundNvml(UtilizationFn u, TemperatureFn t, ShutdownFn s, nvmlDevice_t d, std::unique_ptr<LoadedModule> m)
      : utilization_fn(u), temperature_fn(t), shutdown_fn(s), device(d), module(std::move(m)) {}
  ~BoundNvml() override {
    // The shutdown function's code lives in the module, so it must run before the module is
    // unloaded.
    shutdown_fn();
    module.reset();
  }
  std::optional<uint32_t> utilization() override {
    nvmlUtilization_t rates{};
    if (utilization_fn(device, &rates) != 0) return std::nullopt;
    return rates.gpu;
  }
  std::optional<uint32_t> temperature() override {
    unsigned int celsius = 0;
    if (temperature_fn(device, NVML_TEMPERATURE_GPU, &celsius) != 0) return std::nullopt;
    return celsius;
  }
};

}  // namespace

std::unique_ptr<NvmlGpu> bind_nvml(std::unique_ptr<LoadedModule> module) {
  if (!module) return nullptr;
  auto init = lookup<InitFn>(*module, "nvmlInit_v2");
  auto shutdown = lookup<ShutdownFn>(*module, "nvmlShutdown");
  auto handle_by_index = lookup<HandleByIndexFn>(*module, "nvmlDeviceGetHandleByIndex_v2");
  auto utilization = lookup<UtilizationFn>(*module, "nvmlDeviceGetUtilizationRates");
  auto temperature = lookup<TemperatureFn>(*module, "nvmlDeviceGetTemperature");
  // Checked before initialising, so a library lacking one entry point is dropped with nothing to
  // shut down.
  if (!init || !shutdown || !handle_by_index || !utilization || !temperature) return nullptr;
  if (init() != 0) return nullptr;
  nvmlDevice_t device = nullptr;
  if (handle_by_index(0, &device) != 0) {
    // The module is still owned by the parameter here, so it is unloaded after this call, on
    // return.
    shutdown();
    return nullptr;
  }
  return std::make_unique<BoundNvml>(utilization, temperature, shutdown, device, std::move(module));
}

}  // namespace orvane::platform
