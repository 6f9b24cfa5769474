#include <windows.h>

#include "platform/perf.h"

namespace orvane::platform {

namespace {

uint64_t ticks(const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

struct WinPerf : Perf {
  std::optional<SystemTimes> system_times() override {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    return SystemTimes{ticks(idle), ticks(kernel), ticks(user)};
  }
};

}  // namespace

std::unique_ptr<Perf> make_perf() { return std::make_unique<WinPerf>(); }

}  // namespace orvane::platform
