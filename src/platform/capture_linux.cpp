#include "platform/capture.h"

namespace orvane::platform {

std::unique_ptr<Capture> make_capture() { return std::make_unique<Capture>(); }

}  // namespace orvane::platform
