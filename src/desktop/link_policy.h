#pragma once
#include "shell/shell.h"

namespace orvane {

// Adds the video-link policy to a window: its initialisation script and navigation hooks.
shell::WindowBuilder apply_link_policy(shell::WindowBuilder builder);

}  // namespace orvane
