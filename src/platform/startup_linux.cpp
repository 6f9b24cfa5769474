#include "platform/startup.h"

namespace orvane::platform {

std::unique_ptr<Startup> make_startup() { return std::make_unique<Startup>(); }

}  // namespace orvane::platform
