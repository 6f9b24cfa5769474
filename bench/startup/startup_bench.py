"""Start-up time: from starting the program to the load event of its main page, side by side with a
minimal WebKitGTK window loading the same page, in alternating runs with fresh home directories.
Prints both medians and their ratio (goal: at most 1.10).

    /usr/bin/python3 bench/startup/startup_bench.py --build-dir <build dir> [--runs 15]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def time_to_load(t, argv, run):
    env = t.fresh_home(run)
    start = time.monotonic()
    program, _ = t.start_loaded(argv, env)
    elapsed = time.monotonic() - start
    program.stop()
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--pki-dir", default=os.path.join(ROOT, "build", "test-pki"))
    parser.add_argument("--runs", type=int, default=15)
    options = parser.parse_args()
    cert = os.path.join(options.pki_dir, "cert.pem")
    program = [os.path.join(options.build_dir, "orvane-voice")]
    minimal = [os.path.join(options.build_dir, "bench", "startup", "startup_minimal_webkit"),
               harness.WEB_ORIGIN + "/", cert]
    lock = harness.lock_ports(300)
    t = harness.Test(options.build_dir, options.pki_dir)
    times = {"orvane-voice": [], "minimal WebKitGTK": []}
    try:
        # One warm-up of each, so neither pays alone for the first disk reads.
        time_to_load(t, program, "warm-program")
        time_to_load(t, minimal, "warm-minimal")
        for run in range(options.runs):
            times["orvane-voice"].append(time_to_load(t, program, f"program-{run}"))
            times["minimal WebKitGTK"].append(time_to_load(t, minimal, f"minimal-{run}"))
    finally:
        t.close()
        lock.close()
    medians = {name: statistics.median(values) for name, values in times.items()}
    for name, values in times.items():
        print(f"{name:18} median {medians[name] * 1000:7.1f} ms  (min {min(values) * 1000:.1f}, "
              f"max {max(values) * 1000:.1f}, {len(values)} runs)")
    ratio = medians["orvane-voice"] / medians["minimal WebKitGTK"]
    print(f"ratio {ratio:.3f} (goal <= 1.10)")


if __name__ == "__main__":
    main()
