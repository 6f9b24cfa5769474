#include "platform/icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace orvane::platform {

std::optional<Icon> load_default_icon(std::span<const uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  std::optional<Icon> icon;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader)) {
      GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
      if (rgba) {
        Icon out;
        out.width = static_cast<uint32_t>(gdk_pixbuf_get_width(rgba));
        out.height = static_cast<uint32_t>(gdk_pixbuf_get_height(rgba));
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
        out.rgba.reserve(out.width * out.height * 4);
        for (uint32_t y = 0; y < out.height; ++y) {
          const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
          out.rgba.insert(out.rgba.end(), row, row + out.width * 4);
        }
        icon = std::move(out);
        g_object_unref(rgba);
      }
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace orvane::platform
