#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/notify.h"

namespace orvane::fakes {

// Keeps every notification shown; `failure` makes show fail with that text.
struct FakeNotifier : platform::Notifier {
  std::expected<void, std::string> show(platform::Notification notification) override;

  std::vector<platform::Notification> shown;
  std::optional<std::string> failure;
};

}  // namespace orvane::fakes
