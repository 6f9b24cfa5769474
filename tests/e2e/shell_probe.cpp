// The shell probe: the real GTK shell with the program's configuration and hooks, plus a log on
// stdout of what the shell reports (page loads, window and run events) and a few test-only ways in.
//
//   shell_probe [--desktop] [--init-script FILE] [--window LABEL=URL]...
//
// --desktop       run the program's own setup (main window and tray) first
// --window        build one more window after setup, with the init script and hooks that log;
//                 its navigation hook cancels addresses containing "/blocked"
// --overlay       like --window, with the settings of an overlay: 300x400, no decorations,
//                 transparent, always on top, not in the taskbar, no shadow, fixed size, never
//                 focused
// --init-script   added to the windows of --window (for example the test driver)
// --slow-exit MS  the exit-requested clean-up takes MS milliseconds more, as a slow restore would
//
// Lines on stdin drive window operations from a thread of their own (not the event thread), each
// answered by "result <n> ok <value>" or "result <n> error <text>":
//   <n> visible|minimized|show|hide|unminimize|focus|destroy|monitor|handle <label>
//   <n> position <label> <x> <y>        <n> ignore_cursor <label> 0|1
//   <n> eval <label> <script>           <n> exit <code>
//
// A command call whose arguments hold "probe": "__CHANNEL__:<id>" also starts a sender on that
// channel: JSON "tick" and the bytes 1 2 3 in turn, every 100 ms, until a send fails ("channel
// <id> closed" in the log). The call then goes on to the program's command table.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "desktop/main_window.h"
#include "main/app.h"
#include "main/args.h"
#include "main/build_context.h"
#include "main/commands.h"
#include "platform/facilities.h"
#include "shell/gtk/gtk_backend.h"

namespace {

using namespace orvane;

std::mutex log_mutex;

template <class... A>
void log(const A&... parts) {
  std::lock_guard lock(log_mutex);
  (std::cout << ... << parts) << std::endl;
}

const char* kind_name(shell::WindowEventKind kind) {
  switch (kind) {
    case shell::WindowEventKind::resized: return "resized";
    case shell::WindowEventKind::close_requested: return "close_requested";
    case shell::WindowEventKind::moved: return "moved";
    case shell::WindowEventKind::focused: return "focused";
    case shell::WindowEventKind::destroyed: return "destroyed";
    case shell::WindowEventKind::scale_factor_changed: return "scale_factor_changed";
    default: return "other";
  }
}

const char* run_name(shell::RunEventKind kind) {
  switch (kind) {
    case shell::RunEventKind::ready: return "ready";
    case shell::RunEventKind::exit_requested: return "exit_requested";
    case shell::RunEventKind::exit: return "exit";
    default: return "other";
  }
}

struct Options {
  bool desktop = false;
  int slow_exit_ms = 0;
  std::string init_script;
  struct Extra {
    std::string label, url;
    bool overlay = false;
  };
  std::vector<Extra> windows;
};

void start_probe_channel(shell::App& app, const shell::PageRef& page, uint32_t id) {
  std::shared_ptr<shell::PageChannel> channel = app.channel(page, id);
  std::thread([channel] {
    static constexpr uint8_t bytes[] = {1, 2, 3};
    for (int i = 0;; ++i) {
      const bool sent = i % 2 == 0 ? channel->send_json("\"tick\"") : channel->send_bytes(bytes);
      if (!sent) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    log("channel ", channel->id(), " closed");
  }).detach();
}

template <class T>
std::string describe(const shell::Result<T>& r) {
  if (!r) return "error " + r.error();
  std::ostringstream out;
  if constexpr (std::is_same_v<T, bool>) {
    out << (*r ? "true" : "false");
  } else if constexpr (std::is_same_v<T, std::optional<shell::Monitor>>) {
    if (*r) out << (*r)->x << " " << (*r)->y << " " << (*r)->width << " " << (*r)->height << " " << (*r)->scale;
    else out << "none";
  } else {
    out << *r;
  }
  return "ok " + out.str();
}

std::string describe(const shell::Status& s) { return s ? "ok" : "error " + s.error(); }

std::string window_op(shell::App& app, const std::string& op, std::istringstream& in) {
  if (op == "exit") {
    int code = 0;
    in >> code;
    app.exit(code);
    return "ok";
  }
  std::string label;
  in >> label;
  // A window looked up once stays held, as system code holds one, so operations on it after its
  // destruction can be tried.
  static std::map<std::string, std::shared_ptr<shell::Window>> held;
  auto window = app.get_window(label);
  if (window) held[label] = window;
  else if (held.contains(label)) window = held[label];
  else return "error no window " + label;
  if (op == "visible") return describe(window->is_visible());
  if (op == "minimized") return describe(window->is_minimized());
  if (op == "show") return describe(window->show());
  if (op == "hide") return describe(window->hide());
  if (op == "unminimize") return describe(window->unminimize());
  if (op == "focus") return describe(window->set_focus());
  if (op == "destroy") return describe(window->destroy());
  if (op == "monitor") return describe(window->current_monitor());
  if (op == "handle") return describe(window->native_handle());
  if (op == "position") {
    int32_t x = 0, y = 0;
    in >> x >> y;
    return describe(window->set_position(x, y));
  }
  if (op == "ignore_cursor") {
    int ignore = 0;
    in >> ignore;
    return describe(window->set_ignore_cursor_events(ignore != 0));
  }
  if (op == "eval") {
    std::string script;
    std::getline(in >> std::ws, script);
    return describe(window->eval(script));
  }
  return "error unknown operation " + op;
}

void read_window_ops(shell::App& app) {
  std::thread([&app] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      std::string n, op;
      in >> n >> op;
      log("result ", n, " ", window_op(app, op, in));
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--desktop") {
      options.desktop = true;
    } else if (arg == "--slow-exit" && i + 1 < argc) {
      options.slow_exit_ms = std::stoi(argv[++i]);
    } else if (arg == "--init-script" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      std::stringstream text;
      text << in.rdbuf();
      options.init_script = text.str();
    } else if ((arg == "--window" || arg == "--overlay") && i + 1 < argc) {
      std::string spec = argv[++i];
      auto eq = spec.find('=');
      if (eq == std::string::npos) return 2;
      options.windows.push_back({spec.substr(0, eq), spec.substr(eq + 1), arg == "--overlay"});
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      return 2;
    }
  }

  auto built = build_context(embedded_assets());
  if (!built) {
    std::cerr << built.error() << "\n";
    return 101;
  }
  shell::Context context = std::move(*built);
  context.windows[0].create = false;

  shell::Hooks hooks;
  hooks.setup = [&options](shell::App& app) -> shell::Status {
    if (options.desktop)
      if (auto s = setup_desktop(app); !s) return s;
    for (const auto& [label, url, overlay] : options.windows) {
      shell::WindowBuilder builder;
      builder.config.label = label;
      builder.config.url = url;
      builder.config.title = "probe " + label;
      if (overlay) {
        auto& c = builder.config;
        c.width = 300, c.height = 400;
        c.decorations = false, c.transparent = true, c.always_on_top = true, c.skip_taskbar = true;
        c.shadow = false, c.resizable = false, c.focused = false, c.focusable = false;
      }
      if (!options.init_script.empty()) builder.init_scripts.push_back(options.init_script);
      builder.on_navigation = [label](const std::string& to) {
        const bool allowed = to.find("/blocked") == std::string::npos;
        log("navigation ", label, " ", to, allowed ? "" : " cancelled");
        return allowed;
      };
      builder.on_new_window = [label](const std::string& to) { log("new_window ", label, " ", to); };
      if (auto w = app.build_window(std::move(builder)); !w) return std::unexpected(w.error());
    }
    read_window_ops(app);
    return {};
  };
  hooks.window_event = [](shell::Window& window, const shell::WindowEvent& event) {
    log("window_event ", window.label(), " ", kind_name(event.kind));
    on_main_window_event(window, event);
  };
  hooks.command = [](shell::CommandRequest&& request) {
    if (const auto* json = std::get_if<nlohmann::json>(&request.payload)) {
      auto probe = json->is_object() ? json->find("probe") : json->end();
      if (json->is_object() && probe != json->end() && probe->is_string())
        if (auto id = parse_channel_id(probe->get<std::string>())) start_probe_channel(*request.app, request.page, *id);
    }
    return dispatch_command(std::move(request));
  };
  hooks.page_load = [](shell::App& app, shell::Window& window, const shell::PageRef& page,
                       const shell::PageLoadEvent& event) {
    log("page_load ", window.label(), " ", event.kind == shell::PageLoadEvent::Kind::started ? "started" : "finished",
        " document=", page.document, " ", event.url);
    on_page_load(app, window, page, event);
  };

  shell::GtkBackend backend(argc, argv);
  auto runtime = backend.build(std::move(hooks), std::move(context), platform::make_facilities());
  if (!runtime) {
    std::cerr << "Orvane Voice startup failed: " << runtime.error() << "\n";
    return 101;
  }
  return (*runtime)->run([&options](shell::App& app, const shell::RunEvent& event) {
    log("run_event ", run_name(event.kind), " ", event.exit_code);
    if (event.kind == shell::RunEventKind::exit_requested)
      std::this_thread::sleep_for(std::chrono::milliseconds(options.slow_exit_ms));
    on_run_event(app, event);
  });
}
