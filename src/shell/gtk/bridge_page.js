// The page half of the bridge, in the page's own world.
// Runs before any page script, so what it captures is the engine's own. Everything that runs later
// (a call, a reply, a channel message) uses only what was captured, so page scripts that replace
// globals or prototypes cannot change it; the element and the pending calls live in this closure.
// The shell calls it with the protocol's names.
((names) => {
  const { pageGlobal, port: portElement, channelPrefix } = names;
  const events = names.events;
  const kinds = names.kinds;
  if (Object.prototype.hasOwnProperty.call(window, pageGlobal)) return;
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

  const port = apply(createElement, document, [portElement]);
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
        detail = [id, StringOf(command), kinds.bytes, args];
      } else {
        // What JSON cannot write (undefined, a function) is sent as no arguments.
        const text = stringify(args);
        detail = [id, StringOf(command), kinds.arguments, typeOf(text) === "string" ? text : "{}"];
      }
    } catch (e) {
      return new PromiseOf((resolve, reject) => reject(e));
    }
    if (!ready) return new PromiseOf((resolve, reject) => reject("no reply"));
    const promise = new PromiseOf((resolve, reject) => {
      pending[id] = [resolve, reject];
    });
    send(events.call, detail);
    return promise;
  }

  apply(listen, port, [events.reply, (event) => {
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

  apply(listen, port, [events.message, (event) => {
    const detail = apply(detailOf, event, []);
    const channel = channels[detail[0]];
    if (!channel) return;
    const onmessage = channel.onmessage;
    if (typeOf(onmessage) !== "function") return;
    apply(onmessage, channel, [detail[1] === kinds.bytes ? detail[2] : parse(detail[2])]);
  }]);

  class Channel {
    constructor(onmessage) {
      const id = nextChannel++;
      this.id = id;
      this.onmessage = onmessage;
      channels[id] = this;
    }
    toJSON() {
      return channelPrefix + this.id;
    }
  }

  // The privileged half may already be listening, or starts listening after this and asks; once it
  // has the element, it says so on the element and nobody is introduced again.
  const introduce = () => apply(dispatch, document, [new MouseEvent(events.page, { relatedTarget: port })]);
  document.addEventListener(events.bridge, introduce);
  port.addEventListener(events.ready, () => {
    ready = true;
    document.removeEventListener(events.bridge, introduce);
  }, { once: true });
  introduce();

  Object.defineProperty(window, pageGlobal, {
    value: Object.freeze({ invoke, Channel }),
    enumerable: true,
  });
})
