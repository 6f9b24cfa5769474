/*
 * Builds the JavaScript that sets up the page bridge and the calls that carry channel messages to
 * it. Each embedded script is called with one JSON object of protocol names, so the scripts and
 * the C++ side share one spelling. Channel messages become calls of the delivery function with the
 * identity, channel, kind and data; bytes can also travel as a WebKit user message.
 */
#include "shell/gtk/bridge.h"

#include <glib.h>

#include "support/json_text.h"

namespace orvane::generated {
// The arrays are declared without a bound, so each length comes from the size beside it.
extern const unsigned char bridge_page_js[];
extern const std::size_t bridge_page_js_size;
extern const unsigned char bridge_world_js[];
extern const std::size_t bridge_world_js_size;
}  // namespace orvane::generated

namespace orvane::shell::gtk {

using nlohmann::json;

namespace {

// What the two scripts take as their argument.
std::string protocol_names() {
  using bridge::PayloadKind;
  // A one-character string, because a bare char would enter the JSON as a number: 97 in place of
  // "a".
  auto kind = [](PayloadKind k) { return std::string(1, static_cast<char>(k)); };
  const json names = {
      {"pageGlobal", bridge::page_global},
      {"handler", bridge::handler},
      {"deliver", bridge::deliver_global},
      {"port", bridge::port_element},
      {"channelPrefix", bridge::channel_prefix},
      {"events",
       {{"page", bridge::event::page},
        {"bridge", bridge::event::bridge},
        {"ready", bridge::event::ready},
        {"call", bridge::event::call},
        {"reply", bridge::event::reply},
        {"message", bridge::event::message}}},
      {"keys",
       {{"kind", bridge::key::kind},
        {"identity", bridge::key::identity},
        {"url", bridge::key::url},
        {"command", bridge::key::command}}},
      {"messages", {{"hello", bridge::message_kind::hello}, {"call", bridge::message_kind::call}}},
      {"kinds",
       {{"arguments", kind(PayloadKind::arguments)},
        {"bytes", kind(PayloadKind::bytes)},
        {"json", kind(PayloadKind::json)},
        {"message", kind(PayloadKind::message)}}},
  };
  return json_text(names);
}

// Each script is a function of the names; this calls it.
std::string with_names(const unsigned char* script, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(script), size) + "(" + protocol_names() + ");\n";
}

// JSON text of a string serves as a JavaScript literal, quotes included, so a quote or backslash
// in the value cannot end it early.
std::string js_string(std::string_view text) { return json_text(text); }

// Identity x, channel 7 and the JSON text 5 give ovShellDeliver("x",7,"j","5"): the data is a
// string argument even when it holds JSON.
std::string deliver_script(std::string_view identity, uint32_t id, bridge::PayloadKind kind, std::string_view data) {
  return std::string(bridge::deliver_global) + "(" + js_string(identity) + "," + std::to_string(id) + ",\"" +
         static_cast<char>(kind) + "\"," + js_string(data) + ")";
}

}  // namespace

std::string_view bridge_page_script() {
  // Built on the first call and kept from then on, which keeps the returned view valid for later
  // use.
  static const std::string script = with_names(generated::bridge_page_js, generated::bridge_page_js_size);
  return script;
}
std::string_view bridge_world_script() {
  static const std::string script = with_names(generated::bridge_world_js, generated::bridge_world_js_size);
  return script;
}

std::string channel_json_script(std::string_view identity, uint32_t id, std::string_view json_text) {
  return deliver_script(identity, id, bridge::PayloadKind::json, json_text);
}

std::string channel_bytes_script(std::string_view identity, uint32_t id, std::span<const uint8_t> bytes) {
  // GLib allocates the base64 text, so it is freed once the script holds a copy.
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string script = deliver_script(identity, id, bridge::PayloadKind::bytes, text);
  g_free(text);
  return script;
}

WebKitUserMessage* channel_bytes_message(std::string_view identity, uint32_t id, GVariant* bytes) {
  // The "s" format needs a NUL-terminated string, which a view does not promise. "@ay" takes the
  // caller's variant as it is and consumes its reference if that is floating.
  const std::string text(identity);
  return webkit_user_message_new(bridge::bytes_message, g_variant_new("(su@ay)", text.c_str(), id, bytes));
}

}  // namespace orvane::shell::gtk
