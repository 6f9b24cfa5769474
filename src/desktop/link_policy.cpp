#include "desktop/link_policy.h"

namespace orvane {

shell::WindowBuilder apply_link_policy(shell::WindowBuilder builder) { return builder; }

}  // namespace orvane
