#include "shell/gtk/bridge.h"

#include <glib.h>

#include <random>

#include "support/json_text.h"

namespace orvane::shell::gtk {

using nlohmann::json;

namespace {

// The bridge keeps its secret, its channel table and the message handler in a closure, so the page
// cannot reach them; it exposes `ovShell` and a delivery function that ignores callers without the
// secret.
constexpr std::string_view script_template = R"JS((() => {
  const token = "@TOKEN@";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ovShell;
  if (!handler || Object.prototype.hasOwnProperty.call(window, "ovShell")) return;
  const post = handler.postMessage.bind(handler);
  const channels = new Map();
  let nextChannel = 1;

  const toBase64 = (bytes) => {
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const fromBase64 = (text) => {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text).buffer;
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    return bytes.buffer;
  };

  function invoke(command, args) {
    let message;
    try {
      const call = { t: token, c: String(command) };
      if (args instanceof ArrayBuffer) {
        call.b = toBase64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        call.b = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        call.a = args === undefined ? {} : args;
      }
      message = JSON.stringify(call);
    } catch (e) {
      return Promise.reject(e);
    }
    return post(message).then((reply) => {
      if (typeof reply !== "string") throw "no reply";
      const r = JSON.parse(reply);
      if (r.ok) return r.v;
      throw r.v;
    });
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage;
      channels.set(this.id, this);
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
  }

  const deliver = (secret, id, kind, data) => {
    if (secret !== token) return;
    const channel = channels.get(id);
    if (!channel || typeof channel.onmessage !== "function") return;
    channel.onmessage(kind === "b" ? fromBase64(data) : JSON.parse(data));
  };

  Object.defineProperty(window, "__ovShellDeliver", { value: deliver });
  Object.defineProperty(window, "ovShell", {
    value: Object.freeze({ invoke, Channel }),
    enumerable: true,
  });
})();
)JS";

std::string js_string(std::string_view text) { return json_text(text); }

std::string deliver_script(std::string_view token, uint32_t id, char kind, std::string_view data) {
  return "window.__ovShellDeliver(" + js_string(token) + "," + std::to_string(id) + ",\"" + kind + "\"," +
         js_string(data) + ")";
}

}  // namespace

std::string make_bridge_token() {
  std::random_device device;
  std::string token;
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    uint32_t word = device();
    for (int j = 0; j < 8; ++j, word >>= 4) token += hex[word & 0xF];
  }
  return token;
}

std::string bridge_script(std::string_view token) {
  std::string script(script_template);
  script.replace(script.find("@TOKEN@"), 7, token);
  return script;
}

std::optional<PageMessage> parse_page_message(std::string_view text, std::string_view token) {
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  auto t = message.find("t");
  auto c = message.find("c");
  if (t == message.end() || !t->is_string() || t->get_ref<const std::string&>() != token) return std::nullopt;
  if (c == message.end() || !c->is_string()) return std::nullopt;
  PageMessage out;
  out.command = c->get<std::string>();
  if (auto b = message.find("b"); b != message.end()) {
    if (!b->is_string()) return std::nullopt;
    const auto& text64 = b->get_ref<const std::string&>();
    gsize length = 0;
    guchar* bytes = g_base64_decode(text64.c_str(), &length);
    out.payload = std::vector<uint8_t>(bytes, bytes + length);
    g_free(bytes);
  } else if (auto a = message.find("a"); a != message.end()) {
    out.payload = std::move(*a);
  } else {
    out.payload = json::object();
  }
  return out;
}

std::optional<std::string> reply_message(const Reply& reply) {
  if (!json::accept(reply.json)) return std::nullopt;
  return std::string(reply.ok ? "{\"ok\":true,\"v\":" : "{\"ok\":false,\"v\":") + reply.json + "}";
}

std::string channel_json_script(std::string_view token, uint32_t id, std::string_view json_text) {
  return deliver_script(token, id, 'j', json_text);
}

std::string channel_bytes_script(std::string_view token, uint32_t id, std::span<const uint8_t> bytes) {
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string script = deliver_script(token, id, 'b', text);
  g_free(text);
  return script;
}

}  // namespace orvane::shell::gtk
