"""Window queries and operations called from a thread other than the event thread (the shell
probe's operation reader), checked against what the X server shows."""
import harness
import x11
from harness import WEB_ORIGIN, expect, expect_equal


def run(t):
    # Labelled "main" so that the page may call commands (the probe channel below).
    probe = t.start_probe("--window", f"main={WEB_ORIGIN}/ops")
    page = t.server.wait_page(path="/ops")
    display = x11.Display(t.display)
    try:
        window = x11.wait_window(display, probe.pid, "probe main")
        expect_equal(probe.op("handle main"), ("ok", str(window)), "native handle")
        width, height = display.screen_size()
        expect_equal(probe.op("monitor main"), ("ok", f"0 0 {width} {height} 1"), "monitor work area and scale")
        expect_equal(probe.op("visible main"), ("ok", "true"), "visible")
        expect_equal(probe.op("minimized main"), ("ok", "false"), "minimised")

        expect_equal(probe.op("position main 100 200"), ("ok", ""), "set_position")
        harness.wait_for(lambda: display.geometry(window)[:2] == (100, 200), 10, "the window at 100,200")

        # Placed from outside: the shell reports the move and the resize.
        mark = len(probe.lines)
        display.move_resize(window, 150, 250, 640, 480)
        probe.wait_line(r"^window_event main resized$", after=mark)
        probe.wait_line(r"^window_event main moved$", after=mark)

        expect_equal(probe.op("hide main"), ("ok", ""), "hide")
        harness.wait_for(lambda: not display.viewable(window), 10, "the window to be unmapped")
        expect_equal(probe.op("visible main"), ("ok", "false"), "visible after hide")
        expect_equal(probe.op("show main"), ("ok", ""), "show")
        harness.wait_for(lambda: display.viewable(window), 10, "the window to be mapped")
        expect_equal(probe.op("focus main"), ("ok", ""), "focus")
        expect_equal(probe.op("unminimize main"), ("ok", ""), "unminimize")

        expect(display.input_rectangles(window) > 0, "the window takes pointer input")
        expect_equal(probe.op("ignore_cursor main 1"), ("ok", ""), "ignore cursor events")
        harness.wait_for(lambda: display.input_rectangles(window) == 0, 10, "an empty input shape")
        expect_equal(probe.op("ignore_cursor main 0"), ("ok", ""), "take cursor events again")
        harness.wait_for(lambda: display.input_rectangles(window) > 0, 10, "the input shape back")

        expect_equal(probe.op("eval main window.evaluated = 6 * 7"), ("ok", ""), "eval")
        expect_equal(page.run("return window.evaluated;").value, 42, "the evaluated script's effect")

        # A channel of the page stops delivering once the window is gone.
        channel = page.run("""
            const c = new ovShell.Channel(() => {});
            await ovShell.invoke("game_watch", {probe: c});
            return c.id;""").value
        mark = len(probe.lines)
        expect_equal(probe.op("destroy main"), ("ok", ""), "destroy")
        probe.wait_line(rf"^channel {channel} closed$", after=mark)
        probe.wait_line(r"^window_event main destroyed$", after=mark)
        harness.wait_for(lambda: not display.exists(window), 10, "the X window to go")
        for op in ("visible main", "show main", "handle main", "eval main 1"):
            expect_equal(probe.op(op), ("error", "the window has been destroyed"), f"{op} after destroy")

        mark = len(probe.lines)
        expect_equal(probe.op("exit 3"), ("ok", ""), "exit from another thread")
        probe.wait_line(r"^run_event exit_requested 3$", after=mark)
        probe.wait_line(r"^run_event exit 3$", after=mark)
        expect_equal(probe.wait_exit(30), 3, "exit status")
    finally:
        display.close()


if __name__ == "__main__":
    harness.main(run)
