"""What the program costs a player while it sits beside a game: the CPU time of the program's own
process over a run with every worker going (voice keys with a game window in front, the game
watcher, the sampler with metrics on and the overlay shown, ducking sent a level every 2 s),
beside a minimal WebKitGTK window showing the same page over the same time, in one run. Both as
shares of one core, and as multiples of an empty 16 ms loop (bench/idle/empty_loop.cpp) measured
over the same time: what one wake-up costs varies a lot between machines, a multiple of the empty
loop carries over. Goals: the program's cost above the minimal window at most 3 empty loops with
300 processes, at most 4 with 1,000.

The game is a sound player on a private PulseAudio server that goes by a known game's Windows
path, so that detection, the watcher and ducking all find it. Run it in namespaces of its own, so
that no other program on the machine sees that game and the fixture ports are private; with no
DISPLAY set it starts its own X server and session bus:

    unshare -n -p -f --mount-proc bash -c 'ip link set lo up; export TMPDIR=$(mktemp -d -p /tmp); \
      unset DISPLAY; /usr/bin/python3 bench/idle/idle_bench.py --build-dir <build dir>'

The build needs the test settings of scripts/test-settings.sh. Detection walks every process, so
the run tops the process list up to a desktop's worth (--processes) with idle ones. The program's
share is also split by the threads each worker's start added; "the rest" is every thread that was
there before the first start, listed by thread name beside the minimal window's threads of the
same names. In this scenario it is made of: the GTK main thread (the sampler's script evaluation
every second, the overlay's redraw in the seconds whose figures changed, the page's game_duck call
every 2 s and its reply), the engine's VBlankMonitor (display-refresh ticks that run for a while
after each overlay update) and its ReceiveQueue (messages from the two web processes). The minimal window's page never changes,
so its threads stay almost idle. CPU time is the
scheduler's run time of each thread alive at the end of the run (threads that end during the run
are not counted; none of the workers' does).
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import desktop_env  # noqa: E402
import harness  # noqa: E402
import x11  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GAME = "C:\\Games\\WarThunder\\aces.exe"
GAME_TITLE = "War Thunder"
OVERLAY_TITLE = "Orvane Voice · Говорят"

# Each worker's start, in turn, so that the threads each one adds can be told apart.
STARTS = [
    ("voice keys", """
        const onKey = new ovShell.Channel((word) => report("key", word));
        return await ovShell.invoke("voice_keys", {onKey, key: "KeyF"});"""),
    ("game watcher", """
        const onGame = new ovShell.Channel((title) => report("game", title));
        return await ovShell.invoke("game_watch", {onGame});"""),
    ("overlay and sampler", """
        return await ovShell.invoke("overlay", {names: ["Anna", "Bo"], corner: "bottom-right", alpha: 80,
                                                metrics: true});"""),
    ("duck worker", """
        window.duckErrors = 0;
        const duck = () => ovShell.invoke("game_duck", {percent: 40}).catch(() => ++window.duckErrors);
        setInterval(duck, 2000);
        return await duck();"""),
]


def thread_seconds(pid):
    """{thread id: (name, seconds)} of the threads alive now: the time each has run on a CPU, in
    nanoseconds from the scheduler (clock ticks are too coarse for an empty loop's share)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().rstrip("\n")
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ran = int(f.read().split()[0]) / 1e9
        except (OSError, IndexError, ValueError):
            continue
        out[int(tid)] = (name, ran)
    return out


def cpu_seconds(threads_before, threads_after):
    """What the threads alive at the end ran between the two readings."""
    return sum(end - threads_before.get(tid, (name, 0.0))[1] for tid, (name, end) in threads_after.items())


def by_owner(before, after, owner_of):
    """CPU seconds over the run, summed by owner_of(thread id, thread name)."""
    used = {}
    for tid, (name, end) in after.items():
        owner = owner_of(tid, name)
        used[owner] = used.get(owner, 0.0) + end - before.get(tid, (name, 0.0))[1]
    return sorted(used.items(), key=lambda item: -item[1])


def shares(used, seconds, loop):
    """Owners under a hundredth of a loop are left out."""
    return ", ".join(f"{owner} {100 * value / seconds:.3f} % ({value / loop:.2f} loops)" for owner, value in used
                     if value >= loop / 100)


def spawn(helpers, argv, executable, env=None):
    proc = subprocess.Popen(argv, executable=executable, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    helpers.append(proc)
    return proc


def start_sound_server(t, helpers):
    """A private PulseAudio server with a null sink; the variables that reach it."""
    run = os.path.join(t.tmp, "pulse")
    os.makedirs(run)
    socket = os.path.join(run, "native")
    pulse = {"PULSE_RUNTIME_PATH": run, "PULSE_SERVER": "unix:" + socket}
    spawn(helpers, ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                    "-L", "module-null-sink", "-L", f"module-native-protocol-unix socket={socket}"],
          "/usr/bin/pulseaudio", {**t.env(), **pulse})
    harness.wait_for(lambda: os.path.exists(socket), 15, "the sound server's socket")
    return pulse


def game_volume(env):
    """The game's stream volume as a linear factor, as the sound server reports it, or None."""
    text = subprocess.run(["pactl", "list", "sink-inputs"], env=env, capture_output=True, text=True).stdout
    for block in text.split("\n\n"):
        if "aces.exe" in block:
            for line in block.splitlines():
                if line.strip().startswith("Volume:"):
                    # "Volume: front-left: 55275 /  84% / -4.44 dB, ..." in the server's cubic scale
                    return round((int(line.split(":")[2].split("/")[0]) / 65536) ** 3, 2)
    return None


def lowered(env):
    return game_volume(env) == 0.6


def top_up_processes(helpers, wanted):
    present = sum(1 for name in os.listdir("/proc") if name.isdigit())
    for _ in range(max(0, wanted - present)):
        spawn(helpers, ["sleep", "3600"], "/bin/sleep")
    return max(present, wanted)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--pki-dir", default=os.path.join(ROOT, "build", "test-pki"))
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--processes", type=int, default=300)
    options = parser.parse_args()
    options.build_dir = os.path.abspath(options.build_dir)
    cert = os.path.join(options.pki_dir, "cert.pem")
    minimal_argv = [os.path.join(options.build_dir, "bench", "startup", "startup_minimal_webkit"),
                    harness.WEB_ORIGIN + "/", cert]

    lock = harness.lock_ports(300)
    t = harness.Test(options.build_dir, options.pki_dir)
    desktop = desktop_env.Desktop(t.display)
    helpers = []
    try:
        processes = top_up_processes(helpers, options.processes)
        pulse = start_sound_server(t, helpers)
        pulse_env = {**t.env(), **pulse}
        player = os.path.join(t.tmp, "player")
        shutil.copy("/usr/bin/pacat", player)
        spawn(helpers, [GAME, "--playback", "--format=s16le", "--rate=8000", "--channels=2", "--latency-msec=50",
                        "/dev/urandom"], player, pulse_env)
        harness.wait_for(lambda: game_volume(pulse_env) is not None, 15, "the game's sound stream")
        # The game's window is the active one, as while playing.
        desktop.set_active(desktop.other_window(GAME_TITLE))

        program = t.start_program(env=pulse)
        page = t.server.wait_page(path="/")
        before = t.server.page_count()
        empty_loop = spawn(helpers, [os.path.join(options.build_dir, "bench", "idle", "idle_empty_loop")],
                           os.path.join(options.build_dir, "bench", "idle", "idle_empty_loop"))
        minimal = harness.Program(minimal_argv, t.env(), t.tmp)
        t.programs.append(minimal)
        t.server.wait_page(path="/", after=before)

        owners = {}
        for worker, script in STARTS:
            threads = desktop_env.wait_threads_settle(program.pid, "orvane-voice")
            harness.expect_equal(page.run(script), harness.ok(None), f"the start of the {worker}")
            for tid in desktop_env.wait_threads_settle(program.pid, "orvane-voice") - threads:
                owners[tid] = worker
        page.wait_event("game", where=lambda title: title == GAME_TITLE)
        x11.wait_window(desktop, program.pid, OVERLAY_TITLE)
        harness.wait_for(lambda: lowered(pulse_env), 10, "the game's sound lowered by 40 %")
        time.sleep(5)  # start-up work done, caches warm

        pids = {"orvane-voice": program.pid, "minimal WebKitGTK": minimal.pid, "empty 16 ms loop": empty_loop.pid}
        before = {name: thread_seconds(pid) for name, pid in pids.items()}
        start = time.monotonic()
        time.sleep(options.seconds)
        after = {name: thread_seconds(pid) for name, pid in pids.items()}
        elapsed = time.monotonic() - start
        used = {name: cpu_seconds(before[name], after[name]) for name in pids}
        threads_before, threads_after = before["orvane-voice"], after["orvane-voice"]
        minimal_before, minimal_after = before["minimal WebKitGTK"], after["minimal WebKitGTK"]

        harness.expect(program.running() and minimal.running(), "a program ended during the run")
        harness.expect_equal(page.run("return window.duckErrors;"), harness.ok(0), "game_duck errors")
        harness.expect(lowered(pulse_env), f"the game's volume at the end: {game_volume(pulse_env)}")
    finally:
        desktop.close()
        t.close()
        for proc in helpers:
            harness.stop_daemon(proc)
        lock.close()

    loop = used["empty 16 ms loop"]
    print(f"{elapsed:.1f} s with {processes} processes; the game's sound held 40 % lower")
    for name, value in used.items():
        print(f"{name:18} {100 * value / elapsed:6.3f} % of one core ({value:.3f} s CPU, {value / loop:.2f} loops)")
    print("orvane-voice by worker: " +
          shares(by_owner(threads_before, threads_after, lambda tid, name: owners.get(tid, "the rest")), elapsed, loop))
    print("the rest by thread: " + shares(by_owner({tid: v for tid, v in threads_before.items() if tid not in owners},
                                                  {tid: v for tid, v in threads_after.items() if tid not in owners},
                                                  lambda tid, name: name), elapsed, loop))
    print("minimal WebKitGTK by thread: " +
          shares(by_owner(minimal_before, minimal_after, lambda tid, name: name), elapsed, loop))
    difference = used["orvane-voice"] - used["minimal WebKitGTK"]
    goal = 3 if processes <= 300 else 4
    print(f"difference {100 * difference / elapsed:+.3f} % of one core = {difference / loop:.2f} empty loops "
          f"(goal <= {goal} with {'300' if goal == 3 else '1,000'} processes)")


if __name__ == "__main__":
    main()
