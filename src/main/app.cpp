#include "main/app.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "desktop/main_window.h"
#include "desktop/update/updater.h"
#include "duck/duck.h"
#include "loopback/capture.h"
#include "games/game_watch.h"
#include "main/build_context.h"
#include "main/commands.h"
#include "main/services.h"
#include "metrics/metrics.h"
#include "platform/installer.h"

namespace orvane {

namespace {

constexpr std::size_t config_stack_size = 8 * 1024 * 1024;

struct ConfigJob {
  AssetTable assets;
  std::optional<shell::Result<shell::Context>> result;
};

void* build_on_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  // Nothing may unwind through the thread's C entry: a failure is the build's error.
  try {
    job->result = build_context(job->assets);
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  }
  return nullptr;
}

// The configuration is built on its own thread with a large stack; the caller waits for it.
std::optional<shell::Result<shell::Context>> build_context_on_thread() {
  ConfigJob job{embedded_assets(), std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attr, config_stack_size);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace

int run_app(shell::Backend& backend, std::function<std::unique_ptr<platform::Facilities>()> make_facilities) {
  // The start-at-login manager (no launch arguments, named by the package name) and the other
  // facilities are assembled with the application.
  auto facilities = make_facilities();
  // The updater, with its settings from the configuration when a call makes it. The facilities
  // live as long as the process, so its installer start does too.
  if (facilities->installer) services().updater = make_updater(*facilities->installer);

  shell::Hooks hooks;
  hooks.setup = setup_desktop;
  hooks.window_event = on_main_window_event;
  hooks.command = dispatch_command;
  hooks.page_load = on_page_load;

  auto built = build_context_on_thread();
  if (!built) {
    std::fputs("Orvane Voice: the configuration thread could not be started\n", stderr);
    return 101;
  }
  if (!*built) {
    std::fprintf(stderr, "%s\n", built->error().c_str());
    return 101;
  }
  shell::Context context = std::move(**built);
  if (context.windows.empty()) {
    std::fputs("Orvane Voice: the configuration has no window\n", stderr);
    return 101;
  }
  context.windows[0].create = false;

  auto runtime = backend.build(std::move(hooks), std::move(context), std::move(facilities));
  if (!runtime) {
    std::fprintf(stderr, "Orvane Voice startup failed: %s\n", runtime.error().c_str());
    return 101;
  }
  // Detached workers may still touch the application while the process ends, so the runtime is
  // never torn down before the process is gone.
  static std::unique_ptr<shell::Runtime> running;
  running = std::move(*runtime);
  return running->run(on_run_event);
}

void on_page_load(shell::App& app, shell::Window& window, const shell::PageRef& page, const shell::PageLoadEvent& event) {
  if (window.label() != "main" || event.kind != shell::PageLoadEvent::Kind::started) return;
  (void)game_watch(app, nullptr);  // starts nothing, so it cannot fail
  stop_page_services(app, page);
}

void on_run_event(shell::App&, const shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::exit_requested && event.kind != shell::RunEventKind::exit) return;
  // The exit clean-up never vetoes the exit.
  stop_ducking();
  stop_metrics();
  stop_capture();
}

}  // namespace orvane
