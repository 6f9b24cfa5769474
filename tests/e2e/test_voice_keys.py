"""Voice keys in the real program, with keys pressed through the X test extension and the active
window announced as a window manager does: the push-to-talk key sends "talk" and "release" (also
when the main window comes to the front while it is held), Ctrl+Shift+M "mic" and Ctrl+Shift+D
"deaf", "mic" before "deaf" when both go down at once, and nothing for Ctrl+Shift+M while the main
window is the active one."""
import time

import desktop_env
import harness
import x11
from harness import expect_equal, ok

TALK = "f"  # "KeyF"
MIC = "Control_L+Shift_L+m"
DEAF = "Control_L+Shift_R+d"
# M goes first: a loaded X server may hand the chord's events over in two writes, and a poll
# between them must not turn the order round.
BOTH = "Control_R+Shift_L+m+d"


class Keys:
    def __init__(self, display, page):
        self.display = display
        self.page = page
        self.expected = []

    def press(self, action, chord, *words):
        """Presses or lets go of `chord`; the page then hears `words` next, in this order."""
        self.display.keys(action, chord)
        self.expect(*words)

    def expect(self, *words):
        self.expected += words
        try:
            harness.wait_for(lambda: len(self.page.events_of("key")) >= len(self.expected), 5, "messages")
        except harness.Failure:
            pass
        expect_equal(self.page.events_of("key"), self.expected, "messages on onKey")

    def tap_talk(self):
        """Push-to-talk pressed and let go. Key events reach the poller in order, so its "talk"
        also shows that every key let go before has been seen."""
        self.press("down", TALK, "talk")
        self.press("up", TALK, "release")


def run(t):
    program = t.start_program()
    page = t.server.wait_page(path="/")
    display = desktop_env.Desktop(t.display)
    try:
        main_window = x11.wait_window(display, program.pid, "Orvane Voice")
        game = display.other_window("a game")
        display.set_active(game)
        reply = page.run("""
            const onKey = new ovShell.Channel((word) => report("key", word));
            return await ovShell.invoke("voice_keys", {onKey, key: "KeyF"});""")
        expect_equal(reply, ok(None), "voice_keys reply")
        keys = Keys(display, page)

        keys.tap_talk()
        for chord, words in ((MIC, ["mic"]), (DEAF, ["deaf"]), (BOTH, ["mic", "deaf"])):
            keys.press("down", chord, *words)
            keys.press("up", chord)
            keys.tap_talk()

        # While the main window is the active one the shortcut is the page's own.
        display.set_active(main_window)
        keys.press("down", MIC)
        time.sleep(0.15)  # several polls see it held
        keys.press("up", MIC)
        display.set_active(game)
        keys.tap_talk()
        keys.press("down", MIC, "mic")
        keys.press("up", MIC)

        # Push-to-talk held while the windows change places.
        keys.press("down", TALK, "talk")
        display.set_active(main_window)
        keys.expect("release")
        display.set_active(game)
        keys.expect("talk")
        keys.press("up", TALK, "release")
    finally:
        display.close()


if __name__ == "__main__":
    harness.main(run)
