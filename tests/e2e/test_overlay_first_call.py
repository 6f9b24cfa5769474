"""What the overlay page shows after real `overlay` calls from the main page, read from the overlay's
own DOM through the shell probe: the very first call of a session shows its names and its metrics
row; the sampler's CPU figure reaches the row; a later call changes the names and the corner."""
import json
import re
import time

import harness
import x11
from harness import expect, expect_equal, ok

TITLE = "Orvane Voice · Говорят"

# Evaluated in the overlay window: posts what the page shows as an event of the main page.
READ = """fetch("https://127.0.0.1:8443/event?page=%d", {method: "POST", headers: {"Content-Type": "text/plain"},
  body: JSON.stringify({kind: %s, data: {
    names: [...document.querySelectorAll("main > div > span")].map((s) => s.textContent),
    justify: getComputedStyle(document.body).justifyItems,
    row: getComputedStyle(document.getElementById("performance")).display,
    cells: [...document.querySelectorAll("section > span")].map((s) => [s.children[0].textContent,
                                                                        s.children[1].textContent])}})})"""


def reader(probe, page):
    reads = [0]

    def read_until(where, timeout, what):
        """Reads the overlay's DOM until `where` holds for it."""
        deadline = time.monotonic() + timeout
        shown = None
        while time.monotonic() < deadline:
            reads[0] += 1
            kind = f"overlay-{reads[0]}"
            script = " ".join((READ % (page.number, json.dumps(kind))).split())
            expect_equal(probe.op(f"eval speakers {script}"), ("ok", ""), "evaluation in the overlay")
            try:
                shown = page.wait_event(kind, timeout=2)
            except harness.Failure:
                continue
            if where(shown):
                return shown
            time.sleep(0.2)
        raise harness.Failure(f"{what}: the overlay showed {shown}")

    return read_until


def run(t):
    display = x11.Display(t.display)
    try:
        probe = t.start_probe("--desktop")
        page = t.server.wait_page(path="/")
        read_until = reader(probe, page)

        names = ["Anna", "<i>Bo</i> & co"]
        expect_equal(page.invoke("overlay", {"names": names, "corner": "bottom-right", "alpha": 80, "metrics": True}),
                     ok(None), "first call")
        called = time.monotonic()
        shown = read_until(lambda s: s["names"] == names, 10, "the first call's names")
        expect_equal(shown["justify"], "end", "right aligned")
        expect_equal(shown["row"], "flex", "the metrics row shown")
        expect_equal([label for label, _ in shown["cells"]], ["FPS", "CPU", "GPU", "GPU °C"], "the row's labels")
        # No frame-rate source on Linux; the others are dashes until a source gives a value.
        expect_equal(shown["cells"][0][1], "—", "frame rate")
        for (label, value), suffix in zip(shown["cells"][1:], ("%", "%", "°")):
            expect(value == "—" or re.fullmatch(r"\d+" + suffix, value), f"{label} shows {value!r}")

        shown = read_until(lambda s: re.fullmatch(r"\d+%", s["cells"][1][1]), 10, "a CPU figure")
        expect(time.monotonic() - called < 3, f"the first CPU figure came {time.monotonic() - called:.1f}s after the call")

        overlay = x11.wait_window(display, probe.pid, TITLE)
        expect_equal(page.invoke("overlay", {"names": ["Cy"], "corner": "top-left", "alpha": 50}), ok(None),
                     "second call")
        shown = read_until(lambda s: s["names"] == ["Cy"], 10, "the second call's names")
        expect_equal((shown["justify"], shown["row"]), ("start", "none"), "left aligned, no metrics row")
        harness.wait_for(lambda: display.geometry(overlay)[:2] == (20, 20), 10,
                         f"a move to the top left (at {display.geometry(overlay)})")
    finally:
        display.close()


if __name__ == "__main__":
    harness.main(run)
