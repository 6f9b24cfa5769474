"""The desktop commands in the real program: `desktop` on a fresh configuration; start at login
through the XDG autostart entry in $XDG_CONFIG_HOME/autostart; a notification shown by the
desktop's notification server (one of the test's on its session bus) whose click brings the hidden
main window back."""
import os

import desktop_env
import harness
import x11
from harness import IDENTIFIER, expect, expect_equal, ok

FRESH = {"ducking": True, "metrics": True, "startup": False, "tray": True, "version": "0.7.1"}
BODY = "Анна зовёт в канал «Общий» <b>сейчас</b>"


def desktop(page):
    reply = page.invoke("desktop")
    expect(reply.ok, f"desktop failed: {reply.value}")
    return reply.value


def wait_visibility(page, after, hidden):
    harness.wait_for(lambda: any(e == {"hidden": hidden} for e in page.events_of("ov-visibility")[after:]), 10,
                     f"an ov-visibility report with hidden {hidden}")


def run(t):
    notifications = desktop_env.NotificationServer(t.bus)
    display = x11.Display(t.display)
    try:
        program = t.start_program()
        page = t.server.wait_page(path="/")
        window = x11.wait_window(display, program.pid, "Orvane Voice")

        info = desktop(page)
        expect_equal((info, list(info)), (FRESH, list(FRESH)), "desktop on a fresh configuration (and its key order)")

        entry = os.path.join(t.config_home, "autostart", "Orvane Voice.desktop")
        expect_equal(page.invoke("desktop_option", {"option": "startup", "enabled": True}), ok(None), "enable startup")
        expect_equal(desktop(page)["startup"], True, "startup after enabling")
        with open(entry) as f:
            lines = f.read().splitlines()
        expect_equal(lines[0], "[Desktop Entry]", "autostart entry group")
        expect(f'Exec="{os.path.realpath(program.argv[0])}"' in lines, f"autostart entry without the program: {lines}")
        expect_equal(page.invoke("desktop_option", {"option": "startup", "enabled": False}), ok(None), "disable startup")
        expect(not os.path.exists(entry), "the autostart entry stayed after disabling")
        expect_equal(desktop(page)["startup"], False, "startup after disabling")

        mark = len(page.events_of("ov-visibility"))
        expect_equal(page.invoke("desktop_option", {"option": "hide", "enabled": True}), ok(None), "hide")
        wait_visibility(page, mark, True)
        harness.wait_for(lambda: not display.viewable(window), 10, "the main window to be unmapped")

        expect_equal(page.invoke("notify", {"body": BODY}), ok(None), "notify")
        shown = notifications.wait_shown()
        expect_equal((shown["app_name"], shown["summary"], shown["body"]), (IDENTIFIER, "Orvane Voice", BODY),
                     "application, title and body of the notification")
        expect("default" in shown["actions"][::2], f"no default action in {shown['actions']}")
        expect_equal(shown["hints"].get("suppress-sound"), True, "suppress-sound hint")

        mark = len(page.events_of("ov-visibility"))
        notifications.click(shown)
        wait_visibility(page, mark, False)
        harness.wait_for(lambda: display.viewable(window), 10, "the main window to be mapped again")
        expect_equal(page.run("return window.ovHidden;").value, False, "window.ovHidden after the click")
    finally:
        display.close()
        notifications.close()


if __name__ == "__main__":
    harness.main(run)
