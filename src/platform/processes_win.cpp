#include "platform/processes.h"

namespace orvane::platform {

std::unique_ptr<Processes> make_processes() { return std::make_unique<Processes>(); }

}  // namespace orvane::platform
