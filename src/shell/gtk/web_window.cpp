#include "shell/gtk/web_window.h"

#include <atomic>
#include <cmath>

#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/x11.h"

namespace orvane::shell::gtk {

namespace {

constexpr const char* gone_text = "the window has been destroyed";
constexpr const char* loop_ended_text = "the event loop has ended";

// Document numbers are unique in the process, so a page reference never matches a later window
// that reuses the label.
std::atomic<uint64_t> next_document{1};

WebWindow* self_of(gpointer p) { return static_cast<WebWindow*>(p); }

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

void add_top_frame_script(WebKitUserContentManager* content, std::string_view source, const char* world = nullptr) {
  const std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

GdkRGBA to_gdk(const Rgba& c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

int logical(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

WebWindow::WebWindow(WindowHost& host, std::shared_ptr<EventThread> loop, WindowBuilder builder)
    : host_(host),
      loop_(std::move(loop)),
      label_(builder.config.label),
      builder_(std::move(builder)) {}

std::shared_ptr<WebWindow> WebWindow::create(WindowHost& host, std::shared_ptr<EventThread> loop,
                                             WebKitWebContext* web_context, WindowBuilder builder) {
  std::shared_ptr<WebWindow> self(new WebWindow(host, std::move(loop), std::move(builder)));
  const WindowConfig& c = self->builder_.config;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, c.title.c_str());
  gtk_window_set_default_size(w, logical(c.width), logical(c.height));
  if (c.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = logical(c.min_size->first);
    geometry.min_height = logical(c.min_size->second);
    gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w, c.decorations);
  gtk_window_set_resizable(w, c.resizable);
  gtk_window_set_keep_above(w, c.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, c.skip_taskbar);
  gtk_window_set_accept_focus(w, c.focusable);
  gtk_window_set_focus_on_map(w, c.focused && c.focusable);
  // The shadow is the window manager's on X11; there is nothing for the client to switch.
  if (c.position) {
    gtk_window_move(w, logical(c.position->first), logical(c.position->second));
  } else if (c.center) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  }
  if (c.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  // Every request for a new window, with or without a user gesture, goes to the new-window hook,
  // which refuses it; WebKit's own blocker would drop some of them before the hook saw them.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
  if (c.background) {
    GdkRGBA rgba = to_gdk(*c.background);
    webkit_web_view_set_background_color(view, &rgba);
  } else if (c.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  add_top_frame_script(content, bridge_world_script(), bridge::world);
  add_top_frame_script(content, bridge_page_script());
  for (const auto& source : self->builder_.init_scripts) add_top_frame_script(content, source);

  WebWindow* raw = self.get();
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + bridge::handler).c_str(),
                   G_CALLBACK(on_message), raw);
  // Registered in the bridge's world only: page scripts and subframes cannot post to it.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge::handler, bridge::world);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), raw);
  if (c.drag_drop) g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), raw);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_factor), raw);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  self->window_ = window;
  self->view_ = view;
  self->content_ = content;
  return self;
}

void WebWindow::start() {
  if (!view_) return;
  webkit_web_view_load_uri(view_, page_address(builder_.config.url).c_str());
  if (!builder_.config.visible) return;
  if (builder_.config.focused && builder_.config.focusable)
    gtk_window_present(GTK_WINDOW(window_));
  else
    gtk_widget_show(window_);
}

template <class F>
auto WebWindow::on_loop(F op) -> decltype(op()) {
  using R = decltype(op());
  auto result = loop_->call([&]() -> R {
    if (!window_) return std::unexpected(std::string(gone_text));
    return op();
  });
  if (!result) return std::unexpected(std::string(loop_ended_text));
  return std::move(*result);
}

Result<bool> WebWindow::is_visible() {
  return on_loop([&]() -> Result<bool> { return gtk_widget_get_visible(window_) != FALSE; });
}

bool WebWindow::iconified() const {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk) return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return iconified_;
}

Result<bool> WebWindow::is_minimized() {
  // A restore asked for is the state the window is going to; the toolkit's own state changes only
  // once the window manager has answered.
  return on_loop([&]() -> Result<bool> { return !restoring_ && iconified(); });
}

Status WebWindow::show() {
  return on_loop([&]() -> Status {
    gtk_widget_show(window_);
    return {};
  });
}

Status WebWindow::hide() {
  return on_loop([&]() -> Status {
    restoring_ = false;
    gtk_widget_hide(window_);
    return {};
  });
}

Status WebWindow::unminimize() {
  return on_loop([&]() -> Status {
    if (iconified()) restoring_ = true;
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  });
}

Status WebWindow::minimize() {
  return on_loop([&]() -> Status {
    restoring_ = false;
    gtk_window_iconify(GTK_WINDOW(window_));
    return {};
  });
}

Status WebWindow::set_focus() {
  return on_loop([&]() -> Status {
    // Presenting deiconifies too.
    if (iconified()) restoring_ = true;
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  });
}

Status WebWindow::destroy() {
  return on_loop([&]() -> Status {
    gtk_widget_destroy(window_);
    return {};
  });
}

Status WebWindow::set_position(int32_t x, int32_t y) {
  return on_loop([&]() -> Status {
    const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
    gtk_window_move(GTK_WINDOW(window_), x / scale, y / scale);
    return {};
  });
}

Status WebWindow::set_ignore_cursor_events(bool ignore) {
  return on_loop([&]() -> Status {
    // An empty input shape lets every pointer event fall through to the windows below.
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(window_, empty);
      cairo_region_destroy(empty);
    } else {
      gtk_widget_input_shape_combine_region(window_, nullptr);
    }
    return {};
  });
}

Result<std::optional<Monitor>> WebWindow::current_monitor() {
  return on_loop([&]() -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
      monitor = gdk_display_get_monitor_at_window(display, gdk);
    } else {
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (!monitor) return std::optional<Monitor>{};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    return std::optional<Monitor>{Monitor{area.x * scale, area.y * scale, static_cast<uint32_t>(area.width * scale),
                                          static_cast<uint32_t>(area.height * scale), static_cast<double>(scale)}};
  });
}

Result<uint64_t> WebWindow::native_handle() {
  return on_loop([&]() -> Result<uint64_t> {
    gtk_widget_realize(window_);
    auto id = x11_window_id(gtk_widget_get_window(window_));
    if (!id) return std::unexpected(std::string("the window has no X11 window"));
    return *id;
  });
}

void WebWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

Status WebWindow::eval(const std::string& script) {
  // Until the page's first document commits, a script would run in the empty document that the
  // commit throws away: it waits, in order, for that commit.
  auto outcome = std::make_shared<Status>();
  const bool ran = loop_->run_deferred([&, outcome](EventThread::Done done) {
    if (!window_) {
      *outcome = std::unexpected(std::string(gone_text));
    } else if (top_.number() == 0) {
      waiting_scripts_.push_back({script, [outcome, done](Status s) {
                                    *outcome = std::move(s);
                                    done();
                                  }});
      return;
    } else {
      evaluate(script);
    }
    done();
  });
  if (!ran) return std::unexpected(std::string(loop_ended_text));
  return *outcome;
}

void WebWindow::end_waiting_scripts() {
  auto waiting = std::move(waiting_scripts_);
  waiting_scripts_.clear();
  for (auto& [script, finish] : waiting) {
    if (view_) {
      evaluate(script);
      finish({});
    } else {
      finish(std::unexpected(std::string(gone_text)));
    }
  }
}

template <class Send>
bool WebWindow::deliver_here(uint64_t document, Send send) {
  // What is sent names the document, so a document that replaces this one in the meantime drops
  // it.
  if (!view_ || document != top_.number() || top_.identity().empty()) return false;
  send(top_.identity());
  return true;
}

template <class Send>
bool WebWindow::deliver(uint64_t document, Send send) {
  return loop_->call([&] { return deliver_here(document, send); }).value_or(false);
}

void WebWindow::evaluate_in_bridge(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), bridge::world, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool WebWindow::send_channel_json(uint64_t document, uint32_t id, std::string_view json_text) {
  if (!nlohmann::json::accept(json_text)) return false;
  return deliver(document,
                 [&](const std::string& identity) { evaluate_in_bridge(channel_json_script(identity, id, json_text)); });
}

bool WebWindow::send_channel_bytes(uint64_t document, uint32_t id, std::span<const uint8_t> bytes,
                                   QueuedSends& sends) {
  // The document's state as the event thread last left it: a send to a document already known to
  // be gone fails at once.
  if (document == 0 || deliverable_.load() != document) return false;
  std::shared_ptr<GVariant> data(
      g_variant_ref_sink(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1)),
      g_variant_unref);
  return sends.send(*loop_, [self = shared_from_this(), document, id, data] {
    return self->deliver_here(document, [&](const std::string& identity) {
      if (self->raw_bytes_) {
        webkit_web_view_send_message_to_page(self->view_, channel_bytes_message(identity, id, data.get()), nullptr,
                                             nullptr, nullptr);
      } else {
        gsize size = 0;
        const auto* p = static_cast<const uint8_t*>(g_variant_get_fixed_array(data.get(), &size, 1));
        self->evaluate_in_bridge(channel_bytes_script(identity, id, {p, size}));
      }
    });
  });
}

void WebWindow::report(WindowEventKind kind) { host_.window_event(*this, WindowEvent{kind, {}}); }

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto self = self_of(p)->shared_from_this();
  auto prevented = std::make_shared<bool>(false);
  self->host_.window_event(*self, WindowEvent{WindowEventKind::close_requested, [prevented] { *prevented = true; }});
  // Not prevented: GTK destroys the window.
  return *prevented ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer p) {
  auto self = self_of(p)->shared_from_this();
  g_signal_handlers_disconnect_by_data(self->window_, p);
  g_signal_handlers_disconnect_by_data(self->view_, p);
  g_signal_handlers_disconnect_by_data(self->content_, p);
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->content_ = nullptr;
  self->deliverable_.store(0);
  self->end_waiting_scripts();
  self->host_.window_gone(*self);
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer p) {
  auto self = self_of(p)->shared_from_this();
  // The first configuration is the window's initial place and size, not a change.
  const bool first = !self->configured_;
  const bool resized = event->width != self->width_ || event->height != self->height_;
  const bool moved = event->x != self->x_ || event->y != self->y_;
  self->configured_ = true;
  self->x_ = event->x, self->y_ = event->y, self->width_ = event->width, self->height_ = event->height;
  if (!first) {
    if (resized) self->report(WindowEventKind::resized);
    if (moved && self->window_) self->report(WindowEventKind::moved);
  }
  return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer p) {
  auto self = self_of(p)->shared_from_this();
  // A restore ends once the window is on screen; on its way there it may first be mapped
  // minimised, as it was when it was hidden.
  if (!(event->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN))) self->restoring_ = false;
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    // Minimising and restoring count as resizes, as they do on Windows.
    self->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    self->report(WindowEventKind::resized);
  }
  return FALSE;
}

gboolean WebWindow::on_focus(GtkWidget*, GdkEventFocus*, gpointer p) {
  self_of(p)->shared_from_this()->report(WindowEventKind::focused);
  return FALSE;
}

void WebWindow::on_scale_factor(GObject*, GParamSpec*, gpointer p) {
  self_of(p)->shared_from_this()->report(WindowEventKind::scale_factor_changed);
}

void WebWindow::on_uri_changed(GObject* view, GParamSpec*, gpointer p) {
  self_of(p)->top_.address_changed(view_uri(WEBKIT_WEB_VIEW(view)));
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
  auto self = self_of(p)->shared_from_this();
  switch (event) {
    case WEBKIT_LOAD_COMMITTED: {
      // A new top-level document: channels of the previous one stop delivering from here on, and
      // its calls are refused.
      self->top_.committed(next_document.fetch_add(1), view_uri(view));
      self->deliverable_.store(0);
      self->load_committed_ = true;
      self->end_waiting_scripts();
      self->host_.page_load(*self, PageRef{self->label_, self->top_.number()},
                            PageLoadEvent{PageLoadEvent::Kind::started, view_uri(view)});
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      // Also comes after a load that failed before it committed; that one reports nothing.
      if (self->load_committed_) {
        self->load_committed_ = false;
        self->host_.page_load(*self, PageRef{self->label_, self->top_.number()},
                              PageLoadEvent{PageLoadEvent::Kind::finished, view_uri(view)});
      }
      break;
    default:
      break;
  }
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer p) {
  auto* self = self_of(p);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // WebKitGTK does not tell the frame a navigation targets, so subframe navigations reach the
    // hook too.
    if (!self->builder_.on_navigation) return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (self->builder_.on_navigation(request_uri(action))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (self->builder_.on_new_window) self->builder_.on_new_window(request_uri(action));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  auto* self = self_of(p);
  if (self->builder_.on_new_window) self->builder_.on_new_window(request_uri(action));
  return nullptr;  // never a new window
}

gboolean WebWindow::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer p) {
  // With the shell's drag-and-drop handling on, dropped files go to the shell, not to the page.
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool files = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (files) {
      gtk_drag_finish(context, FALSE, FALSE, time);
      self_of(p)->shared_from_this()->report(WindowEventKind::other);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean WebWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer p) {
  if (g_strcmp0(webkit_user_message_get_name(message), bridge::module_message) != 0) return FALSE;
  // Every web process loads the module from one folder, so once one has it, the view's later
  // processes have it too.
  self_of(p)->raw_bytes_ = true;
  return TRUE;
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer p) {
  auto self = self_of(p)->shared_from_this();
  std::optional<BridgeMessage> message;
  if (jsc_value_is_string(value)) {
    // With its length: a C string would end at a NUL and hide what follows it.
    GBytes* text = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(text, &size));
    message = parse_bridge_message(std::string_view(data ? data : "", size));
    g_bytes_unref(text);
  }
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, "rejected");
    return TRUE;
  }
  if (message->kind == BridgeMessage::Kind::hello) {
    if (self->top_.introduce(message->identity, message->url)) self->deliverable_.store(self->top_.number());
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    return TRUE;
  }
  // A call from a document that has been replaced, that never introduced itself, or that names
  // another address than its commit, is refused.
  std::optional<std::string> url = self->top_.caller_address(message->identity, message->url);
  auto pending = std::make_shared<PageReply>(self->loop_, reply, jsc_value_get_context(value));
  self->host_.page_call(*self, PageRef{self->label_, self->top_.number()}, url, std::move(*message),
                        std::move(pending));
  return TRUE;
}

}  // namespace orvane::shell::gtk
