#pragma once
// The X11 side of GDK, kept apart: Xlib's macros (Status, None, Bool) clash with the shell's names.
#include <gdk/gdk.h>

#include <cstdint>
#include <optional>

namespace orvane::shell::gtk {

// The X11 window id of `window`; none when it is not an X11 window.
std::optional<uint64_t> x11_window_id(GdkWindow* window);

}  // namespace orvane::shell::gtk
