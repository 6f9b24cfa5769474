"""Builder settings as the X server sees them: the main window of the program (size, centring,
minimum size, decorations, default icon) and an overlay-like window of the shell probe
(transparent, undecorated, always on top, out of the taskbar, fixed size, not focusable)."""
import harness
import x11
from harness import WEB_ORIGIN, expect, expect_equal

P_MIN_SIZE, P_MAX_SIZE = 1 << 4, 1 << 5
INPUT_HINT = 1
MWM_DECORATIONS = 1 << 1


def size_hints(display, window):
    hints = display.property(window, "WM_NORMAL_HINTS")
    flags = hints[0]
    return {"min": tuple(hints[5:7]) if flags & P_MIN_SIZE else None,
            "max": tuple(hints[7:9]) if flags & P_MAX_SIZE else None}


def states(display, window):
    atoms = display.property(window, "_NET_WM_STATE") or []
    return {name for name in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR") if display.atom(name) in atoms}


def decorated(display, window):
    motif = display.property(window, "_MOTIF_WM_HINTS")
    return not (motif and motif[0] & MWM_DECORATIONS and motif[2] == 0)


def accepts_focus(display, window):
    hints = display.property(window, "WM_HINTS")
    return not (hints and hints[0] & INPUT_HINT and hints[1] == 0)


def run(t):
    display = x11.Display(t.display)
    try:
        program = t.start_program()
        t.server.wait_page(path="/")
        main = x11.wait_window(display, program.pid, "Orvane Voice")
        screen_w, screen_h = display.screen_size()
        expect_equal(display.geometry(main), ((screen_w - 1400) // 2, (screen_h - 890) // 2, 1400, 890),
                     "main window place and size")
        expect_equal(size_hints(display, main)["min"], (380, 540), "main window minimum size")
        expect(decorated(display, main), "main window undecorated")
        expect_equal(states(display, main), set(), "main window states")
        expect(accepts_focus(display, main), "main window refuses focus")
        expect_equal(display.depth(main), 24, "main window depth")
        expect(display.property(main, "_NET_WM_ICON"), "main window without the default icon")
        program.stop()

        probe = t.start_probe("--overlay", f"overlay={WEB_ORIGIN}/overlay")
        t.server.wait_page(path="/overlay")
        overlay = x11.wait_window(display, probe.pid, "probe overlay")
        expect_equal(display.geometry(overlay)[2:], (300, 400), "overlay size")
        expect_equal(display.depth(overlay), 32, "overlay depth (an RGBA visual)")
        expect(not decorated(display, overlay), "overlay decorated")
        expect_equal(states(display, overlay), {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}, "overlay states")
        expect(not accepts_focus(display, overlay), "overlay accepts focus")
        hints = size_hints(display, overlay)
        expect(hints["min"] == hints["max"] == (300, 400), f"overlay resizable: {hints}")
    finally:
        display.close()


if __name__ == "__main__":
    harness.main(run)
