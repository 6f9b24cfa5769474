#include "platform/perf.h"

namespace orvane::platform {

std::unique_ptr<Perf> make_perf() { return std::make_unique<Perf>(); }

}  // namespace orvane::platform
