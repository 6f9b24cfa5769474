#pragma once

namespace orvane {

// Ends the duck worker; returns once every lowered volume is restored.
void stop_ducking();

}  // namespace orvane
