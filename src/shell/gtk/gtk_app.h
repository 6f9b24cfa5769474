/*
 * Declares the application object that owns the windows, the tray, the worker pool and the event
 * loop for the whole run. The tray takes it as App, the backend hands it out as Runtime, and
 * windows report to it through WindowHost, which is inherited privately so that outside code
 * cannot convert to it. An app comes from create(), is run once with run(), and is torn down at
 * the end of run() or, failing that, by the destructor.
 */
#pragma once
// The application and its event loop: windows by label, the tray, the worker pool, run events.
#include <map>
#include <mutex>

#include "platform/facilities.h"
#include "shell/gtk/event_thread.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/web_context.h"
#include "shell/gtk/web_window.h"
#include "shell/gtk/worker_pool.h"

typedef struct _GMainLoop GMainLoop;

namespace orvane::shell::gtk {

class GtkApp final : public App, public Runtime, private WindowHost {
 public:
  // On the thread that becomes the event thread, after GTK is initialised.
  static Result<std::unique_ptr<GtkApp>> create(Hooks hooks, Context context,
                                                std::unique_ptr<platform::Facilities> facilities);
  ~GtkApp() override;

  const Context& context() const override { return context_; }
  platform::Facilities& facilities() override { return *facilities_; }
  std::shared_ptr<Window> get_window(const std::string& label) override;
  Result<std::shared_ptr<Window>> build_window(WindowBuilder builder) override;
  Status create_menu_item(const MenuItem& item) override;
  Status create_tray(TraySettings settings) override;
  bool tray_reachable() override;
  Result<std::filesystem::path> app_config_dir() override;
  void exit(int code) override;
  void spawn(std::function<void()> task) override;
  std::unique_ptr<PageChannel> channel(const PageRef& page, uint32_t id) override;

  int run(RunEventHandler on_run_event) override;

 private:
  GtkApp(Hooks hooks, Context context, std::unique_ptr<platform::Facilities> facilities);

  void window_event(WebWindow& window, const WindowEvent& event) override;
  void page_load(WebWindow& window, const PageRef& page, const PageLoadEvent& event) override;
  void page_call(WebWindow& window, const PageRef& page, const std::optional<std::string>& page_url,
                 BridgeMessage message, std::shared_ptr<PageReply> reply) override;
  void window_gone(WebWindow& window) override;

  // Event thread.
  Result<std::shared_ptr<WebWindow>> open_window(WindowBuilder builder);
  void start();
  void end_loop(int code);
  void raise(RunEventKind kind, int code);
  void tear_down();

  Hooks hooks_;
  Context context_;
  std::unique_ptr<platform::Facilities> facilities_;
  std::shared_ptr<EventThread> loop_;
  // Empty until create() fills it. Declared before `windows_`, so it is destroyed after that map.
  std::unique_ptr<WebContext> web_;
  WorkerPool pool_;

  // Guards `windows_` alone, and is not held while a window or a hook is called, so either may
  // look up windows.
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WebWindow>> windows_;
  std::mutex menu_mutex_;
  std::vector<MenuItem> menu_items_;

  // Event thread only.
  std::unique_ptr<Tray> tray_;
  GMainLoop* main_loop_ = nullptr;
  RunEventHandler on_run_event_;
  // Cleared at the start of tear_down(). Run events do not depend on it.
  bool hooks_live_ = true;
  bool exiting_ = false;
  // Set by start(); run() then returns 101, and end_loop() does nothing.
  bool setup_failed_ = false;
  int exit_code_ = 0;
};

}  // namespace orvane::shell::gtk
