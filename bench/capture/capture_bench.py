"""Capture cost: the CPU of the program's process and of its web process while a page of the web
origin receives one application's sound through app_audio for 10 s (a player on a private
PulseAudio server), beside `parec --monitor-stream` recording the same stream to /dev/null over
the same 10 s, as shares of one core. Goal: each of the two processes at most 2.5 times parec.

    /usr/bin/python3 bench/capture/capture_bench.py --build-dir <build dir> [--seconds 10]
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """CPU time of a process (all its threads), or of one thread given as "pid/tid"."""
    path = f"/proc/{pid}/stat" if "/" not in str(pid) else "/proc/%s/task/%s/stat" % tuple(str(pid).split("/"))
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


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
    """CPU shares (% of one core) of the watched processes over `seconds`, and the time taken."""
    before = {name: cpu_seconds(pid) for name, pid in watched.items()}
    start = time.monotonic()
    time.sleep(seconds)
    after = {name: cpu_seconds(pid) for name, pid in watched.items()}
    elapsed = time.monotonic() - start
    return {name: (after[name] - before[name]) / elapsed * 100 for name in watched}, elapsed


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--pki-dir", default=os.path.join(ROOT, "build", "test-pki"))
    parser.add_argument("--seconds", type=int, default=10)
    options = parser.parse_args()
    lock = harness.lock_ports(300)
    t = harness.Test(os.path.abspath(options.build_dir), options.pki_dir)
    procs = []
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
        write_tone(tone, options.seconds + 30)
        player = subprocess.Popen(["pacat", "--playback", "--format=s16le", "--rate=48000", "--channels=2",
                                   "--latency-msec=30", tone], env=env)
        procs.append(player)
        harness.wait_for(lambda: pactl(env, "list", "short", "sink-inputs").strip(), 10, "the player's stream")
        sink_input = pactl(env, "list", "short", "sink-inputs").split()[0]

        program = t.start_program(env=pulse)
        page = t.server.wait_page(path="/", timeout=60)
        web = [pid for pid, name in children(program.pid) if name.startswith("WebKitWebProces")]
        harness.expect(web, "no web process")
        idle, _ = measure({"orvane-voice": program.pid, **{f"web process {pid}": pid for pid in web}}, options.seconds)
        apps = page.invoke("sound_apps", {}).value
        harness.expect(str(player.pid) in apps, f"the player is not listed: {apps}")
        started = page.run(f"""
            window.captured = 0;
            const channel = new ovShell.Channel((m) => {{ window.captured += m.byteLength; }});
            return await ovShell.invoke("app_audio", {{pid: {player.pid}, name: {apps[str(player.pid)]!r},
                                                       onAudio: channel}});""")
        harness.expect(started.ok, f"app_audio: {started}")
        harness.wait_for(lambda: page.run("return window.captured;").value > 192000, 10, "captured sound")
        parec = subprocess.Popen(["parec", f"--monitor-stream={sink_input}", "--format=s16le", "--rate=48000",
                                  "--channels=2"], env=env, stdout=subprocess.DEVNULL)
        procs.append(parec)
        time.sleep(1)
        before_bytes = page.run("return window.captured;").value
        watched = {"orvane-voice": program.pid, "  its event thread": f"{program.pid}/{program.pid}",
                   "parec": parec.pid, **{f"web process {pid}": pid for pid in web}}
        share, elapsed = measure(watched, options.seconds)
        received = page.run("return window.captured;").value - before_bytes
    finally:
        for proc in reversed(procs):
            proc.terminate()
            proc.wait()
        t.close()
        lock.close()
    for name, value in idle.items():
        print(f"{name + ', idle page':24} {value:5.2f} % of a core")
    for name, value in share.items():
        print(f"{name:24} {value:5.2f} % of a core")
    print(f"page received {received / elapsed:.0f} bytes/s")
    base = max(share["parec"], 0.1)
    for name, value in share.items():
        if name != "parec" and not name.startswith(" "):
            print(f"{name:24} {value / base:5.2f} x parec (goal <= 2.5)")


if __name__ == "__main__":
    main()
