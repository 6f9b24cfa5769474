"""Without the marker, closing the main window (WM_DELETE_WINDOW, as a window manager sends it)
hides it to the tray (a tray host has the icon): the page hears window.ovHidden true with an
"ov-visibility" event, the window is unmapped and the program keeps running. A resize before
reports hidden false; the page load reports nothing."""
import time

import harness
import tray
import x11
from harness import expect, expect_equal


def run(t):
    watcher = tray.FakeWatcher(t.bus)
    program = t.start_program()
    page = t.server.wait_page(path="/")
    display = x11.Display(t.display)
    try:
        watcher.wait_item()
        window = x11.wait_window(display, program.pid, "Orvane Voice")
        expect_equal(page.events_of("ov-visibility"), [], "visibility reports after the page load")
        # A resize reports the window as visible.
        display.move_resize(window, 10, 10, 1000, 700)
        page.wait_event("ov-visibility")
        expect_equal(page.events_of("ov-visibility"), [{"hidden": False}], "visibility report after a resize")
        display.request_close(window)
        page.wait_event("ov-visibility", where=lambda e: e["hidden"] is True)
        harness.wait_for(lambda: not display.viewable(window), 10, "the window to be unmapped")
        time.sleep(0.5)
        expect(program.running(), "the program ended on close")
        expect_equal(page.run("return window.ovHidden;").value, True, "window.ovHidden")
    finally:
        display.close()
        watcher.close()


if __name__ == "__main__":
    harness.main(run)
