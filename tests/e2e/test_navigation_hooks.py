"""The window's hooks, through the shell probe: the navigation hook sees navigations before they
start and a refusal keeps the page where it is (no page load); a page's request for a new window
reaches the new-window hook and never opens a window."""
import os

import harness
from harness import FIXTURE_DIR, WEB_ORIGIN, expect, expect_equal


def run(t):
    probe = t.start_probe("--init-script", os.path.join(FIXTURE_DIR, "driver.js"), "--window", f"main={WEB_ORIGIN}/start")
    page = t.server.wait_page(path="/start")
    probe.wait_line(r"^page_load main finished ")

    mark = len(probe.lines)
    page.send("location.href = '/blocked';")
    probe.wait_line(rf"^navigation main {WEB_ORIGIN}/blocked cancelled$", after=mark)
    expect_equal(page.run("return location.pathname;").value, "/start", "address after a cancelled navigation")
    expect_equal(probe.lines_matching(r"^page_load ", after=mark), [], "page loads of a cancelled navigation")

    mark = len(probe.lines)
    opened = page.run("""
        const w = window.open("/opened-by-script");
        const a = document.createElement("a");
        a.href = "/opened-by-link";
        a.target = "_blank";
        document.body.appendChild(a);
        a.click();
        await new Promise((r) => setTimeout(r, 300));
        return w === null;""")
    expect_equal(opened.value, True, "window.open result is null")
    for path in ("/opened-by-script", "/opened-by-link"):
        probe.wait_line(rf"^new_window main {WEB_ORIGIN}{path}$", after=mark)
    page.run("await new Promise((r) => setTimeout(r, 300)); return 1;")
    expect_equal(len(probe.lines_matching(r"^new_window ", after=mark)), 2, "new-window hook calls")
    expect(t.server.count_requests("/opened-by-script") == 0 and t.server.count_requests("/opened-by-link") == 0,
           "a refused new window loaded its page")
    expect_equal(probe.lines_matching(r"^page_load ", after=mark), [], "page loads after the new-window requests")


if __name__ == "__main__":
    harness.main(run)
