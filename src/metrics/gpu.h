#pragma once
// GPU load and temperature from NVIDIA's library or the GPU engine counters.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/perf.h"

namespace orvane {

// A load above 100 % is not a reading.
std::optional<uint32_t> nvml_load(platform::NvmlGpu& gpu);
// Only 1 to 149 °C count as a reading.
std::optional<uint32_t> nvml_temperature(platform::NvmlGpu& gpu);

// The busiest engine's load: instance names end in "_luid_" and the adapter and engine, so the
// text after it names one engine (unless the item names its engine itself), and its processes'
// values add up. None without such instances.
std::optional<uint32_t> max_gpu_usage(const std::vector<platform::GpuEngineItem>& items);

std::optional<uint32_t> sample_gpu_engine_usage(platform::GpuEngineQuery& query);

}  // namespace orvane
