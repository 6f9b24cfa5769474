"""Asynchronous commands beside slow update checks: the reply times of `overlay` and `chat_window`
while four `update_client` checks hang on an update server that accepts and never answers, against
the same calls with no check under way, in one run of the program. The phases alternate; each
hanging phase ends by closing the server's connections, which fails the checks at once. Prints the
mean and the slowest reply of each phase and the ratio of the means (goal: at most 1.20).

    unshare -n bash -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
        /usr/bin/python3 bench/async/async_bench.py --build-dir <build dir>'

(a build with the test settings of scripts/test-settings.sh; the update origin is 127.0.0.1:8444).
"""
import argparse
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
UPDATE_PORT = 8444
CHECKS = 4
# Longer than the update client's own limit of 45 s, so that a reply held behind the checks is
# measured rather than given up on.
REPLY_LIMIT = 120

ROUND = """
const t0 = performance.now();
const a = await ovShell.invoke("overlay", {names: ["Anna", "Bo"], corner: "bottom-right", alpha: 200,
                                           metrics: false});
const t1 = performance.now();
const b = await ovShell.invoke("chat_window", {space: 1, channel: 2, thread: 3});
const t2 = performance.now();
if (a !== null || b !== null) throw new Error("unexpected replies " + JSON.stringify([a, b]));
return [t1 - t0, t2 - t1];
"""


class SilentServer:
    """Accepts connections on the update port and never sends a byte."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", UPDATE_PORT))
        self.listener.listen(64)
        self.lock = threading.Lock()
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.held.append(conn)

    def count(self):
        with self.lock:
            return len(self.held)

    def release(self):
        with self.lock:
            held, self.held = self.held, []
        for conn in held:
            conn.close()

    def close(self):
        self.release()
        self.listener.close()


def measure(page, rounds):
    times = []
    for _ in range(rounds):
        reply = page.run(ROUND, timeout=REPLY_LIMIT)
        if not reply.ok:
            raise harness.Failure(f"round failed: {reply.value}")
        times.extend(reply.value)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--pki-dir", default=os.path.join(ROOT, "build", "test-pki"))
    parser.add_argument("--phases", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=15)
    options = parser.parse_args()
    lock = harness.lock_ports(300)
    t = harness.Test(options.build_dir, options.pki_dir)
    server = SilentServer()
    phases = {"no checks": [], "4 checks hanging": []}
    held_throughout = True
    try:
        t.start_program()
        page = t.server.wait_page(path="/", timeout=60)
        page.run(ROUND, timeout=REPLY_LIMIT)  # warm-up: the windows exist from here on
        for _ in range(options.phases):
            phases["no checks"].extend(measure(page, options.rounds))

            page.run(f"""
                window.benchChecksDone = 0;
                for (let i = 0; i < {CHECKS}; ++i) {{
                  ovShell.invoke("update_client", {{install: false}})
                    .finally(() => {{ window.benchChecksDone += 1; }});
                }}
                return null;""")
            harness.wait_for(lambda: server.count() >= CHECKS, 20, "the checks to connect")
            phases["4 checks hanging"].extend(measure(page, options.rounds))
            pending = page.run("return window.benchChecksDone;").value == 0 and server.count() >= CHECKS
            held_throughout = held_throughout and pending
            server.release()
            harness.wait_for(lambda: page.run("return window.benchChecksDone;").value == CHECKS, REPLY_LIMIT,
                             "the checks to end")
    finally:
        server.close()
        t.close()
        lock.close()

    means = {}
    for name, values in phases.items():
        means[name] = statistics.mean(values)
        print(f"{name:17} mean {means[name]:8.1f} ms  median {statistics.median(values):7.1f} ms  "
              f"slowest {max(values):8.1f} ms  ({len(values)} replies)")
    if not held_throughout:
        print("the checks ended while the replies were measured: the replies waited for them")
    ratio = means["4 checks hanging"] / means["no checks"]
    print(f"ratio {ratio:.3f} (goal <= 1.20)")


if __name__ == "__main__":
    main()
