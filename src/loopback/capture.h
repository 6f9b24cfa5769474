#pragma once

namespace orvane {

// Ends any loopback capture.
void stop_capture();

}  // namespace orvane
