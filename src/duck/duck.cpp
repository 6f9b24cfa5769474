#include "duck/duck.h"

namespace orvane {

void stop_ducking() {}

}  // namespace orvane
