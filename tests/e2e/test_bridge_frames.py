"""The bridge lives in the top frame only: the init scripts run there and not in a subframe, and a
message posted to the shell's handler without the top frame's secret (from a subframe, or forged
in the top frame) is rejected before any access check or command."""
import harness
from harness import expect_equal

FORGED = 'JSON.stringify({t: "0123456789abcdef0123456789abcdef", c: "game_duck", a: {percent: 1}})'


def run(t):
    t.start_program()
    page = t.server.wait_page(path="/")
    expect_equal(page.run("return [typeof window.ovShell.invoke, window.ovYouTubeBrowser];").value,
                 ["function", True], "top frame: bridge and init script")
    frame = page.run(f"""
        const frame = document.createElement("iframe");
        frame.src = "/frame";
        await new Promise((resolve) => {{ frame.onload = resolve; document.body.appendChild(frame); }});
        const w = frame.contentWindow;
        let posted;
        try {{
            posted = await w.webkit.messageHandlers.ovShell.postMessage({FORGED});
        }} catch (e) {{
            posted = "rejected: " + e.message;
        }}
        return [typeof w.ovShell, typeof w.ovYouTubeBrowser, posted];""")
    expect_equal(frame.value, ["undefined", "undefined", "rejected: rejected"], "subframe")
    forged = page.run(f"""
        try {{
            return await window.webkit.messageHandlers.ovShell.postMessage({FORGED});
        }} catch (e) {{
            return "rejected: " + e.message;
        }}""")
    expect_equal(forged.value, "rejected: rejected", "forged message in the top frame")
    expect_equal(page.invoke("game_duck", {"percent": 1}), harness.ok(None), "the bridge itself")


if __name__ == "__main__":
    harness.main(run)
