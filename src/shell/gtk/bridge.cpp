#include "shell/gtk/bridge.h"

#include <glib.h>

#include "support/json_text.h"

namespace orvane::generated {
extern const unsigned char bridge_page_js[];
extern const std::size_t bridge_page_js_size;
extern const unsigned char bridge_world_js[];
extern const std::size_t bridge_world_js_size;
}  // namespace orvane::generated

namespace orvane::shell::gtk {

using nlohmann::json;

namespace {

std::string js_string(std::string_view text) { return json_text(text); }

std::string deliver_script(std::string_view identity, uint32_t id, char kind, std::string_view data) {
  return "ovShellDeliver(" + js_string(identity) + "," + std::to_string(id) + ",\"" + kind + "\"," +
         js_string(data) + ")";
}

}  // namespace

std::string_view bridge_page_script() {
  return {reinterpret_cast<const char*>(generated::bridge_page_js), generated::bridge_page_js_size};
}
std::string_view bridge_world_script() {
  return {reinterpret_cast<const char*>(generated::bridge_world_js), generated::bridge_world_js_size};
}

std::string channel_json_script(std::string_view identity, uint32_t id, std::string_view json_text) {
  return deliver_script(identity, id, 'j', json_text);
}

std::string channel_bytes_script(std::string_view identity, uint32_t id, std::span<const uint8_t> bytes) {
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string script = deliver_script(identity, id, 'b', text);
  g_free(text);
  return script;
}

WebKitUserMessage* channel_bytes_message(std::string_view identity, uint32_t id, std::span<const uint8_t> bytes) {
  const std::string text(identity);
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
  return webkit_user_message_new(channel_bytes_message_name, g_variant_new("(su@ay)", text.c_str(), id, data));
}

}  // namespace orvane::shell::gtk
