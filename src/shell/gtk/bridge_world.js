// The privileged half of the bridge, in the shell's own script world of the top frame.
// Nothing of the page's world is visible here: its globals and prototypes are this world's own. It
// takes the first element the page half hands over (before any page script runs) and never
// another, and credits every call to this document: its identity, chosen here when it starts, and
// its address as this world sees it. The shell calls it with the protocol's names.
((names) => {
  const { events, keys, kinds, messages } = names;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[names.handler];
  if (!handler || window[names.deliver]) return;
  const newIdentity = () => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  };
  let identity = newIdentity();
  let port = null;
  const head = (kind, extra) =>
    JSON.stringify({ [keys.kind]: kind, [keys.identity]: identity, [keys.url]: location.href, ...extra });
  const hello = () => handler.postMessage(head(messages.hello)).catch(() => {});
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
  const message = new CustomEvent(events.message);

  const onCall = (event) => {
    const detail = event.detail;
    if (!Array.isArray(detail) || detail.length !== 4) return;
    const [id, command, kind, data] = detail;
    let body;
    if (kind === kinds.bytes && data instanceof ArrayBuffer) body = kinds.bytes + toBase64(new Uint8Array(data));
    else if (kind === kinds.bytes && ArrayBuffer.isView(data))
      body = kinds.bytes + toBase64(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    else if (kind === kinds.arguments && typeof data === "string") body = kinds.arguments + data;
    else return;
    const call = head(messages.call, { [keys.command]: String(command) }) + "\n" + body;
    handler.postMessage(call).then(
      (reply) => send(events.reply, [id, typeof reply === "string" ? reply : null]),
      () => send(events.reply, [id, null]));
  };

  const take = (event) => {
    const candidate = event.relatedTarget;
    if (port || !(candidate instanceof Element)) return;
    port = candidate;
    document.removeEventListener(events.page, take, true);
    port.addEventListener(events.call, onCall);
    port.dispatchEvent(new Event(events.ready));
  };
  document.addEventListener(events.page, take, true);
  document.dispatchEvent(new Event(events.bridge));

  // A document restored from the back-forward cache is a new commit: it introduces itself anew,
  // and what was meant for it before is not delivered.
  window.addEventListener("pageshow", (event) => {
    if (!event.isTrusted || !event.persisted) return;
    identity = newIdentity();
    hello();
  });
  hello();

  Object.defineProperty(window, names.deliver, {
    value: (to, id, kind, data) => {
      if (to !== identity || !port) return;
      // The whole message, made by the web process module in the page's world. One event carries
      // every such message, so a message leaves no event behind in either world.
      if (kind === kinds.message) {
        message.initCustomEvent(events.message, false, false, data);
        port.dispatchEvent(message);
      } else {
        send(events.message, [id, kind, kind === kinds.bytes && typeof data === "string" ? fromBase64(data) : data]);
      }
    },
  });
})
