"""With no StatusNotifierWatcher on the bus, the tray icon is an XEmbed icon: it sits in the
desktop's XEmbed tray (trayer here), closing the main window hides it, a right click opens the
menu and leaves the window hidden, and a left click on the icon shows the window again."""
import subprocess
import time

import harness
import x11
from harness import expect, expect_equal


def icon_windows(display, pid, main):
    """The program's mapped windows below other windows: its embedded icon."""
    found, level = [], [display.root()]
    for _ in range(5):
        level = [c for w in level for c in display.children(w)]
        found += [w for w in level if w != main and display.pid(w) == pid and display.viewable(w)
                  and w not in display.top_levels()]
    return found


def run(t):
    t.start_process(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                     "--SetDockType", "false", "--SetPartialStrut", "false"], env=t.env())
    display = x11.Display(t.display)
    try:
        program = t.start_program()
        page = t.server.wait_page(path="/")
        window = x11.wait_window(display, program.pid, "Orvane Voice")
        icons = harness.wait_for(lambda: icon_windows(display, program.pid, window), 20, "the icon in the tray")
        icon = icons[0]
        _, _, width, height = display.geometry(icon)
        expect(0 < width <= 64 and 0 < height <= 64, f"an icon-sized window, got {width}x{height}")

        def xdotool(*args):
            subprocess.run(["xdotool", *args], env=t.env(), check=True, timeout=10)

        display.request_close(window)
        harness.wait_for(lambda: page.events_of("ov-visibility")[-1:] == [{"hidden": True}], 10, "hidden true")
        harness.wait_for(lambda: not display.viewable(window), 10, "the window to hide")

        before = set(display.top_levels())
        xdotool("mousemove", "--window", str(icon), str(width // 2), str(height // 2), "click", "3")
        harness.wait_for(lambda: [w for w in display.top_levels() if w not in before and display.viewable(w)
                                  and display.pid(w) == program.pid], 10, "the menu to open")
        time.sleep(0.5)
        expect(not display.viewable(window), "a right click showed the window")
        xdotool("key", "Escape")
        time.sleep(0.5)

        xdotool("mousemove", "--window", str(icon), str(width // 2), str(height // 2), "click", "1")
        harness.wait_for(lambda: page.events_of("ov-visibility")[-1:] == [{"hidden": False}], 10, "hidden false")
        harness.wait_for(lambda: display.viewable(window), 10, "the window to show again")
        expect_equal(program.running(), True, "the program runs")
    finally:
        display.close()


if __name__ == "__main__":
    harness.main(run)
