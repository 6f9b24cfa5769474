/*
 * Shows desktop notifications through libnotify and runs a callback when one is clicked. Each call
 * builds a notification, attaches the callback to it and sends it to the server. After a
 * successful show the object outlives the call, and the signals that arrive later run the callback
 * and drop the reference.
 */
#include <libnotify/notify.h>

#include <cstring>

#include "platform/notify.h"

namespace orvane::platform {
namespace {

using Activation = std::function<void(const std::optional<std::string>&)>;

// Looks for "body-markup" among the server's capabilities; an empty list gives false. The list and
// its strings belong to the caller, so both are freed.
bool server_renders_markup() {
  bool markup = false;
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c; c = c->next)
    if (std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

void on_default_action(NotifyNotification*, char*, gpointer data) {
  auto& activated = *static_cast<Activation*>(data);
  // An action brings no arguments of its own, hence nullopt; an empty callback is skipped.
  if (activated) activated(std::nullopt);
}

void on_closed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

std::string io_error(const char* what) { return std::string("IO error: ") + what; }

// Shows through the desktop's notification server. The click action needs the GLib main loop,
// which the shell runs on the event thread.
class LibnotifyNotifier final : public Notifier {
 public:
  std::expected<void, std::string> show(Notification n) override {
    // The library is initialised once per process with the first notification's app id, so the
    // name is set again on each notification below.
    if (!notify_is_initted() && !notify_init(n.app_id.c_str()))
      return std::unexpected(io_error("the notification library could not be initialised"));

    // A server that reads markup would otherwise take tags in the body for formatting.
    std::string body = n.body;
    if (server_renders_markup()) {
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }

    NotifyNotification* notification = notify_notification_new(n.title.c_str(), body.c_str(), nullptr);
    notify_notification_set_app_name(notification, n.app_id.c_str());
    notify_notification_set_hint(notification, "desktop-entry", g_variant_new_string(n.app_id.c_str()));
    notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
    // "default" is the action key for a click on the notification itself. The callback moves to
    // the heap because the click comes after this method returns; the notification owns it and
    // frees it through the lambda.
    notify_notification_add_action(notification, "default", n.title.c_str(), on_default_action,
                                   new Activation(std::move(n.on_activated)),
                                   [](gpointer data) { delete static_cast<Activation*>(data); });

    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
      std::string text = io_error(error ? error->message : "the notification could not be shown");
      if (error) g_error_free(error);
      // The closed handler is not connected yet, so the reference has to be dropped here.
      g_object_unref(notification);
      return std::unexpected(text);
    }
    // Our reference lives until the server reports the notification closed.
    g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);
    return {};
  }
};

}  // namespace

std::unique_ptr<Notifier> make_notifier() { return std::make_unique<LibnotifyNotifier>(); }

}  // namespace orvane::platform
