#pragma once
// Binding NVIDIA's management library, once its module is loaded; shared by both OS builds.
#include <memory>

#include "platform/perf.h"

namespace orvane::platform {

// A loaded library module; dropping it unloads it.
struct LoadedModule {
  virtual ~LoadedModule() = default;
  virtual void* symbol(const char* name) = 0;
};

// Looks up the entry points, initialises the library and takes GPU 0. On any failure, what was
// done is undone (shut down only after a successful initialisation) and the module is dropped.
std::unique_ptr<NvmlGpu> bind_nvml(std::unique_ptr<LoadedModule> module);

}  // namespace orvane::platform
