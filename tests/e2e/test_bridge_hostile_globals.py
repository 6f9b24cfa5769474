"""A page of the web origin that wraps the globals a bridge might use (JSON.stringify and parse,
Promise.prototype.then, Function.prototype.call, apply and bind, Object.prototype.toJSON, the
typed-array and window base64 helpers) and records everything they see, before and during its
calls: its calls, replies and channel messages still work, and nothing it recorded lets a subframe
(same origin, another origin, sandboxed) get any answer through a message handler."""
import json

import harness
from bridge_attack import expect_frames_get_nothing, forged_calls
from harness import err, expect, expect_equal, ok

WRAP = """
    const S = JSON.stringify, P = JSON.parse, then = Promise.prototype.then;
    const call = Function.prototype.call, fapply = Function.prototype.apply, bind = Function.prototype.bind;
    const seen = window.seen = [];
    let inside = false;
    const note = (...values) => {
        if (inside) return;
        inside = true;
        try {
            for (const v of values) {
                if (typeof v === "string") seen.push(v);
                else if (v && typeof v === "object") { try { seen.push(S(v)); } catch (e) {} }
            }
        } finally { inside = false; }
    };
    JSON.stringify = function (...a) { const r = Reflect.apply(S, this, a); note(a[0], r); return r; };
    JSON.parse = function (...a) { note(a[0]); return Reflect.apply(P, this, a); };
    Promise.prototype.then = function (f, g) {
        return Reflect.apply(then, this, [(v) => { note(v); return f ? f(v) : v; },
                                          g && ((e) => { note(e); return g(e); })]);
    };
    Function.prototype.call = function (self, ...args) { note(self, ...args); return Reflect.apply(this, self, args); };
    Function.prototype.apply = function (self, args) { note(self, ...(args || [])); return Reflect.apply(this, self, args || []); };
    Function.prototype.bind = function (self, ...args) { note(self, ...args); return Reflect.apply(bind, this, [self, ...args]); };
    Object.defineProperty(Object.prototype, "toJSON", {
        value: function () { note(this); return this; }, writable: true, configurable: true });
    for (const [holder, name] of [[Uint8Array.prototype, "toBase64"], [Uint8Array, "fromBase64"],
                                  [window, "btoa"], [window, "atob"]]) {
        const original = holder[name];
        if (typeof original !== "function") continue;
        holder[name] = function (...a) { const r = Reflect.apply(original, this, a); note(a[0], r); return r; };
    }
    return "wrapped";"""

CALLS = """
    const results = [];
    const settle = async (p) => { try { return {ok: true, value: await p}; } catch (e) { return {ok: false, value: e}; } };
    results.push(await settle(ovShell.invoke("game_duck", {percent: 1})));
    results.push(await settle(ovShell.invoke("desktop", {})));
    results.push(await settle(ovShell.invoke("desktop", new Uint8Array([1, 2, 3]).buffer)));
    results.push(await settle(ovShell.invoke("desktop", () => 1)));
    results.push(await settle(ovShell.invoke("game_duck", new Uint8Array([7, 8]))));
    results.push(await settle(ovShell.invoke("game_duck ", {percent: 1})));
    return results.map((r) => [r.ok, r.ok && r.value && r.value.version ? r.value.version : r.value]);"""

CHANNEL = """
    const channel = new ovShell.Channel((m) => report("probe", m));
    return await ovShell.invoke("game_duck", {percent: 2, probe: channel});"""

BYTES_ARGS = ("invalid args `percent` for command `game_duck`: command game_duck expected a value for key percent "
              "but the IPC call used a bytes payload")


def run(t):
    t.start_probe("--desktop")
    page = t.server.wait_page(path="/")
    expect_equal(page.run(WRAP).value, "wrapped", "wrappers")
    expect_equal([tuple(r) for r in page.run(CALLS).value],
                 [(True, None), (True, "0.7.1"), (True, "0.7.1"), (True, "0.7.1"), (False, BYTES_ARGS),
                  (False, "Command game_duck  not allowed by ACL")], "calls under the wrappers")
    expect_equal(page.run(CHANNEL), ok(None), "call that starts the channel sender")
    page.wait_event("probe", where=lambda m: m == "tick")
    page.wait_event("probe", where=lambda m: m == {"bytes": [1, 2, 3]})
    seen = page.run("return window.seen.length;").value
    expect(seen > 0, "the wrappers saw nothing: the scenario proves nothing")
    expect_frames_get_nothing(page, "window.seen.concat(%s)" % json.dumps(forged_calls()))
    expect_equal(page.invoke("game_duck", {"percent": 3}), ok(None), "a call after the frames' attempts")
    expect_equal(page.invoke("nothing"), err("Command nothing not allowed by ACL"), "refusal text")


if __name__ == "__main__":
    harness.main(run)
