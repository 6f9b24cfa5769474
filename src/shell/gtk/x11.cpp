/*
 * Checks the window's GDK backend first, because an XID exists only on X11; null gives none.
 */
#include "shell/gtk/x11.h"

#include <gdk/gdkx.h>

namespace orvane::shell::gtk {

std::optional<uint64_t> x11_window_id(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  return static_cast<uint64_t>(GDK_WINDOW_XID(window));
}

}  // namespace orvane::shell::gtk
