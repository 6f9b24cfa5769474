"""The bridge lives in the top frame only and its message handler in the shell's own script world:
the init scripts run in the top frame and not in a subframe, the page's own world has no message
handler, and subframes (same origin, another origin, sandboxed) that look for handlers by listing
and by guessing find none, so nothing they post is answered; what they post to the top window as
window messages does nothing either."""
import json
import os

import harness
from bridge_attack import expect_frames_get_nothing, forged_calls
from harness import expect, expect_equal


def run(t):
    t.start_program()
    page = t.server.wait_page(path="/")
    expect_equal(page.run("return [typeof window.ovShell.invoke, window.ovYouTubeBrowser];").value,
                 ["function", True], "top frame: bridge and init script")
    frame = page.run("""
        const frame = document.createElement("iframe");
        frame.src = "/frame";
        await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
        return [typeof frame.contentWindow.ovShell, typeof frame.contentWindow.ovYouTubeBrowser];""")
    expect_equal(frame.value, ["undefined", "undefined"], "subframe: neither bridge nor init script")
    expect_equal(page.run("return typeof (window.webkit && window.webkit.messageHandlers);").value, "undefined",
                 "message handlers in the page's world")
    expect_frames_get_nothing(page, json.dumps(forged_calls()))
    expect_equal(page.invoke("desktop", {}).value["tray"], True, "tray option after the frames' attempts")
    expect(not os.path.exists(os.path.join(t.config_dir, "exit-on-close")), "a forged call wrote the marker")
    expect_equal(page.invoke("game_duck", {"percent": 1}), harness.ok(None), "the bridge itself")


if __name__ == "__main__":
    harness.main(run)
