#include "desktop/link_policy.h"

#include "desktop/video_links.h"
#include "platform/facilities.h"
#include "platform/launch.h"
#include "support/url.h"

namespace orvane {

namespace {

bool hand_over(platform::Launcher* launcher, const Url& url) {
  return launcher && open_youtube_externally(url, *launcher);
}

}  // namespace

bool on_navigation(platform::Launcher* launcher, const std::string& address) {
  auto url = Url::parse(address);
  // An address that does not parse is nothing we could hand over; the browser decides.
  if (!url) return true;
  // Embedded players stay in the window, whatever the scheme or host.
  if (url->path().starts_with("/embed/")) return true;
  return !hand_over(launcher, *url);
}

void on_new_window(platform::Launcher* launcher, const std::string& address) {
  // The shell refuses the window whatever happens here.
  if (auto url = Url::parse(address)) (void)hand_over(launcher, *url);
}

shell::WindowBuilder apply_link_policy(shell::App& app, shell::WindowBuilder builder) {
  // The facilities outlive every window, so the hooks can hold the launcher itself.
  platform::Launcher* launcher = app.facilities().launcher.get();
  builder.init_scripts.emplace_back(link_policy_script);
  builder.on_navigation = [launcher](const std::string& address) { return on_navigation(launcher, address); };
  builder.on_new_window = [launcher](const std::string& address) { on_new_window(launcher, address); };
  return builder;
}

}  // namespace orvane
