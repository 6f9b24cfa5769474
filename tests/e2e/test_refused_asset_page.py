"""The program's own page (the overlay asset, served under its private scheme) gets no command:
neither in window "main" nor in "speakers". The shell probe loads it with the test driver as an
init script, since the page itself calls nothing."""
import os

import harness
from harness import FIXTURE_DIR, err, expect_equal


def run(t):
    # One program per window: a page load in "main" destroys "speakers".
    for label in ("main", "speakers"):
        before = t.server.page_count()
        probe = t.start_probe("--init-script", os.path.join(FIXTURE_DIR, "driver.js"),
                              "--window", f"{label}=asset:/overlay.html")
        page = t.server.wait_page(origin="orvane-asset://localhost", path="/overlay.html", after=before)
        expect_equal(page.invoke("game_duck", {"percent": 50}), err("Command game_duck not allowed by ACL"),
                     f"from window {label}")
        # It is the real overlay page.
        expect_equal(page.run("return typeof window.render;").value, "function", "overlay page")
        probe.stop()


if __name__ == "__main__":
    harness.main(run)
