#pragma once
#include <optional>
#include <string_view>

#include "platform/perf.h"

namespace orvane::platform {

// The aggregate "cpu" line of /proc/stat in Windows terms: idle = idle + iowait, user = user +
// nice, kernel = system + irq + softirq + steal + idle. `ticks_per_second` is USER_HZ.
std::optional<SystemTimes> parse_proc_stat(std::string_view text, long ticks_per_second);

}  // namespace orvane::platform
