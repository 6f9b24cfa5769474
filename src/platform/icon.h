#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "support/icon.h"

namespace orvane::platform {

// The default window icon: on Windows from icon group resource 32512 at the system's icon size,
// elsewhere decoded from the embedded PNG.
std::optional<Icon> load_default_icon(std::span<const uint8_t> embedded_png);

}  // namespace orvane::platform
