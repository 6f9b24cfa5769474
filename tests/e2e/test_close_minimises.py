"""On a desktop with no tray at all (no StatusNotifierWatcher, no XEmbed tray; a window manager
without one), closing the main window on the first run minimises it instead of hiding it, so it
stays reachable: the page hears hidden true and the program keeps running."""
import time

import harness
import x11
from harness import expect, expect_equal

ICONIC = 3


def run(t):
    t.start_window_manager()
    display = x11.Display(t.display)
    try:
        program = t.start_program()
        page = t.server.wait_page(path="/")
        window = x11.wait_window(display, program.pid, "Orvane Voice", clients=True)
        display.request_close(window)
        harness.wait_for(lambda: display.wm_state(window) == ICONIC, 10, "the window to be minimised")
        page.wait_event("ov-visibility", where=lambda e: e["hidden"] is True)
        time.sleep(0.5)
        expect(program.running(), "the program ended on close")
        expect_equal(page.run("return window.ovHidden;").value, True, "window.ovHidden")
    finally:
        display.close()


if __name__ == "__main__":
    harness.main(run)
