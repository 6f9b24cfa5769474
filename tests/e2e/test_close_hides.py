"""Without the marker, closing the main window (WM_DELETE_WINDOW, as a window manager sends it)
hides it to the tray: the page hears window.ovHidden true with an "ov-visibility" event, the
window is unmapped and the program keeps running."""
import time

import harness
import x11
from harness import expect, expect_equal


def run(t):
    program = t.start_program()
    page = t.server.wait_page(path="/")
    display = x11.Display(t.display)
    try:
        window = x11.wait_window(display, program.pid, "Orvane Voice")
        expect_equal(page.events_of("ov-visibility"), [], "visibility reports before the close")
        display.request_close(window)
        expect_equal(page.wait_event("ov-visibility"), {"hidden": True}, "visibility report")
        harness.wait_for(lambda: not display.viewable(window), 10, "the window to be unmapped")
        time.sleep(0.5)
        expect(program.running(), "the program ended on close")
        expect_equal(page.run("return window.ovHidden;").value, True, "window.ovHidden")
    finally:
        display.close()


if __name__ == "__main__":
    harness.main(run)
