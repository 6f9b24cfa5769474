#include <gtest/gtest.h>

#include "platform/notify.h"

namespace orvane::platform {
namespace {

// Wine has no notification platform: the toast is built as far as the system allows, and the
// failure comes back as the page's text instead of a crash.
TEST(Toast, ShowsOrAnswersAWindowsError) {
  auto notifier = make_notifier();
  Notification n{"com.brellix.voice", "Orvane Voice", "<b>Аня</b> & \"co\"", [](const auto&) {}};
  auto shown = notifier->show(n);
  if (!shown) {
    EXPECT_TRUE(shown.error().starts_with("Windows API error: ")) << shown.error();
    EXPECT_GT(shown.error().size(), std::string("Windows API error: ").size());
  }
}

}  // namespace
}  // namespace orvane::platform
