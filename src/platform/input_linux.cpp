#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <poll.h>

#include <array>
#include <chrono>

#include "platform/input_linux.h"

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

// The keyboard state of one poller on its own X connection. Where the server has the RECORD
// extension, the state follows the server's key events, which arrive on a second connection
// without a round trip per cycle; otherwise each cycle asks for the keymap once (XQueryKeymap).
// The active window follows the window manager's _NET_ACTIVE_WINDOW announcements.
class X11KeyReader final : public KeyReader {
 public:
  explicit X11KeyReader(bool follow_key_events) : control_(XOpenDisplay(nullptr)) {
    if (!control_) return;
    for (uint32_t code = 0; code < codes_.size(); ++code) {
      auto syms = keysyms_for(code);
      for (std::size_t i = 0; i < syms.size(); ++i)
        if (syms[i] != NoSymbol) codes_[code][i] = XKeysymToKeycode(control_, syms[i]);
    }
    root_ = DefaultRootWindow(control_);
    active_atom_ = XInternAtom(control_, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(control_, root_, PropertyChangeMask);
    active_ = read_active_window();
    recording_ = follow_key_events && start_recording();
    // Recording is on by now, so no key change falls between this state and the events.
    XQueryKeymap(control_, keymap_);
    drain_control();
  }
  ~X11KeyReader() override {
    if (data_) {
      XRecordDisableContext(control_, context_);
      XRecordFreeContext(control_, context_);
      XSync(control_, False);
      XCloseDisplay(data_);
    }
    if (control_) XCloseDisplay(control_);
  }
  X11KeyReader(const X11KeyReader&) = delete;
  X11KeyReader& operator=(const X11KeyReader&) = delete;

  uint64_t foreground_window() override {
    if (!control_) return 0;
    sampled_ = recording_;
    // Everything read so far has been handled, so an idle cycle costs one poll and no round trip.
    pollfd fds[2] = {{ConnectionNumber(control_), POLLIN, 0}, {data_ ? ConnectionNumber(data_) : -1, POLLIN, 0}};
    if (::poll(fds, data_ ? 2 : 1, 0) > 0) {
      if (fds[1].revents) XRecordProcessReplies(data_);
      if (fds[0].revents) drain_control();
    }
    return active_;
  }

  bool key_down(uint32_t virtual_key) override {
    if (!control_ || virtual_key >= codes_.size()) return false;
    if (!sampled_) {
      XQueryKeymap(control_, keymap_);
      drain_control();
      sampled_ = true;
    }
    for (KeyCode code : codes_[virtual_key])
      if (code != 0 && (static_cast<unsigned char>(keymap_[code / 8]) >> (code % 8)) & 1) return true;
    return false;
  }

 private:
  bool start_recording() {
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control_, &major, &minor)) return false;
    data_ = XOpenDisplay(DisplayString(control_));
    if (!data_) return false;
    XRecordRange* range = XRecordAllocRange();
    if (!range) return stop_recording();
    range->device_events.first = KeyPress;
    range->device_events.last = KeyRelease;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    if (!context_ || !XRecordEnableContextAsync(data_, context_, on_record, reinterpret_cast<XPointer>(this)))
      return stop_recording();
    XFlush(data_);
    // The server confirms with a start-of-data reply once it records.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!started_) {
      if (std::chrono::steady_clock::now() > deadline) return stop_recording();
      pollfd fd{ConnectionNumber(data_), POLLIN, 0};
      if (::poll(&fd, 1, 100) > 0) XRecordProcessReplies(data_);
    }
    return true;
  }

  bool stop_recording() {
    if (context_) XRecordFreeContext(control_, context_);
    context_ = 0;
    XCloseDisplay(data_);
    data_ = nullptr;
    return false;
  }

  static void on_record(XPointer self_pointer, XRecordInterceptData* data) {
    auto* self = reinterpret_cast<X11KeyReader*>(self_pointer);
    if (data->category == XRecordStartOfData) {
      self->started_ = true;
    } else if (data->category == XRecordFromServer && data->data_len * 4 >= 2) {
      const int type = data->data[0] & 0x7F;
      const unsigned code = data->data[1];
      char& byte = self->keymap_[code / 8];
      if (type == KeyPress) byte = static_cast<char>(byte | (1 << (code % 8)));
      if (type == KeyRelease) byte = static_cast<char>(byte & ~(1 << (code % 8)));
    }
    XRecordFreeData(data);
  }

  // Handles every event that has arrived, including those read during a round trip.
  void drain_control() {
    bool changed = true;
    while (changed) {
      changed = false;
      while (XPending(control_) > 0) {
        XEvent event;
        XNextEvent(control_, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == active_atom_) changed = true;
      }
      if (changed) active_ = read_active_window();
    }
  }

  uint64_t read_active_window() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    uint64_t window = 0;
    if (XGetWindowProperty(control_, root_, active_atom_, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      // Format-32 data comes as an array of long.
      if (type == XA_WINDOW && format == 32 && count == 1) window = *reinterpret_cast<unsigned long*>(data);
      XFree(data);
    }
    return window;
  }

  Display* control_;
  Display* data_ = nullptr;
  XRecordContext context_ = 0;
  bool recording_ = false;
  bool started_ = false;
  Window root_ = 0;
  Atom active_atom_ = None;
  uint64_t active_ = 0;
  std::array<std::array<KeyCode, 2>, 256> codes_{};
  char keymap_[32] = {};
  bool sampled_ = false;
};

class X11Input final : public Input {
 public:
  std::unique_ptr<KeyReader> open() override { return open_x11_keys(true); }
};

}  // namespace

std::unique_ptr<KeyReader> open_x11_keys(bool follow_key_events) {
  return std::make_unique<X11KeyReader>(follow_key_events);
}

std::unique_ptr<Input> make_input() { return std::make_unique<X11Input>(); }

}  // namespace orvane::platform
