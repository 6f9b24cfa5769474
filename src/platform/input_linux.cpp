#include "platform/input.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <initializer_list>

namespace orvane::platform {
namespace {

// The X keysyms that stand for one virtual-key code; the key is down when any of them is.
std::array<KeySym, 2> keysyms_for(uint32_t code) {
  if (code >= 'A' && code <= 'Z') return {XK_a + (code - 'A'), NoSymbol};
  if (code >= '0' && code <= '9') return {XK_0 + (code - '0'), NoSymbol};
  if (code >= vk::numpad0 && code <= vk::numpad0 + 9) return {XK_KP_0 + (code - vk::numpad0), NoSymbol};
  switch (code) {
    case vk::space: return {XK_space, NoSymbol};
    case vk::caps_lock: return {XK_Caps_Lock, NoSymbol};
    case vk::backquote: return {XK_grave, NoSymbol};
    case vk::left_shift: return {XK_Shift_L, NoSymbol};
    case vk::right_shift: return {XK_Shift_R, NoSymbol};
    case vk::shift: return {XK_Shift_L, XK_Shift_R};
    case vk::control: return {XK_Control_L, XK_Control_R};
    case vk::left_win: return {XK_Super_L, NoSymbol};
    case vk::right_win: return {XK_Super_R, NoSymbol};
    default: return {NoSymbol, NoSymbol};
  }
}

class X11KeyReader final : public KeyReader {
 public:
  X11KeyReader() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    for (uint32_t code = 0; code < codes_.size(); ++code) {
      auto syms = keysyms_for(code);
      for (std::size_t i = 0; i < syms.size(); ++i)
        if (syms[i] != NoSymbol) codes_[code][i] = XKeysymToKeycode(display_, syms[i]);
    }
    root_ = DefaultRootWindow(display_);
    active_atom_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    // The window manager announces focus changes on the root window; following them saves a
    // round trip per cycle.
    XSelectInput(display_, root_, PropertyChangeMask);
    active_ = read_active_window();
  }
  ~X11KeyReader() override {
    if (display_) XCloseDisplay(display_);
  }
  X11KeyReader(const X11KeyReader&) = delete;
  X11KeyReader& operator=(const X11KeyReader&) = delete;

  uint64_t foreground_window() override {
    sampled_ = false;
    if (!display_) return 0;
    bool changed = false;
    while (XEventsQueued(display_, QueuedAfterReading) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == PropertyNotify && event.xproperty.atom == active_atom_) changed = true;
    }
    if (changed) active_ = read_active_window();
    return active_;
  }

  bool key_down(uint32_t virtual_key) override {
    if (!display_ || virtual_key >= codes_.size()) return false;
    if (!sampled_) {
      XQueryKeymap(display_, keymap_);
      sampled_ = true;
    }
    for (KeyCode code : codes_[virtual_key])
      if (code != 0 && (static_cast<unsigned char>(keymap_[code / 8]) >> (code % 8)) & 1) return true;
    return false;
  }

 private:
  uint64_t read_active_window() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    uint64_t window = 0;
    if (XGetWindowProperty(display_, root_, active_atom_, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      // Format-32 data comes as an array of long.
      if (type == XA_WINDOW && format == 32 && count == 1) window = *reinterpret_cast<unsigned long*>(data);
      XFree(data);
    }
    return window;
  }

  Display* display_;
  Window root_ = 0;
  Atom active_atom_ = None;
  uint64_t active_ = 0;
  std::array<std::array<KeyCode, 2>, 256> codes_{};
  char keymap_[32] = {};
  bool sampled_ = false;
};

class X11Input final : public Input {
 public:
  std::unique_ptr<KeyReader> open() override { return std::make_unique<X11KeyReader>(); }
};

}  // namespace

std::unique_ptr<Input> make_input() { return std::make_unique<X11Input>(); }

}  // namespace orvane::platform
