/*
 * Two fixed script texts and a builder for a third form the path between page and program. A call
 * such as invoke gets an id and a promise in the bindings, crosses the port to the relay and goes
 * on to the native message handler; its answer returns the same way and settles the promise with
 * that id. Events use only the return half: the built script calls a function defined by the
 * relay, which posts them to the bindings' listeners.
 */
#include "window/page_scripts.h"

#include <string>

namespace tessarune {

// At document start the relay (shell world) opens a MessageChannel and posts one end
// to the main frame's own window; the bindings (page world) take it, checking that
// it came from this window and taking only the first. From then on requests and
// answers travel over that private port, which no other frame and no DOM event can
// reach. Messages are JSON texts: requests {"id", "kind", ...}; from the relay
// {"type": "answer", "id", "ok", "value" | "error"} and
// {"type": "event", "event", "payload"} where the payload is itself JSON text.

std::string_view page_bindings_script() {
  // Requests made before the port arrives wait in `queued` and are posted in order by takePort.
  // `pending` maps each id to its promise, so answers may return in any order. takePort listens in
  // the capture phase and stops the event, which hides the handshake from listeners added later.
  // listen wraps each handler in a new function, so a handler registered twice has two entries and
  // each returned function removes just its own. A handler's error is rethrown from a timer, so
  // the remaining handlers still run.
  static constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "tessarune")) return;
  const pending = new Map();
  const listeners = new Map();
  const queued = [];
  let port = null;
  let nextId = 1;

  const deliverEvent = (name, payloadText) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    let payload;
    try { payload = JSON.parse(payloadText); } catch { return; }
    for (const handler of [...handlers]) {
      try { handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };

  const receive = (text) => {
    let message;
    try { message = JSON.parse(text); } catch { return; }
    if (message.type === "event") return deliverEvent(String(message.event), message.payload);
    const waiter = pending.get(message.id);
    if (message.type !== "answer" || !waiter) return;
    pending.delete(message.id);
    if (message.ok === true) waiter.resolve(message.value);
    else waiter.reject(typeof message.error === "string" ? message.error : String(message.error));
  };

  const takePort = (event) => {
    if (port || event.source !== window || event.data !== "tessarune-shell-port" || event.ports.length !== 1) return;
    event.stopImmediatePropagation();
    window.removeEventListener("message", takePort, true);
    port = event.ports[0];
    port.onmessage = (message) => receive(message.data);
    for (const text of queued.splice(0)) port.postMessage(text);
  };
  window.addEventListener("message", takePort, true);

  const send = (request) => new Promise((resolve, reject) => {
    const id = nextId++;
    let text;
    try { text = JSON.stringify({ ...request, id }); } catch (error) { return reject(String(error && error.message || error)); }
    pending.set(id, { resolve, reject });
    if (port) port.postMessage(text); else queued.push(text);
  });

  const bindings = {
    invoke(command, args) {
      if (typeof command !== "string") return Promise.reject("The command name must be a text");
      return send({ kind: "invoke", command, args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      if (typeof handler !== "function") throw new TypeError("The event handler must be a function");
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => handler(payload);
      listeners.get(name).add(entry);
      return () => {
        const handlers = listeners.get(name);
        if (!handlers) return;
        handlers.delete(entry);
        if (handlers.size === 0) listeners.delete(name);
      };
    },
    pickFolder() { return send({ kind: "pickFolder" }); },
    openUrl(url) { return send({ kind: "openUrl", url: String(url) }).then(() => undefined); },
    writeClipboard(text) { return send({ kind: "writeClipboard", text: String(text) }).then(() => undefined); },
  };
  Object.defineProperty(window, "tessarune", { value: Object.freeze(bindings), enumerable: false });
})();
)JS";
  return kScript;
}

std::string_view shell_relay_script() {
  // A text that is not JSON, or whose id is not a safe integer, is dropped with no answer. `type`
  // and `id` are written after the spread reply so that the reply cannot replace them: for id 7,
  // {"ok":true,"value":1} becomes {"ok":true,"value":1,"type":"answer","id":7}. The bindings must
  // be listening when the posted port is delivered, or their requests stay queued.
  static constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.top !== window) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessarune;
  if (!channel) return;
  const { port1, port2 } = new MessageChannel();
  const answer = (id, reply) => port1.postMessage(JSON.stringify({ ...reply, type: "answer", id }));
  port1.onmessage = (message) => {
    const text = message.data;
    if (typeof text !== "string") return;
    let id;
    try { id = JSON.parse(text).id; } catch { return; }
    if (!Number.isSafeInteger(id)) return;
    channel.postMessage(text).then(
      (replyText) => {
        let reply;
        try { reply = JSON.parse(replyText); } catch { reply = { ok: false, error: "The window sent an unreadable answer" }; }
        answer(id, reply);
      },
      (error) => answer(id, { ok: false, error: String(error && error.message ? error.message : error) }));
  };
  Object.defineProperty(window, "tessaruneDeliverEvent", {
    value: (name, payload) => port1.postMessage(JSON.stringify({ type: "event", event: name, payload })),
  });
  window.postMessage("tessarune-shell-port", "*", [port2]);
})();
)JS";
  return kScript;
}

std::string event_delivery_script(std::string_view event_literal, std::string_view payload_literal) {
  // The leading test makes the script do nothing where the relay has not defined the function.
  // Both literals go in unescaped, so callers must encode them first: the event "saved" arrives
  // here with its quotes.
  std::string script = "window.tessaruneDeliverEvent && window.tessaruneDeliverEvent(";
  script.append(event_literal).append(", ").append(payload_literal).append(");");
  return script;
}

}  // namespace tessarune
