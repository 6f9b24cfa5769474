"""Memory after the demonstration page has loaded: the proportional set size (PSS) of the
program's own process and of its whole process tree (its web and network processes), beside a
minimal WebKitGTK window (bench/startup/minimal_webkit.cpp) on the same page, in alternating runs
with fresh home directories, one program at a time. Prints the medians, their ratios and the goals
(the process at most 1.10x, the tree at most 1.05x), and what the own process's difference is made
of, by mapping (/proc/<pid>/smaps, summed by file or by kind of anonymous memory).

    /usr/bin/python3 bench/memory/memory_bench.py --build-dir <build dir> [--runs 7]

The build needs the test settings of scripts/test-settings.sh. In the process's difference, expect
mostly pages of libraries that both load but the program uses more (the JavaScript engine, which
runs in the program's own process from start-up on, and GTK, which also draws the tray's menu),
libraries only the program loads (the HTTP client with its TLS stack, the sound server client
with its codecs, the tray's indicator libraries, libsodium, libnotify), the program's own code and
heap. The tree's difference is small because the web processes are alike.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SETTLE_SECONDS = 3


def pss_kb(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    raise harness.Failure(f"no Pss in the smaps of {pid}")


def descendants(pid):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(name))
    out, todo = [], [pid]
    while todo:
        current = todo.pop()
        out.append(current)
        todo.extend(children.get(current, []))
    return out


def by_mapping(pid):
    """{mapping: PSS in kB}: files by name, anonymous memory by its kind."""
    out = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                parts = line.split(None, 5)
                path = parts[5].strip() if len(parts) > 5 else ""
                if not path:
                    name = "[anonymous]"
                elif path.startswith("["):
                    name = path.split(":")[0] + ("]" if ":" in path else "")
                elif path.startswith("/memfd:") or path.startswith("/dev/"):
                    name = path.split(" (deleted)")[0]
                else:
                    name = os.path.basename(path.split(" (deleted)")[0])
            elif first == "Pss:":
                out[name] = out.get(name, 0) + int(line.split()[1])
    return out


def measure(t, argv, run):
    program, _ = t.start_loaded(argv, t.fresh_home(run))
    try:
        time.sleep(SETTLE_SECONDS)
        own = pss_kb(program.pid)
        tree = sum(pss_kb(pid) for pid in descendants(program.pid))
        mappings = by_mapping(program.pid)
    finally:
        program.stop()
    return own, tree, mappings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--pki-dir", default=os.path.join(ROOT, "build", "test-pki"))
    parser.add_argument("--runs", type=int, default=7)
    options = parser.parse_args()
    options.build_dir = os.path.abspath(options.build_dir)
    cert = os.path.join(options.pki_dir, "cert.pem")
    argvs = {"orvane-voice": [os.path.join(options.build_dir, "orvane-voice")],
             "minimal WebKitGTK": [os.path.join(options.build_dir, "bench", "startup", "startup_minimal_webkit"),
                                   harness.WEB_ORIGIN + "/", cert]}
    lock = harness.lock_ports(300)
    t = harness.Test(options.build_dir, options.pki_dir)
    t.server.serve_demo()  # the demonstration page at the web application's address
    results = {name: [] for name in argvs}
    try:
        for name, argv in argvs.items():  # a warm-up of each
            measure(t, argv, f"warm-{name}")
        for run in range(options.runs):
            for name, argv in argvs.items():
                results[name].append(measure(t, argv, f"{run}-{name}"))
    finally:
        t.close()
        lock.close()

    medians = {name: (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
               for name, runs in results.items()}
    print(f"PSS after the demonstration page has loaded, median of {options.runs} alternating runs")
    for name, (own, tree) in medians.items():
        print(f"{name:18} process {own / 1024:7.1f} MB   tree {tree / 1024:7.1f} MB")
    program, minimal = medians["orvane-voice"], medians["minimal WebKitGTK"]
    print(f"ratio process {program[0] / minimal[0]:.3f} (goal <= 1.10)   tree {program[1] / minimal[1]:.3f} "
          f"(goal <= 1.05)")

    # By mapping: the median of each mapping's PSS over the runs, program minus minimal window.
    def median_mappings(runs):
        names = set().union(*(r[2] for r in runs))
        return {n: statistics.median(r[2].get(n, 0) for r in runs) for n in names}

    ours, theirs = median_mappings(results["orvane-voice"]), median_mappings(results["minimal WebKitGTK"])
    difference = sorted(((ours.get(n, 0) - theirs.get(n, 0), n) for n in set(ours) | set(theirs)), reverse=True)
    print(f"the process's difference by mapping (kB; {program[0] - minimal[0]:+.0f} kB in all):")
    for kb, name in difference:
        if abs(kb) >= 200:
            print(f"  {kb:+8.0f}  {name}  ({ours.get(name, 0):.0f} against {theirs.get(name, 0):.0f})")
    only_ours = sorted(((kb, n) for n, kb in ours.items() if n not in theirs and kb > 0), reverse=True)
    print(f"  of which mappings only the program has: {sum(kb for kb, _ in only_ours):+.0f} kB "
          f"({', '.join(f'{n} {kb:.0f}' for kb, n in only_ours)})")


if __name__ == "__main__":
    main()
