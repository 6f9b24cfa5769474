/*
 * Keeps one window per conversation, recognised by a label made from the space, channel and thread
 * numbers. A call looks that label up first and brings a found window forward. Otherwise it parses
 * the conversation's address, fills in the window settings, adds the link policy and asks the
 * shell to build the window.
 */
#include "desktop/chat_window.h"

#include "desktop/link_policy.h"
#include "support/url.h"

namespace orvane {

namespace {

shell::Status runtime_error(const shell::Status& status) {
  if (status) return status;
  return std::unexpected("runtime error: " + status.error());
}

}  // namespace

// The dashes keep the numbers apart: 1, 12, 3 gives "chat-1-12-3", while 11, 2, 3 gives
// "chat-11-2-3".
std::string chat_window_label(uint32_t space, uint32_t channel, uint32_t thread) {
  return "chat-" + std::to_string(space) + "-" + std::to_string(channel) + "-" + std::to_string(thread);
}

std::string chat_window_address(std::string_view web_origin, uint32_t space, uint32_t channel, uint32_t thread) {
  return std::string(web_origin) + "/#chat/" + std::to_string(space) + "/" + std::to_string(channel) + "/" +
         std::to_string(thread);
}

shell::Status chat_window(shell::App& app, uint32_t space, uint32_t channel, uint32_t thread) {
  const std::string label = chat_window_label(space, channel, thread);

  // Look-up and build are not one step: an overlapping call for the same conversation finds no
  // window either, and the shell refuses its build because the label is taken.
  if (auto existing = app.get_window(label)) {
    // A failure here returns before focus is tried, with the "runtime error: " prefix that build
    // errors below do not get.
    if (auto s = runtime_error(existing->unminimize()); !s) return s;
    return runtime_error(existing->set_focus());
  }

  auto url = Url::parse(chat_window_address(app.context().web_origin, space, channel, thread));
  if (!url) return std::unexpected("url");

  shell::WindowBuilder builder;
  builder.config = shell::WindowConfig{};
  builder.config.label = label;
  builder.config.url = url->href();
  builder = apply_link_policy(app, std::move(builder));
  builder.config.title = "Orvane Voice · Чат";
  builder.config.width = 780;
  builder.config.height = 760;
  builder.config.min_size = std::pair{365.0, 460.0};
  builder.config.drag_drop = false;
  if (auto built = app.build_window(std::move(builder)); !built) return std::unexpected(built.error());
  return {};
}

}  // namespace orvane
