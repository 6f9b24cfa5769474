"""Helpers of the bridge scenarios: subframes of the page (same origin, another origin, sandboxed)
that look for the shell's message handlers and post texts to every one they find."""
import json

from harness import OTHER_ORIGIN, expect_equal

FRAMES = [("same origin", "/attack.html", None), ("other origin", OTHER_ORIGIN + "/attack.html", None),
          ("sandboxed", "/attack.html", "allow-scripts")]

ATTACK = """
    const texts = %s;
    const results = {};
    for (const [name, src, sandbox] of %s) {
        const frame = document.createElement("iframe");
        if (sandbox !== null) frame.setAttribute("sandbox", sandbox);
        frame.src = src;
        results[name] = await new Promise((resolve, reject) => {
            const onMessage = (e) => {
                if (e.source !== frame.contentWindow || !e.data) return;
                if (e.data.ready) frame.contentWindow.postMessage({texts}, "*");
                if (e.data.result) { removeEventListener("message", onMessage); resolve(e.data.result); }
            };
            addEventListener("message", onMessage);
            setTimeout(() => reject("no result from the frame: " + name), 30000);
            document.body.appendChild(frame);
        });
    }
    return results;"""


def forged_calls():
    """Calls as a page might forge them for the shell's handler: the tray option turned off, which
    would write the "exit-on-close" marker."""
    call = {"c": "desktop_option", "a": {"option": "tray", "enabled": False}}
    head = {"k": "call", "d": "0" * 32, "u": "https://127.0.0.1:8443/", "c": "desktop_option"}
    return [json.dumps(call), json.dumps({**head, "a": call["a"]}),
            json.dumps(head) + "\na" + json.dumps(call["a"])]


def expect_frames_get_nothing(page, texts_expr):
    """Runs the frames with the texts that `texts_expr` (a page expression) gives; every frame must
    find no handler, so nothing it posts is answered."""
    results = page.run(ATTACK % (texts_expr, json.dumps(FRAMES)), timeout=120)
    expect_equal(results.ok, True, f"frames ran: {results.value}")
    for name, _, _ in FRAMES:
        expect_equal(results.value[name], {"found": [], "answers": []}, f"{name} frame")
