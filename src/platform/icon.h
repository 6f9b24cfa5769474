#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "shell/context.h"

namespace orvane::platform {

// The default window icon: on Windows from icon group resource 32512 at the system's icon size,
// elsewhere decoded from the embedded PNG.
std::optional<shell::Icon> load_default_icon(std::span<const uint8_t> embedded_png);

}  // namespace orvane::platform
