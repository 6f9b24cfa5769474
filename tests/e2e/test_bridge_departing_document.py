"""A page of another origin in window "main" keeps calling a command with a visible effect (the
tray option turned off, which writes the "exit-on-close" marker) from a timer and from pagehide while the
window navigates to the web application: none of its calls succeeds, before or after the new
document commits, and the new document's own calls work."""
import os
import time

import harness
from harness import OTHER_ORIGIN, WEB_ORIGIN, expect, expect_equal

SPAM = """
    window.answers = [];
    const call = () => ovShell.invoke("desktop_option", {option: "tray", enabled: false}).then(
        (v) => { answers.push("success"); report("success", v); }, (e) => answers.push(e));
    setInterval(() => { for (let i = 0; i < 5; ++i) call(); }, 1);
    addEventListener("pagehide", () => { for (let i = 0; i < 200; ++i) call(); });
    addEventListener("beforeunload", () => { for (let i = 0; i < 200; ++i) call(); });
    await new Promise((resolve) => setTimeout(resolve, 300));
    return [...new Set(answers)];"""


def run(t):
    t.start_program()
    page = t.server.wait_page(path="/")
    before = t.server.page_count()
    page.navigate(OTHER_ORIGIN + "/index.html")
    other = t.server.wait_page(origin=OTHER_ORIGIN, after=before)
    expect_equal(other.run(SPAM).value, ["Command desktop_option not allowed by ACL"], "answers before navigating")
    before = t.server.page_count()
    other.navigate(WEB_ORIGIN + "/back")
    page = t.server.wait_page(origin=WEB_ORIGIN, path="/back", after=before)
    # Calls still in flight from the departing document have arrived by the time these are answered.
    for _ in range(20):
        expect_equal(page.invoke("desktop", {}).value["tray"], True, "tray option seen by the new document")
        time.sleep(0.05)
    expect(not os.path.exists(os.path.join(t.config_dir, "exit-on-close")), "a departing call wrote the marker")
    expect_equal(other.events_of("success"), [], "successes reported by the departing document")
    expect_equal(page.invoke("desktop_option", {"option": "tray", "enabled": False}), harness.ok(None),
                 "the new document's own call")
    expect(os.path.exists(os.path.join(t.config_dir, "exit-on-close")), "the new document's call took effect")


if __name__ == "__main__":
    harness.main(run)
