#pragma once
// The page bridge: the script injected into the top frame of every page, the messages it posts and
// the scripts that carry replies and channel messages back to it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace orvane::shell::gtk {

// Name of the script message handler the bridge posts to.
inline constexpr const char* bridge_handler = "ovShell";

// A random secret of one web view, embedded in its bridge script. Subframes cannot read the top
// frame's script, so a message without it does not come from the top frame's bridge.
std::string make_bridge_token();

std::string bridge_script(std::string_view token);

struct PageMessage {
  std::string command;
  Payload payload;
};

// The command call in a message posted to the handler; none when the message is malformed or does
// not carry `token`.
std::optional<PageMessage> parse_page_message(std::string_view text, std::string_view token);

// What the bridge's promise receives for a reply; none when the reply's JSON text is malformed.
std::optional<std::string> reply_message(const Reply& reply);

// Scripts that hand one channel message to the page's channel `id`.
std::string channel_json_script(std::string_view token, uint32_t id, std::string_view json_text);
std::string channel_bytes_script(std::string_view token, uint32_t id, std::span<const uint8_t> bytes);

}  // namespace orvane::shell::gtk
