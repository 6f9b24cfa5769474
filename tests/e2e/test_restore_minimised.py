"""The main window restored from the tray under a window manager: whether it was minimised, or
minimised and then hidden to the tray, the first visibility report after the tray's "show" (or a
left click on the icon) is hidden false, and the window is back on screen."""
import time

import harness
import tray
import x11
from harness import expect, expect_equal

NORMAL = 1
ICONIC = 3


def run(t):
    t.start_window_manager()
    watcher = tray.FakeWatcher(t.bus)
    display = x11.Display(t.display)
    try:
        program = t.start_program()
        page = t.server.wait_page(path="/")
        item = watcher.wait_item()
        show = next(entry for entry, label in watcher.menu(item) if label == "Открыть Orvane Voice")
        window = x11.wait_window(display, program.pid, "Orvane Voice", clients=True)

        def reports():
            return [e["hidden"] for e in page.events_of("ov-visibility")]

        def settled(what):
            """The number of reports once a second has passed without one."""
            seen = [len(reports()), time.monotonic()]

            def quiet():
                if len(reports()) != seen[0]:
                    seen[:] = [len(reports()), time.monotonic()]
                return time.monotonic() - seen[1] >= 1

            harness.wait_for(quiet, 20, f"{what}: the reports to settle")
            return seen[0]

        for hide_to_tray in (False, True):
            what = "minimised and hidden" if hide_to_tray else "minimised"
            before = len(reports())
            display.request_iconify(window)
            harness.wait_for(lambda: display.wm_state(window) == ICONIC, 10, f"{what}: the window to be minimised")
            harness.wait_for(lambda: True in reports()[before:], 10, f"{what}: hidden true")
            if hide_to_tray:
                before = len(reports())
                display.request_close(window)
                harness.wait_for(lambda: display.wm_state(window) is None, 10, f"{what}: the window to be hidden")
                harness.wait_for(lambda: True in reports()[before:], 10, f"{what}: hidden true on close")

            before = settled(what)
            if hide_to_tray:
                watcher.activate(item)
            else:
                watcher.click(item, show)
            harness.wait_for(lambda: len(reports()) > before, 10, f"{what}: a report after show")
            expect_equal(reports()[before], False, f"{what}: the first report after show")
            harness.wait_for(lambda: display.wm_state(window) == NORMAL and display.viewable(window), 10,
                             f"{what}: the window back on screen")
            harness.wait_for(lambda: reports()[-1] is False, 10, f"{what}: the last report")
            expect(program.running(), "the program ended")
    finally:
        display.close()
        watcher.close()


if __name__ == "__main__":
    harness.main(run)
