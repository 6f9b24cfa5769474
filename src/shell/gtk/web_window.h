#pragma once
// One window of the shell: a GTK toplevel around a WebKit web view, with the page bridge, the
// window's hooks, its page-load tracking and its window events.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "shell/gtk/bridge.h"
#include "shell/gtk/event_thread.h"
#include "shell/gtk/page_reply.h"
#include "shell/gtk/queued_sends.h"
#include "shell/shell.h"

namespace orvane::shell::gtk {

class WebWindow;

// What a window reports to the application. Called on the event thread.
class WindowHost {
 public:
  virtual void window_event(WebWindow& window, const WindowEvent& event) = 0;
  virtual void page_load(WebWindow& window, const PageRef& page, const PageLoadEvent& event) = 0;
  // A call from the window's bridge, made by `page` and credited with its committed address
  // `page_url`; no address when the caller is not the committed top document, which is refused.
  virtual void page_call(WebWindow& window, const PageRef& page, const std::optional<std::string>& page_url,
                         BridgeMessage message, std::shared_ptr<PageReply> reply) = 0;
  // The window has been destroyed; it reports nothing more.
  virtual void window_gone(WebWindow& window) = 0;

 protected:
  ~WindowHost() = default;
};

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // Event thread. The window is built but neither loads nor shows until start().
  static std::shared_ptr<WebWindow> create(WindowHost& host, std::shared_ptr<EventThread> loop,
                                           WebKitWebContext* web_context, WindowBuilder builder);
  ~WebWindow() override = default;

  // Event thread: loads the page and shows the window as configured.
  void start();

  const std::string& label() const override { return label_; }
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status minimize() override;
  Status set_focus() override;
  Status destroy() override;
  Status set_position(int32_t x, int32_t y) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<uint64_t> native_handle() override;
  Status eval(const std::string& script) override;

  // Any thread: channel messages to the page of `document`; false once that document is gone.
  bool send_channel_json(uint64_t document, uint32_t id, std::string_view json_text);
  // Does not wait for the event thread: a delivery that fails there is reported by the next send
  // through `sends`.
  bool send_channel_bytes(uint64_t document, uint32_t id, std::span<const uint8_t> bytes, QueuedSends& sends);

 private:
  WebWindow(WindowHost& host, std::shared_ptr<EventThread> loop, WindowBuilder builder);

  // Runs `op` on the event thread against a live window.
  template <class F>
  auto on_loop(F op) -> decltype(op());
  template <class Send>
  bool deliver(uint64_t document, Send send);
  template <class Send>
  bool deliver_here(uint64_t document, Send send);
  void evaluate_in_bridge(const std::string& script);
  void evaluate(const std::string& script);
  // Runs the scripts that waited for the first document, or fails them once the window is gone.
  void end_waiting_scripts();
  void report(WindowEventKind kind);
  bool iconified() const;

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus*, gpointer self);
  static void on_scale_factor(GObject*, GParamSpec*, gpointer self);
  static void on_uri_changed(GObject* view, GParamSpec*, gpointer p);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);

  WindowHost& host_;
  std::shared_ptr<EventThread> loop_;
  const std::string label_;
  WindowBuilder builder_;

  // Event thread only. Null once the window is destroyed.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  TopDocument top_;         // the committed top-level document
  bool raw_bytes_ = false;  // the web process module runs for this view: channel bytes go to it
  // Any thread: the number of the document that channel messages can go to now (it has introduced
  // itself); 0 when there is none.
  std::atomic<uint64_t> deliverable_{0};
  bool load_committed_ = false;
  struct WaitingScript {
    std::string script;
    std::function<void(Status)> finish;
  };
  std::vector<WaitingScript> waiting_scripts_;  // evaluations made before the first document
  bool configured_ = false;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  bool iconified_ = false;
  bool restoring_ = false;  // unminimised, and not yet back on screen
};

}  // namespace orvane::shell::gtk
