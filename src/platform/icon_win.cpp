#include "platform/icon.h"

#include <windows.h>

namespace orvane::platform {

std::optional<Icon> load_default_icon(std::span<const uint8_t>) {
  int w = GetSystemMetrics(SM_CXICON), h = GetSystemMetrics(SM_CYICON);
  if (w < 1) w = 32;
  if (h < 1) h = 32;
  HICON hicon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, w, h, LR_DEFAULTCOLOR));
  if (!hicon) return std::nullopt;
  std::optional<Icon> result;
  ICONINFO info{};
  if (GetIconInfo(hicon, &info)) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = -h;  // top-down rows
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    Icon icon;
    icon.width = static_cast<uint32_t>(w);
    icon.height = static_cast<uint32_t>(h);
    icon.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    HDC dc = GetDC(nullptr);
    if (dc && GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(h), icon.rgba.data(), &bmi, DIB_RGB_COLORS) == h) {
      for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) std::swap(icon.rgba[i], icon.rgba[i + 2]);  // BGRA
      result = std::move(icon);
    }
    if (dc) ReleaseDC(nullptr, dc);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
  DestroyIcon(hicon);
  return result;
}

}  // namespace orvane::platform
