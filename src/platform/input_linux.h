#pragma once
#include <memory>

#include "platform/input.h"

namespace orvane::platform {

// The X11 reader; with follow_key_events false it asks for the keymap every cycle, as it does on
// a server without the RECORD extension.
std::unique_ptr<KeyReader> open_x11_keys(bool follow_key_events);

}  // namespace orvane::platform
