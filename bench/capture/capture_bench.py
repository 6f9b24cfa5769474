"""Capture cost: the CPU of a process and of its web process while a page of the web origin
receives one application's sound (a player on a private PulseAudio server, 192,000 bytes/s) for
10 s, for the program (app_audio on an onAudio channel) and for the engine's floor (capture_floor:
the same engine and sound server doing only that work), in alternating rounds, beside
`parec --monitor-stream` recording the same stream at the same 10 ms fragment to /dev/null, as
shares of one core. Both load the same fixture page. Per thread: CPU and wake-ups per second
(voluntary and involuntary context switches). Goal: each of the program's two processes at most
1.3 times the floor's.

    /usr/bin/python3 bench/capture/capture_bench.py --build-dir <build dir> [--seconds 10] [--rounds 3]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GOAL = 1.3


def thread_stats(pid):
    """{tid: (name, cpu seconds, context switches)} of every thread of `pid`."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = f.read()
            # Nanoseconds on a CPU: finer than the clock ticks of stat.
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0]) / 1e9
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        if tid == str(pid):
            name += " (main)"
        switches = sum(int(line.split()[1]) for line in status.splitlines() if "ctxt_switches:" in line)
        out[tid] = (name, cpu, switches)
    return out


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
            out.append((int(entry), name))
    return out


def measure(watched, seconds):
    """For each watched process: (% of one core, {thread name: [% of a core, wake-ups/s]})."""
    before = {name: thread_stats(pid) for name, pid in watched.items()}
    start = time.monotonic()
    time.sleep(seconds)
    after = {name: thread_stats(pid) for name, pid in watched.items()}
    elapsed = time.monotonic() - start
    result = {}
    for name in watched:
        threads = {}
        total = 0.0
        for tid, (thread, cpu, switches) in after[name].items():
            cpu0, switches0 = before[name].get(tid, (thread, 0.0, 0))[1:]
            entry = threads.setdefault(thread, [0.0, 0.0])
            entry[0] += (cpu - cpu0) / elapsed * 100
            entry[1] += (switches - switches0) / elapsed
            total += (cpu - cpu0) / elapsed * 100
        result[name] = (total, threads)
    return result, elapsed


def write_tone(path, seconds):
    # A slow ramp, so the stream is never silent.
    frame = bytearray()
    for i in range(48000):
        v = ((i * 7) % 20000) - 10000
        frame += v.to_bytes(2, "little", signed=True) * 2
    with open(path, "wb") as f:
        for _ in range(seconds):
            f.write(frame)


def pactl(env, *args):
    return subprocess.run(["pactl", *args], env=env, capture_output=True, text=True).stdout


def web_process(pid):
    web = [child for child, name in children(pid) if name.startswith("WebKitWebProces")]
    harness.expect(len(web) == 1, f"not one web process: {web}")
    return web[0]


def run_phase(t, kind, argv, env, player, apps, parec, seconds):
    """One measured run of the program or of the floor: what measure() gives and bytes/s received."""
    program, page = t.start_loaded(argv, env)
    try:
        if kind == "program":
            started = page.run(f"""
                window.captured = 0;
                const channel = new ovShell.Channel((m) => {{ window.captured += m.byteLength; }});
                return await ovShell.invoke("app_audio", {{pid: {player.pid}, name: {apps[str(player.pid)]!r},
                                                           onAudio: channel}});""")
        else:
            started = page.run("window.captured = 0;"
                               "window.ovFloorBytes = (buffer) => { window.captured += buffer.byteLength; };")
        harness.expect(started.ok, f"{kind}: {started}")
        harness.wait_for(lambda: page.run("return window.captured;").value > 192000, 10, f"captured sound ({kind})")
        time.sleep(1)
        web = web_process(program.pid)
        before_bytes = page.run("return window.captured;").value
        share, elapsed = measure({"process": program.pid, "web process": web, "parec": parec.pid}, seconds)
        received = (page.run("return window.captured;").value - before_bytes) / elapsed
    finally:
        program.stop()
    return share, received


def print_threads(title, threads):
    print(f"  {title}")
    for name, (cpu, wakes) in sorted(threads.items(), key=lambda item: -item[1][0]):
        if cpu >= 0.05 or wakes >= 5:
            print(f"    {name:22} {cpu:5.2f} % {wakes:6.0f} wake-ups/s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--pki-dir", default=os.path.join(ROOT, "build", "test-pki"))
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    build = os.path.abspath(options.build_dir)
    cert = os.path.abspath(os.path.join(options.pki_dir, "cert.pem"))
    lock = harness.lock_ports(300)
    t = harness.Test(build, options.pki_dir)
    procs = []
    runs = {"program": [], "floor": []}
    try:
        run = os.path.join(t.tmp, "pulse")
        os.makedirs(run)
        socket = os.path.join(run, "native")
        pulse = {"PULSE_SERVER": "unix:" + socket, "PULSE_RUNTIME_PATH": run}
        env = t.env(**pulse)
        procs.append(subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
             "-L", "module-null-sink rate=48000 format=s16le channels=2",
             "-L", "module-native-protocol-unix socket=" + socket],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        harness.wait_for(lambda: subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0,
                         10, "the sound server")
        tone = os.path.join(t.tmp, "tone.raw")
        write_tone(tone, options.rounds * 2 * (options.seconds + 15) + 30)
        player = subprocess.Popen(["pacat", "--playback", "--format=s16le", "--rate=48000", "--channels=2",
                                   "--latency-msec=30", tone], env=env)
        procs.append(player)
        harness.wait_for(lambda: pactl(env, "list", "short", "sink-inputs").strip(), 10, "the player's stream")
        sink_input = pactl(env, "list", "short", "sink-inputs").split()[0]
        # The program's fragment: 10 ms.
        parec = subprocess.Popen(["parec", f"--monitor-stream={sink_input}", "--format=s16le", "--rate=48000",
                                  "--channels=2", "--latency-msec=10"], env=env, stdout=subprocess.DEVNULL)
        procs.append(parec)

        apps = None
        for i in range(options.rounds):
            order = ["program", "floor"] if i % 2 == 0 else ["floor", "program"]
            for kind in order:
                if kind == "program":
                    argv = [os.path.join(build, "orvane-voice")]
                    if apps is None:
                        probe = harness.Program(argv, t.env(**pulse), t.tmp)
                        t.programs.append(probe)
                        try:
                            page = t.server.wait_page(path="/", after=t.server.page_count(), timeout=60)
                            apps = page.invoke("sound_apps", {}).value
                        finally:
                            probe.stop()
                        harness.expect(str(player.pid) in apps, f"the player is not listed: {apps}")
                else:
                    argv = [os.path.join(build, "bench", "capture", "capture_floor"), harness.WEB_ORIGIN + "/",
                            cert, sink_input]
                runs[kind].append(run_phase(t, kind, argv, pulse, player, apps, parec, options.seconds))
    finally:
        for proc in reversed(procs):
            proc.terminate()
            proc.wait()
        t.close()
        lock.close()

    def median(kind, process):
        return statistics.median(share[process][0] for share, _ in runs[kind])

    parec_share = statistics.median(share["parec"][0] for kind in runs for share, _ in runs[kind])
    print(f"{options.rounds} rounds of {options.seconds} s, medians, % of one core:")
    print(f"{'':14} {'program':>8} {'floor':>8} {'x floor':>8} {'x parec':>8}")
    for process in ("process", "web process"):
        program, floor = median("program", process), median("floor", process)
        print(f"{process:14} {program:8.2f} {floor:8.2f} {program / max(floor, 0.01):8.2f} "
              f"{program / max(parec_share, 0.01):8.2f}   (goal <= {GOAL} x floor)")
    print(f"{'parec 10 ms':14} {parec_share:8.2f}")
    for kind in runs:
        rates = [received for _, received in runs[kind]]
        print(f"{kind} page received {statistics.median(rates):.0f} bytes/s")
    for kind in runs:
        share, _ = runs[kind][-1]
        print(f"{kind}, per thread (last round):")
        print_threads(f"process {share['process'][0]:.2f} %", share["process"][1])
        print_threads(f"web process {share['web process'][0]:.2f} %", share["web process"][1])


if __name__ == "__main__":
    main()
