"""Page bridge speed: round trips per second of invoke("desktop", {}) from a page of the web
origin, and bytes per second of binary channel messages of 19,200 bytes, beside the engine's floor
(a minimal WebKitGTK window whose script message handler answers every message at once).
Goals: a round trip at most 2 times the floor's; channel throughput at least 3,840,000 bytes/s
(20 times the capture stream's 192,000 bytes/s).

    /usr/bin/python3 bench/bridge/bridge_bench.py --build-dir <build dir> [--seconds 3]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHUNK = 19200

ROUND_TRIPS = """
    const call = %s;
    for (let i = 0; i < 200; ++i) await call();  // warm-up
    const start = performance.now();
    let n = 0;
    while (performance.now() - start < %d) { await call(); ++n; }
    return n / ((performance.now() - start) / 1000);"""

FLOOD = """
    const count = %d;
    let got = 0, bytes = 0, first = 0, last = 0;
    const done = new Promise((resolve) => {
        const channel = new ovShell.Channel((m) => {
            const now = performance.now();
            if (!first) first = now;
            last = now;
            bytes += m.byteLength;
            if (++got === count) resolve();
        });
        ovShell.invoke("desktop", {flood: channel, count});
    });
    await done;
    return (bytes - %d) / ((last - first) / 1000);"""


def page_of(t, argv):
    before = t.server.page_count()
    t.programs.append(harness.Program(argv, t.env(), t.tmp))
    page = t.server.wait_page(path="/", after=before, timeout=60)
    page.wait_event("load", timeout=60)
    return page


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--pki-dir", default=os.path.join(ROOT, "build", "test-pki"))
    parser.add_argument("--seconds", type=int, default=3)
    parser.add_argument("--messages", type=int, default=1000)
    options = parser.parse_args()
    cert = os.path.abspath(os.path.join(options.pki_dir, "cert.pem"))
    bench = os.path.join(os.path.abspath(options.build_dir), "bench", "bridge")
    lock = harness.lock_ports(300)
    t = harness.Test(options.build_dir, options.pki_dir)
    try:
        ms = options.seconds * 1000
        page = page_of(t, [os.path.join(bench, "bridge_shell")])
        shell_rate = page.run(ROUND_TRIPS % ('() => ovShell.invoke("desktop", {})', ms), timeout=60).value
        flood = page.run(FLOOD % (options.messages, CHUNK), timeout=120)
        for program in t.programs:
            program.stop()
        page = page_of(t, [os.path.join(bench, "bridge_floor"), harness.WEB_ORIGIN + "/", cert])
        floor_rate = page.run(ROUND_TRIPS % ('() => window.webkit.messageHandlers.floor.postMessage("x")', ms),
                              timeout=60).value
    finally:
        t.close()
        lock.close()
    if not flood.ok:
        raise SystemExit(f"channel flood failed: {flood.value}")
    print(f"invoke(\"desktop\")   {shell_rate:9.0f} round trips/s  ({1e6 / shell_rate:7.1f} us each)")
    print(f"engine floor        {floor_rate:9.0f} round trips/s  ({1e6 / floor_rate:7.1f} us each)")
    print(f"round trip ratio    {floor_rate / shell_rate:9.2f}  (goal <= 2)")
    print(f"channel throughput  {flood.value:9.0f} bytes/s in {CHUNK}-byte messages "
          f"({flood.value / 192000:.1f} x 192,000; goal >= 20)")


if __name__ == "__main__":
    main()
