"""The tray item follows the watcher: one that starts 2 s after the program gets the item, and so
does the next one after it restarts; a watcher that finds items by the sender's unique name can
use what the program registers."""
import time

import harness
import tray
import x11
from harness import expect_equal


def run(t):
    display = x11.Display(t.display)
    watcher = None
    try:
        program = t.start_program()
        page = t.server.wait_page(path="/")
        x11.wait_window(display, program.pid, "Orvane Voice")
        time.sleep(2)

        watcher = tray.FakeWatcher(t.bus)
        item = watcher.wait_item(5)
        expect_equal(watcher.item_property(item, "Title"), "Orvane Voice", "title for the late watcher")

        for restart, by_sender in ((1, False), (2, True)):
            watcher.close()
            watcher = None
            time.sleep(0.5)
            watcher = tray.FakeWatcher(t.bus, by_sender=by_sender)
            item = watcher.wait_item(5)
            expect_equal(watcher.item_property(item, "Title"), "Orvane Voice", f"title after restart {restart}")
            menu = watcher.menu(item)
            expect_equal([label for _, label in menu], ["Открыть Orvane Voice", "Выйти"],
                         f"menu after restart {restart}")

        # The item still answers the host.
        watcher.click(item, menu[0][0])
        page.wait_event("ov-visibility", where=lambda e: e["hidden"] is False)
    finally:
        display.close()
        if watcher:
            watcher.close()


if __name__ == "__main__":
    harness.main(run)
