#pragma once
// Desktop notifications (toasts on Windows) with a click action.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane::platform {

struct Notification {
  std::string app_id;
  std::string title;
  std::string body;
  // Runs when the user clicks the notification, on whatever thread the system delivers it; it
  // receives the activation arguments, if the system gives any.
  std::function<void(const std::optional<std::string>& arguments)> on_activated;
};

struct Notifier {
  virtual ~Notifier() = default;
  // Shows a silent notification. The error is the text the page receives ("Windows API error: ...",
  // "IO error: ...").
  virtual std::expected<void, std::string> show(Notification notification) = 0;
};

std::unique_ptr<Notifier> make_notifier();

}  // namespace orvane::platform
