"""SIGTERM, SIGINT and SIGHUP end the program through its normal exit: both run events (and so
the exit clean-up) and status 0. A second signal while the clean-up is still running ends the
process at once. Seen through the shell probe, whose clean-up can be made slow."""
import signal

import harness
from harness import expect, expect_equal

RUN_EVENTS = r"^run_event (exit_requested|exit) "


def run(t):
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        probe = t.start_probe()
        probe.wait_line(r"^run_event ready 0$")
        probe.proc.send_signal(sig)
        expect_equal(probe.wait_exit(30), 0, f"exit status after {sig.name}")
        expect_equal(probe.lines_matching(RUN_EVENTS), ["run_event exit_requested 0", "run_event exit 0"],
                     f"run events after {sig.name}")

    probe = t.start_probe("--slow-exit", "120000")
    probe.wait_line(r"^run_event ready 0$")
    probe.proc.send_signal(signal.SIGTERM)
    probe.wait_line(r"^run_event exit_requested 0$")
    probe.proc.send_signal(signal.SIGTERM)
    expect_equal(probe.wait_exit(30), -signal.SIGTERM, "a second signal during the clean-up ends it at once")
    expect(not probe.lines_matching(r"^run_event exit "), "the clean-up was cut short")


if __name__ == "__main__":
    harness.main(run)
