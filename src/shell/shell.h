#pragma once
// The desktop web-view shell as the system code sees it. The GTK backend (gtk/) and the tests'
// fake shell implement it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context.h"
#include "support/json_text.h"

namespace orvane::platform {
struct Facilities;
}

namespace orvane::shell {

using Status = std::expected<void, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

// Work area of a monitor in physical pixels, and its scale factor.
struct Monitor {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  double scale = 1.0;
};

// Every operation may be called from any thread; the backend carries it to the event thread and
// waits for it. Operations on a destroyed window fail.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  // Asks the window manager to minimise; the change arrives later as a resize event.
  virtual Status minimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status destroy() = 0;
  virtual Status set_position(int32_t x, int32_t y) = 0;  // physical pixels
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<uint64_t> native_handle() = 0;  // HWND on Windows, X11 window id on Linux
  // Evaluates a script in the window's page; fails when the window or its page is gone.
  virtual Status eval(const std::string& script) = 0;
};

// Top-frame navigation hook: false cancels the navigation. New-window hook: the shell always
// refuses the new window after calling it.
using NavigationHook = std::function<bool(const std::string& url)>;
using NewWindowHook = std::function<void(const std::string& url)>;

struct WindowBuilder {
  WindowConfig config;
  std::vector<std::string> init_scripts;  // top frame, at document start
  NavigationHook on_navigation;
  NewWindowHook on_new_window;
};

// The web view that made a call: its window and the document it showed.
struct PageRef {
  std::string label;
  uint64_t document = 0;
};

// Messages to one page's channel; send reports whether delivery succeeded.
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  virtual uint32_t id() const = 0;
  virtual bool send_json(std::string_view json_text) = 0;
  virtual bool send_bytes(std::span<const uint8_t> bytes) = 0;
};

struct Reply {
  bool ok = true;
  std::string json = "null";  // the value (success) or the error value, as JSON text

  static Reply success(std::string json_text = "null") { return {true, std::move(json_text)}; }
  static Reply error(std::string_view text) { return {false, json_text(text)}; }
};

class App;

using Payload = std::variant<nlohmann::json, std::vector<uint8_t>>;

struct CommandRequest {
  std::string name;
  Payload payload;
  PageRef page;
  App* app = nullptr;
  std::function<void(Reply)> respond;  // exactly one call

  void reply(Reply r) {
    if (respond) {
      auto f = std::move(respond);
      respond = nullptr;
      f(std::move(r));
    }
  }
};

struct MenuItem {
  std::string id;
  std::string text;
};

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave } kind = Kind::click;
  enum class Button { left, right, middle } button = Button::left;
  enum class State { up, down } state = State::up;
};

struct TraySettings {
  Icon icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(App&, const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class App {
 public:
  virtual ~App() = default;
  virtual const Context& context() const = 0;
  virtual platform::Facilities& facilities() = 0;
  virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;
  // Any thread. Fails when the label is taken or the window cannot be made.
  virtual Result<std::shared_ptr<Window>> build_window(WindowBuilder builder) = 0;
  virtual Status create_menu_item(const MenuItem& item) = 0;
  virtual Status create_tray(TraySettings settings) = 0;
  // Whether a tray host shows the tray icon now, so a window hidden to the tray can come back.
  virtual bool tray_reachable() = 0;
  // The application's configuration directory; "unknown path" when it cannot be resolved.
  virtual Result<std::filesystem::path> app_config_dir() = 0;
  // Asks the loop to end with this code (exit requested, then exit).
  virtual void exit(int code) = 0;
  // Runs a task on the asynchronous worker pool.
  virtual void spawn(std::function<void()> task) = 0;
  virtual std::unique_ptr<PageChannel> channel(const PageRef& page, uint32_t id) = 0;
};

enum class WindowEventKind { resized, close_requested, moved, focused, destroyed, scale_factor_changed, other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::other;
  std::function<void()> prevent_close;  // set for close_requested
};

struct PageLoadEvent {
  enum class Kind { started, finished } kind = Kind::started;
  std::string url;
};

enum class RunEventKind { ready, exit_requested, exit, other };

struct RunEvent {
  RunEventKind kind = RunEventKind::other;
  int exit_code = 0;
};

// Everything start-up registers before the application is built.
struct Hooks {
  std::function<Status(App&)> setup;
  std::function<void(Window&, const WindowEvent&)> window_event;
  std::function<bool(CommandRequest&&)> command;
  std::function<void(App&, Window&, const PageRef&, const PageLoadEvent&)> page_load;
};

using RunEventHandler = std::function<void(App&, const RunEvent&)>;

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Runs the event loop; returns the exit code when the loop has ended.
  virtual int run(RunEventHandler on_run_event) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<std::unique_ptr<Runtime>> build(Hooks hooks, Context context,
                                                std::unique_ptr<platform::Facilities> facilities) = 0;
};

// Texts the shell itself answers with.
inline std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace orvane::shell
