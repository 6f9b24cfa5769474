#pragma once
// Global keyboard state and the foreground window, in Windows terms: virtual-key codes and native
// window handles (HWND on Windows, X11 window id on Linux).
#include <cstdint>
#include <memory>

namespace orvane::platform {

// Windows virtual-key codes the key poller reads.
namespace vk {
inline constexpr uint32_t shift = 0x10;
inline constexpr uint32_t control = 0x11;
inline constexpr uint32_t caps_lock = 0x14;
inline constexpr uint32_t space = 0x20;
inline constexpr uint32_t left_win = 0x5B;
inline constexpr uint32_t right_win = 0x5C;
inline constexpr uint32_t numpad0 = 0x60;
inline constexpr uint32_t left_shift = 0xA0;
inline constexpr uint32_t right_shift = 0xA1;
inline constexpr uint32_t backquote = 0xC0;
}  // namespace vk

// One poller's view of the keyboard, used from that poller's thread only. Each call of
// foreground_window starts a new sample: key_down then answers from the keyboard state taken at
// its first call after it (on Windows every call reads the live state).
struct KeyReader {
  virtual ~KeyReader() = default;
  // The window in front, 0 when there is none or it cannot be told.
  virtual uint64_t foreground_window() = 0;
  virtual bool key_down(uint32_t virtual_key) = 0;
};

struct Input {
  virtual ~Input() = default;
  // Opens the resources one poller holds for its life (on Linux, its own X connection). Never
  // fails: without a display, no key is down and no window is in front.
  virtual std::unique_ptr<KeyReader> open() = 0;
};

std::unique_ptr<Input> make_input();

}  // namespace orvane::platform
