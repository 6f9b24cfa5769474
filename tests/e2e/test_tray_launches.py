"""Launch after launch, the program registers its tray item with the watcher that is already
running, each time within a few seconds of its start. Prints the count and the slowest time."""
import time

import harness
import tray
from harness import expect

LAUNCHES = 100
WITHIN = 5  # seconds from the start to the registration


def run(t):
    watcher = tray.FakeWatcher(t.bus)
    slowest = 0.0
    try:
        for launch in range(1, LAUNCHES + 1):
            program = t.start_program()
            started = time.monotonic()
            try:
                watcher.wait_item(WITHIN, pid=program.pid)
            except TimeoutError:
                raise harness.Failure(f"launch {launch} of {LAUNCHES}: no tray item within {WITHIN}s; "
                                      f"stderr: {program.stderr()!r}")
            slowest = max(slowest, time.monotonic() - started)
            expect(program.running(), f"launch {launch}: the program ended")
            program.stop()
        print(f"tray launches: {LAUNCHES} registered, slowest {slowest:.2f} s")
    finally:
        watcher.close()


if __name__ == "__main__":
    harness.main(run)
