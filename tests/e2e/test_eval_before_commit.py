"""A script evaluated in a window whose page has not committed its first document waits for the
commit; when the window is destroyed first, the evaluation fails instead of waiting for ever. The
page here is an address whose server accepts the connection and never answers."""
import socket
import threading

import harness
import x11
from harness import expect_equal


def run(t):
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)  # never accepted: the page never commits
    display = x11.Display(t.display)
    try:
        port = silent.getsockname()[1]
        probe = t.start_probe("--window", f"pending=http://127.0.0.1:{port}/")
        window = x11.wait_window(display, probe.pid, "probe pending")

        answer = {}
        waiting = threading.Thread(target=lambda: answer.update(result=probe.op("eval pending window.x = 1", 30)))
        waiting.start()
        waiting.join(2)
        expect_equal(answer, {}, "the evaluation answered before the page committed")

        display.request_close(window)
        waiting.join(20)
        expect_equal(answer.get("result"), ("error", "the window has been destroyed"), "the evaluation's answer")
    finally:
        display.close()
        silent.close()


if __name__ == "__main__":
    harness.main(run)
