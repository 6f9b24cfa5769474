"""The speakers overlay as the X server sees it: built hidden and click-through, shown in the
chosen corner of the work area, hidden again by a call with no names and no metrics."""
import harness
import x11
from harness import err, ok, expect, expect_equal

TITLE = "Orvane Voice · Говорят"


def run(t):
    display = x11.Display(t.display)
    try:
        program = t.start_program()
        page = t.server.wait_page(path="/")

        reply = page.invoke("overlay", {"names": ["Anna", 'Bo "B" \\ <i>x</i>'], "corner": "bottom-right",
                                        "alpha": 80, "metrics": True})
        expect_equal(reply, ok(None), "first call")
        overlay = x11.wait_window(display, program.pid, TITLE)
        # Without a window manager the work area is the whole screen, at scale 1.
        screen_w, screen_h = display.screen_size()
        expect_equal(display.geometry(overlay), (screen_w - 320, screen_h - 2 * 44 - 65 - 20, 310, 335),
                     "bottom right place and size")
        expect_equal(display.input_rectangles(overlay), 0, "clicks pass through")

        expect_equal(page.invoke("overlay", {"names": ["x"] * 7, "corner": "top-left", "alpha": 50}),
                     err("invalid names"), "seven names")
        expect(display.viewable(overlay), "an invalid call hid the overlay")

        expect_equal(page.invoke("overlay", {"names": ["Anna"], "corner": "top-left", "alpha": 50}), ok(None),
                     "top left")
        harness.wait_for(lambda: display.geometry(overlay)[:2] == (20, 20), 10,
                         f"a move to the top left (at {display.geometry(overlay)})")

        expect_equal(page.invoke("overlay", {"names": [], "corner": "", "alpha": 0}), ok(None), "nothing to show")
        harness.wait_for(lambda: not display.viewable(overlay), 10, "the overlay to be hidden")
        expect(display.exists(overlay), "the hidden overlay was destroyed")
    finally:
        display.close()


if __name__ == "__main__":
    harness.main(run)
