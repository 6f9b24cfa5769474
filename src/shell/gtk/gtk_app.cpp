/*
 * Runs the program on one GTK thread and takes it down in a fixed order. run() enters the GLib
 * loop, where the posted start() opens the configured windows, runs the setup hook and raises
 * `ready`. exit() and the exit signals meet in end_loop(), which stops the loop so that run() can
 * raise `exit` and call tear_down(). Other threads reach the tray and new windows through the
 * EventThread, while `windows_` has its own mutex so that lookups need no turn of the loop. Page
 * calls pass the access check before the command hook sees them.
 */
#include "shell/gtk/gtk_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "shell/gtk/page_channel.h"

namespace orvane::shell::gtk {

namespace {

// Threads that stay, and the most that run at once (a slow update check holds one for up to 45 s).
constexpr unsigned pool_threads = 4;
constexpr unsigned pool_threads_most = 64;
constexpr auto pool_linger = std::chrono::seconds(10);

bool valid_label(const std::string& label) {
  if (label.empty()) return false;
  // Reading each character as unsigned char keeps bytes above 127 from reaching isalnum() as
  // negative numbers, which it does not accept. `main-1` passes, `a b` does not.
  for (unsigned char c : label)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

void set_default_icon(const std::optional<Icon>& icon) {
  // The buffer must hold exactly four bytes per pixel, because the row length below is taken as
  // width * 4: a 32 x 32 icon needs 4096 bytes in rows of 128. Anything else leaves the default
  // icon as it was.
  if (!icon || icon->width == 0 || icon->height == 0 ||
      icon->rgba.size() != std::size_t{icon->width} * icon->height * 4)
    return;
  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

constexpr int exit_signals[] = {SIGTERM, SIGINT, SIGHUP};

// Once the exit has begun, a further signal ends the process at once, even while the clean-up
// blocks the loop.
void default_exit_signals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : exit_signals) sigaction(signal, &action, nullptr);
}

}  // namespace

GtkApp::GtkApp(Hooks hooks, Context context, std::unique_ptr<platform::Facilities> facilities)
    : hooks_(std::move(hooks)),
      context_(std::move(context)),
      facilities_(std::move(facilities)),
      loop_(EventThread::create()),
      pool_(pool_threads, pool_threads_most, pool_linger) {}

Result<std::unique_ptr<GtkApp>> GtkApp::create(Hooks hooks, Context context,
                                               std::unique_ptr<platform::Facilities> facilities) {
  std::unique_ptr<GtkApp> app(new GtkApp(std::move(hooks), std::move(context), std::move(facilities)));
  // Filled here and not in the constructor, so that a failure can be returned. `app` is then
  // destroyed, and its destructor tears down an app without windows or tray.
  auto web = WebContext::create(app->context_);
  if (!web) return std::unexpected(web.error());
  app->web_ = std::move(*web);
  set_default_icon(app->context_.default_icon);
  return app;
}

GtkApp::~GtkApp() {
  // run() has torn everything down before it returns; this covers an app whose creation failed or
  // that was never run.
  if (!loop_->is_shut_down()) tear_down();
  if (main_loop_) g_main_loop_unref(main_loop_);
}

std::shared_ptr<Window> GtkApp::get_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<WebWindow>> GtkApp::open_window(WindowBuilder builder) {
  const std::string label = builder.config.label;
  if (!valid_label(label)) return std::unexpected("invalid window label `" + label + "`");
  {
    std::lock_guard lock(windows_mutex_);
    if (windows_.contains(label)) return std::unexpected("a window with the label `" + label + "` already exists");
  }
  // The lock is not held while the window is created. Windows are added on the event thread only,
  // so no other thread can take the label in the meantime.
  auto window = WebWindow::create(*this, loop_, web_->get(), std::move(builder));
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(label, window);
  }
  // The window is in the map before it starts, so code that runs during the start can already find
  // it by label.
  window->start();
  return window;
}

Result<std::shared_ptr<Window>> GtkApp::build_window(WindowBuilder builder) {
  auto built = loop_->call([&]() -> Result<std::shared_ptr<Window>> {
    // On the event thread call() runs its function directly, even after the shutdown, so that case
    // is refused here. For other threads call() returns nothing, and the check below answers.
    if (loop_->is_shut_down()) return std::unexpected(std::string("the event loop has ended"));
    auto window = open_window(std::move(builder));
    if (!window) return std::unexpected(window.error());
    return std::shared_ptr<Window>(*window);
  });
  if (!built) return std::unexpected(std::string("the event loop has ended"));
  return *built;
}

Status GtkApp::create_menu_item(const MenuItem& item) {
  if (item.id.empty()) return std::unexpected(std::string("a menu item needs an id"));
  std::lock_guard lock(menu_mutex_);
  menu_items_.push_back(item);
  return {};
}

Status GtkApp::create_tray(TraySettings settings) {
  auto made = loop_->call([&]() -> Status {
    if (tray_) return std::unexpected(std::string("the tray icon already exists"));
    auto tray = Tray::create(*this, context_.identifier, std::move(settings));
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
  });
  if (!made) return std::unexpected(std::string("the event loop has ended"));
  return *made;
}

bool GtkApp::tray_reachable() {
  return loop_->call([&] { return tray_ && tray_->reachable(); }).value_or(false);
}

Result<std::filesystem::path> GtkApp::app_config_dir() {
  // XDG: a relative XDG_CONFIG_HOME is to be ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / context_.identifier;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".config" / context_.identifier;
  return std::unexpected(std::string("unknown path"));
}

void GtkApp::exit(int code) {
  // Posted even when called on the event thread, so the caller returns before the loop is told to
  // end.
  loop_->post([this, code] { end_loop(code); });
}

void GtkApp::spawn(std::function<void()> task) { pool_.spawn(std::move(task)); }

std::unique_ptr<PageChannel> GtkApp::channel(const PageRef& page, uint32_t id) {
  std::weak_ptr<WebWindow> window;
  {
    std::lock_guard lock(windows_mutex_);
    // A label without a window leaves the pointer empty, and sends on the channel then return
    // false.
    if (auto it = windows_.find(page.label); it != windows_.end()) window = it->second;
  }
  return std::make_unique<WebPageChannel>(std::move(window), page.document, id);
}

int GtkApp::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  main_loop_ = g_main_loop_new(nullptr, FALSE);
  // Logout, a service manager or kill: the same exit as the tray's "quit", clean-up included.
  for (int signal : exit_signals)
    g_unix_signal_add(
        signal,
        [](gpointer self) -> gboolean {
          static_cast<GtkApp*>(self)->end_loop(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  // Posted, since quitting a GLib loop that is not running yet has no effect: a failing start()
  // must find it running.
  loop_->post([this] { start(); });
  g_main_loop_run(main_loop_);
  if (setup_failed_) {
    tear_down();
    return 101;
  }
  // Raised before the tear-down, so the handler still finds the pool, the tray and the open
  // windows.
  raise(RunEventKind::exit, exit_code_);
  tear_down();
  return exit_code_;
}

void GtkApp::start() {
  for (const auto& config : context_.windows) {
    if (!config.create) continue;
    if (auto w = open_window(WindowBuilder{config, {}, {}, {}}); !w) {
      std::fprintf(stderr, "Orvane Voice: %s\n", w.error().c_str());
      setup_failed_ = true;
      g_main_loop_quit(main_loop_);
      return;
    }
  }
  // The configured windows are open by now, so the hook can look them up by label.
  if (hooks_.setup) {
    if (auto s = hooks_.setup(*this); !s) {
      std::fprintf(stderr, "Orvane Voice: %s\n", s.error().c_str());
      setup_failed_ = true;
      g_main_loop_quit(main_loop_);
      return;
    }
  }
  raise(RunEventKind::ready, 0);
}

void GtkApp::end_loop(int code) {
  // The first exit wins: after exit(0), a later exit(3) neither changes the code nor raises a
  // second event. After a failed setup the loop is already ending, with run()'s own return value.
  if (exiting_ || setup_failed_) return;
  exiting_ = true;
  exit_code_ = code;
  default_exit_signals();
  raise(RunEventKind::exit_requested, code);
  g_main_loop_quit(main_loop_);
}

void GtkApp::raise(RunEventKind kind, int code) {
  if (on_run_event_) on_run_event_(*this, RunEvent{kind, code});
}

void GtkApp::tear_down() {
  // From here on the window and page hooks stay silent, so destroying the windows below calls none
  // of them.
  hooks_live_ = false;
  // Callers on other threads stop waiting for the loop before the pool is joined: a pool task may
  // be one of them.
  loop_->shut_down();
  pool_.join();
  std::map<std::string, std::shared_ptr<WebWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    // The walk below uses a copy and holds no lock. window_gone() takes the same mutex and erases
    // from `windows_`, so a window reporting its end during destroy() would otherwise deadlock or
    // break the iteration.
    windows = windows_;
  }
  for (auto& [label, window] : windows) (void)window->destroy();
  // The process ends right after: replies still queued on the session bus (the tray menu's answer
  // to the click on "quit" among them) are sent first. The tray's connection is the shared one.
  if (tray_) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }
  tray_.reset();
  // Lets GTK and WebKit finish what the destruction started.
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

void GtkApp::window_event(WebWindow& window, const WindowEvent& event) {
  if (hooks_live_ && hooks_.window_event) hooks_.window_event(window, event);
}

void GtkApp::page_load(WebWindow& window, const PageRef& page, const PageLoadEvent& event) {
  if (hooks_live_ && hooks_.page_load) hooks_.page_load(*this, window, page, event);
}

void GtkApp::page_call(WebWindow&, const PageRef& page, const std::optional<std::string>& page_url,
                       BridgeMessage message, std::shared_ptr<PageReply> reply) {
  // The reply is let go unsent, and the page's call then ends with undefined.
  if (!hooks_live_) return;
  // A caller that is not the committed top document matches no grant: the address is left empty.
  if (auto allowed = context_.access.check(message.command, page.label, page_url.value_or("")); !allowed) {
    reply->send(Reply::error(allowed.error()));
    return;
  }
  const std::string name = message.command;
  CommandRequest request{name, std::move(message.payload), page, this,
                         [reply](Reply r) { reply->send(std::move(r)); }};
  const bool handled = hooks_.command && hooks_.command(std::move(request));
  // Should the hook have replied and still returned false, PageReply ignores this second reply.
  if (!handled) reply->send(Reply::error(not_found_text(name)));
}

void GtkApp::window_gone(WebWindow& window) {
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(window.label());
    // The pointer is compared too, so a window never removes another one that now holds the same
    // label.
    if (it != windows_.end() && it->second.get() == &window) windows_.erase(it);
  }
  // Called after the lock is released, so the hook may use get_window().
  window_event(window, WindowEvent{WindowEventKind::destroyed, {}});
}

}  // namespace orvane::shell::gtk
