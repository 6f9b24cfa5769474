#pragma once
// The page bridge's two scripts, injected into the top frame of every page at document start, and
// the scripts that carry channel messages to it.
//
// The privileged half runs in a script world of the shell's own: only it can post to the message
// handler, which is registered in that world alone, so neither page scripts nor subframes reach
// the handler. The page half gives the page `window.ovShell`; the two halves talk through events
// on a detached element that they exchange before any page script runs.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/bridge_message.h"
#include "shell/bridge_protocol.h"

namespace orvane::shell::gtk {

// For the page's own world.
std::string_view bridge_page_script();
// For the world `bridge::world`, whose message handler is `bridge::handler`.
std::string_view bridge_world_script();

// Scripts, evaluated in `bridge::world`, that hand one channel message to channel `id` of the
// document whose identity is `identity`; another document drops them.
std::string channel_json_script(std::string_view identity, uint32_t id, std::string_view json_text);
std::string channel_bytes_script(std::string_view identity, uint32_t id, std::span<const uint8_t> bytes);

// The same for bytes, as a user message to the web process module (webext/bridge_ext.cpp), for a
// web view whose pages the module runs for; `bytes` is a GVariant of type "ay". Floating.
WebKitUserMessage* channel_bytes_message(std::string_view identity, uint32_t id, GVariant* bytes);

}  // namespace orvane::shell::gtk
