#include "shell/gtk/bridge.h"

#include <glib.h>

#include "support/json_text.h"

namespace orvane::shell::gtk {

using nlohmann::json;

namespace {

// Runs before any page script, so what it captures is the engine's own. Everything that runs later
// (a call, a reply, a channel message) uses only what was captured, so page scripts that replace
// globals or prototypes cannot change it; the element and the pending calls live in this closure.
constexpr std::string_view page_script = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, "ovShell")) return;
  const apply = Reflect.apply;
  const create = Object.create;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseOf = Promise;
  const StringOf = String;
  const CustomEventOf = CustomEvent;
  const isView = ArrayBuffer.isView;
  const bufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const createElement = Document.prototype.createElement;
  const typeOf = (value) => typeof value;

  const port = apply(createElement, document, ["ov-shell-port"]);
  const send = (type, detail) => {
    const init = create(null);
    init.detail = detail;
    apply(dispatch, port, [new CustomEventOf(type, init)]);
  };
  const isBuffer = (value) => {
    try {
      apply(bufferLength, value, []);
      return true;
    } catch (e) {
      return false;
    }
  };

  const pending = create(null);
  const channels = create(null);
  let nextCall = 1;
  let nextChannel = 1;
  let ready = false;  // the privileged half has the element

  function invoke(command, args) {
    const id = nextCall++;
    let detail;
    try {
      if (isBuffer(args) || isView(args)) {
        detail = [id, StringOf(command), "b", args];
      } else {
        // What JSON cannot write (undefined, a function) is sent as no arguments.
        const text = stringify(args);
        detail = [id, StringOf(command), "a", typeOf(text) === "string" ? text : "{}"];
      }
    } catch (e) {
      return new PromiseOf((resolve, reject) => reject(e));
    }
    if (!ready) return new PromiseOf((resolve, reject) => reject("no reply"));
    const promise = new PromiseOf((resolve, reject) => {
      pending[id] = [resolve, reject];
    });
    send("ovshell-call", detail);
    return promise;
  }

  apply(listen, port, ["ovshell-reply", (event) => {
    const detail = apply(detailOf, event, []);
    const call = pending[detail[0]];
    if (!call) return;
    delete pending[detail[0]];
    let reply;
    try {
      reply = parse(detail[1]);
    } catch (e) {
      reply = null;
    }
    if (!reply || typeOf(reply) !== "object") call[1]("no reply");
    else if (reply.ok === true) call[0](reply.v);
    else call[1](reply.v);
  }]);

  apply(listen, port, ["ovshell-message", (event) => {
    const detail = apply(detailOf, event, []);
    const channel = channels[detail[0]];
    if (!channel) return;
    const onmessage = channel.onmessage;
    if (typeOf(onmessage) !== "function") return;
    apply(onmessage, channel, [detail[1] === "b" ? detail[2] : parse(detail[2])]);
  }]);

  class Channel {
    constructor(onmessage) {
      const id = nextChannel++;
      this.id = id;
      this.onmessage = onmessage;
      channels[id] = this;
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
  }

  // The privileged half may already be listening, or starts listening after this and asks; once it
  // has the element, it says so on the element and nobody is introduced again.
  const introduce = () => apply(dispatch, document, [new MouseEvent("ovshell-page", { relatedTarget: port })]);
  document.addEventListener("ovshell-bridge", introduce);
  port.addEventListener("ovshell-ready", () => {
    ready = true;
    document.removeEventListener("ovshell-bridge", introduce);
  }, { once: true });
  introduce();

  Object.defineProperty(window, "ovShell", {
    value: Object.freeze({ invoke, Channel }),
    enumerable: true,
  });
})();
)JS";

// The privileged half. Nothing of the page's world is visible here: its globals and prototypes are
// this world's own. It takes the first element the page half hands over (before any page script
// runs) and never another, and credits every call to this document: its identity, chosen here
// when it starts, and its address as this world sees it.
constexpr std::string_view world_script = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ovShell;
  if (!handler || window.ovShellDeliver) return;
  const newIdentity = () => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  };
  let identity = newIdentity();
  let port = null;
  const head = (kind, extra) => JSON.stringify({ k: kind, d: identity, u: location.href, ...extra });
  const raw = typeof window.ovShellRawBytes === "boolean";
  const hello = () => handler.postMessage(head("hello", { r: raw })).catch(() => {});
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
  const send = (type, detail) => port.dispatchEvent(new CustomEvent(type, { detail }));
  const message = new CustomEvent("ovshell-message");

  const onCall = (event) => {
    const detail = event.detail;
    if (!Array.isArray(detail) || detail.length !== 4) return;
    const [id, command, kind, data] = detail;
    let body;
    if (kind === "b" && data instanceof ArrayBuffer) body = "b" + toBase64(new Uint8Array(data));
    else if (kind === "b" && ArrayBuffer.isView(data))
      body = "b" + toBase64(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    else if (kind === "a" && typeof data === "string") body = "a" + data;
    else return;
    const call = head("call", { c: String(command) }) + "\n" + body;
    handler.postMessage(call).then(
      (reply) => send("ovshell-reply", [id, typeof reply === "string" ? reply : null]),
      () => send("ovshell-reply", [id, null]));
  };

  const take = (event) => {
    const candidate = event.relatedTarget;
    if (port || !(candidate instanceof Element)) return;
    port = candidate;
    document.removeEventListener("ovshell-page", take, true);
    port.addEventListener("ovshell-call", onCall);
    port.dispatchEvent(new Event("ovshell-ready"));
  };
  document.addEventListener("ovshell-page", take, true);
  document.dispatchEvent(new Event("ovshell-bridge"));

  // A document restored from the back-forward cache is a new commit: it introduces itself anew,
  // and what was meant for it before is not delivered.
  window.addEventListener("pageshow", (event) => {
    if (!event.isTrusted || !event.persisted) return;
    identity = newIdentity();
    hello();
  });
  hello();

  Object.defineProperty(window, "ovShellDeliver", {
    value: (to, id, kind, data) => {
      if (to !== identity || !port) return;
      // "m": the whole message, made by the web process module in the page's world. One event
      // carries every such message, so a message leaves no event behind in either world.
      if (kind === "m") {
        message.initCustomEvent("ovshell-message", false, false, data);
        port.dispatchEvent(message);
      } else {
        send("ovshell-message", [id, kind, kind === "b" && typeof data === "string" ? fromBase64(data) : data]);
      }
    },
  });
})();
)JS";

std::string js_string(std::string_view text) { return json_text(text); }

std::string deliver_script(std::string_view identity, uint32_t id, char kind, std::string_view data) {
  return "ovShellDeliver(" + js_string(identity) + "," + std::to_string(id) + ",\"" + kind + "\"," +
         js_string(data) + ")";
}

}  // namespace

std::string_view bridge_page_script() { return page_script; }
std::string_view bridge_world_script() { return world_script; }

std::string channel_json_script(std::string_view identity, uint32_t id, std::string_view json_text) {
  return deliver_script(identity, id, 'j', json_text);
}

std::string channel_bytes_script(std::string_view identity, uint32_t id, std::span<const uint8_t> bytes) {
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string script = deliver_script(identity, id, 'b', text);
  g_free(text);
  return script;
}

WebKitUserMessage* channel_bytes_message(std::string_view identity, uint32_t id, GVariant* bytes) {
  const std::string text(identity);
  return webkit_user_message_new(channel_bytes_message_name, g_variant_new("(su@ay)", text.c_str(), id, bytes));
}

}  // namespace orvane::shell::gtk
