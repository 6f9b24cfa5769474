"""The tray icon, seen from a tray host (a fake StatusNotifierWatcher on the session bus): its
title, icon and menu; "show" brings the hidden main window back; "quit" ends the program with
status 0."""
import os

import harness
import tray
import x11
from harness import expect, expect_equal


def run(t):
    watcher = tray.FakeWatcher(t.bus)
    display = x11.Display(t.display)
    try:
        program = t.start_program()
        page = t.server.wait_page(path="/")
        item = watcher.wait_item()
        expect_equal(watcher.item_property(item, "Title"), "Orvane Voice", "tray title")
        icon = os.path.join(watcher.item_property(item, "IconThemePath"), watcher.item_property(item, "IconName") + ".png")
        expect(os.path.isfile(icon), f"tray icon file {icon} missing")
        menu = watcher.menu(item)
        expect_equal([label for _, label in menu], ["Открыть Orvane Voice", "Выйти"], "menu entries")
        show, quit = (entry for entry, _ in menu)

        window = x11.wait_window(display, program.pid, "Orvane Voice")
        display.request_close(window)
        page.wait_event("ov-visibility", where=lambda e: e["hidden"] is True)
        harness.wait_for(lambda: not display.viewable(window), 10, "the window to hide")
        watcher.click(item, show)
        page.wait_event("ov-visibility", where=lambda e: e["hidden"] is False)
        harness.wait_for(lambda: display.viewable(window), 10, "the window to show again")

        watcher.click(item, quit)
        expect_equal(program.wait_exit(30), 0, "exit status after quit")
    finally:
        display.close()
        watcher.close()


if __name__ == "__main__":
    harness.main(run)
