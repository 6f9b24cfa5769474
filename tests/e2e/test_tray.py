"""The tray icon, seen from a tray host (a fake StatusNotifierWatcher on the session bus): the item's
name and the properties a host reads, also under the unique name of its connection; the icon's
pixels; the menu. A left click (Activate) brings the hidden main window back, the secondary click
and scrolling do not; "show" brings it back too; "quit" ends the program with status 0."""
import os
import re
import time

import harness
import tray
import x11
from harness import expect, expect_equal

ICON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "icons", "icon.png")


def run(t):
    watcher = tray.FakeWatcher(t.bus)
    display = x11.Display(t.display)
    try:
        program = t.start_program()
        page = t.server.wait_page(path="/")
        item = watcher.wait_item()
        expect(re.fullmatch(rf"org\.kde\.StatusNotifierItem-{program.pid}-\d+", item[0]),
               f"the item's bus name {item[0]}")
        expect_equal(item[1], "/StatusNotifierItem", "the item's path")

        width, height, first = tray.first_png_pixel(ICON)
        argb = bytes([first[3], first[0], first[1], first[2]])
        unique = watcher.owner(item[0])
        for where in (item, (unique, "/StatusNotifierItem")):
            read = lambda name: watcher.item_property(where, name)  # noqa: E731
            expect_equal([read(n) for n in ("Category", "Id", "Title", "Status", "ItemIsMenu", "Menu")],
                         ["ApplicationStatus", "com.brellix.voice", "Orvane Voice", "Active", False, "/MenuBar"],
                         f"properties under {where[0]}")
            tooltip = read("ToolTip")
            expect_equal(tooltip[2], "Orvane Voice", "tooltip title")
            pixmaps = read("IconPixmap")
            expect_equal(len(pixmaps), 1, "pixmaps")
            w, h, pixels = pixmaps[0]
            expect_equal((w, h, len(pixels)), (width, height, width * height * 4), "pixmap size")
            expect_equal(bytes(pixels[:4]), argb, "first pixel, ARGB in network byte order")
            expect_equal(read("IconName"), "", "no icon by name")

        menu = watcher.menu(item)
        expect_equal([label for _, label in menu], ["Открыть Orvane Voice", "Выйти"], "menu entries")
        show, quit = (entry for entry, _ in menu)

        window = x11.wait_window(display, program.pid, "Orvane Voice")

        def hide():
            display.request_close(window)
            harness.wait_for(lambda: page.events_of("ov-visibility")[-1:] == [{"hidden": True}], 10,
                             "hidden true on close")
            harness.wait_for(lambda: not display.viewable(window), 10, "the window to hide")

        def shown_again(what):
            harness.wait_for(lambda: page.events_of("ov-visibility")[-1:] == [{"hidden": False}], 10,
                             f"{what}: hidden false")
            harness.wait_for(lambda: display.viewable(window), 10, f"{what}: the window to show again")

        hide()
        watcher.activate(item)
        shown_again("left click")

        hide()
        before = len(page.events_of("ov-visibility"))
        watcher.item_call(item, "SecondaryActivate", "(ii)", (10, 10))
        watcher.item_call(item, "Scroll", "(is)", (120, "vertical"))
        time.sleep(1)
        expect(not display.viewable(window), "the secondary click or scrolling showed the window")
        expect_equal(len(page.events_of("ov-visibility")), before, "reports after the secondary click")
        watcher.click(item, show)
        shown_again("menu show")

        watcher.click(item, quit)
        expect_equal(program.wait_exit(30), 0, "exit status after quit")
    finally:
        display.close()
        watcher.close()


if __name__ == "__main__":
    harness.main(run)
