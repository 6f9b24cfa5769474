#pragma once
// The Windows GPU engine counter array, read without trusting its pointers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/perf.h"

namespace orvane::platform {

// One formatted counter value item as PDH lays it out (x64): name pointer, status, double.
struct CounterValueItem {
  const wchar_t* name;
  uint32_t status;
  double value;
};
static_assert(sizeof(CounterValueItem) == 24);

// The items with valid or new data whose name lies inside the buffer at an even address. None
// when a name has no NUL within its first 240 units (or before the buffer's end).
std::optional<std::vector<GpuEngineItem>> read_counter_items(const std::vector<CounterValueItem>& buffer,
                                                             std::size_t count);

}  // namespace orvane::platform
