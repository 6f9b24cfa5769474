/*
 * Records each notification it accepts; while a failure is set, nothing is recorded.
 */
#include "fakes/fake_notify.h"

namespace orvane::fakes {

std::expected<void, std::string> FakeNotifier::show(platform::Notification notification) {
  if (failure) return std::unexpected(*failure);
  shown.push_back(std::move(notification));
  return {};
}

}  // namespace orvane::fakes
