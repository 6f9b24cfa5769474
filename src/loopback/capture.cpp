#include "loopback/capture.h"

namespace orvane {

void stop_capture() {}

}  // namespace orvane
