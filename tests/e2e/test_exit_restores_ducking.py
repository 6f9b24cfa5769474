"""A ducked game gets its volume back when the program ends: quit from the tray, and ended by
SIGTERM as a logout or a service manager ends it. Both exit with status 0. The sound server is a
private PulseAudio with a null sink; the game is a player whose command line names a known game's
Windows executable. The page keeps sending its level, so only the exit clean-up can restore it."""
import json
import os
import signal
import subprocess
import time

import harness
import tray
from harness import Failure, expect_equal, ok

# A game that no other test poses as: tests running beside this one do not see it as theirs.
GAME = "C:\\Games\\Factorio\\bin\\factorio.exe"


class PulseServer:
    """PulseAudio on a socket of its own, started without the session bus and the display so that
    it meets no other test's server."""

    def __init__(self, root):
        self.run_dir = os.path.join(root, "pulse-run")
        home = os.path.join(root, "pulse-home")
        for d in (self.run_dir, home):
            os.makedirs(d, mode=0o700)
        self.socket = os.path.join(self.run_dir, "native")
        self.address = "unix:" + self.socket
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(DBUS_SESSION_BUS_ADDRESS="disabled:", HOME=home, XDG_RUNTIME_DIR=self.run_dir,
                   PULSE_RUNTIME_PATH=self.run_dir)
        self.log_path = os.path.join(root, "pulse.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
             "-L", "module-null-sink", "-L", "module-native-protocol-unix socket=" + self.socket],
            env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, start_new_session=True)
        self.client_env = dict(os.environ, PULSE_SERVER=self.address)
        try:
            harness.wait_for(lambda: self.pactl("info") is not None, 15, "the private sound server to start")
        except Failure:
            self.close()
            raise Failure("the sound server did not start: " + open(self.log_path, errors="replace").read())

    def pactl(self, *args):
        done = subprocess.run(["pactl", *args], env=self.client_env, capture_output=True, timeout=10)
        return done.stdout.decode() if done.returncode == 0 else None

    def player(self):
        """Endless noise from a process posing as the game."""
        return subprocess.Popen([GAME, "--playback", "--format=s16le", "--rate=8000", "--channels=2",
                                 "--latency-msec=50", "/dev/urandom"], executable="/usr/bin/pacat",
                                env=self.client_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    def volumes(self, pid):
        """The channel volumes of `pid`'s stream as linear factors (the program's terms; the server
        shows cubic percentages), or None while it has none."""
        listed = self.pactl("-f", "json", "list", "sink-inputs")
        for stream in json.loads(listed or "[]"):
            if stream.get("properties", {}).get("application.process.id") == str(pid):
                return [round((ch["value"] / 65536) ** 3, 2) for ch in stream["volume"].values()]
        return None

    def close(self):
        harness.stop_daemon(self.proc)
        self.log.close()


def ducked_program(t, pulse, player):
    """The program with the game's stream lowered to half, and its page repeating the level."""
    after = t.server.page_count()
    program = t.start_program(env={"PULSE_SERVER": pulse.address})
    page = t.server.wait_page(path="/", after=after)
    expect_equal(page.invoke("game_duck", {"percent": 50}), ok(None), "game_duck reply")
    harness.wait_for(lambda: pulse.volumes(player.pid) == [0.5, 0.5], 15, "the game's stream at half its volume")
    expect_equal(page.run("setInterval(() => ovShell.invoke('game_duck', {percent: 50}), 1000);"), ok(None),
                 "levels repeated by the page")
    time.sleep(1.5)
    expect_equal(pulse.volumes(player.pid), [0.5, 0.5], "still lowered while the page sends levels")
    return program


def run(t):
    pulse = PulseServer(t.tmp)
    player = None
    watcher = tray.FakeWatcher(t.bus)
    try:
        player = pulse.player()
        harness.wait_for(lambda: pulse.volumes(player.pid) == [1.0, 1.0], 15, "the game's stream to play")

        program = ducked_program(t, pulse, player)
        item = watcher.wait_item()
        _, quit = (entry for entry, _ in watcher.menu(item))
        watcher.click(item, quit)
        expect_equal(program.wait_exit(30), 0, "exit status after quit")
        expect_equal(pulse.volumes(player.pid), [1.0, 1.0], "the game's volume after quit")

        program = ducked_program(t, pulse, player)
        program.proc.send_signal(signal.SIGTERM)
        expect_equal(program.wait_exit(30), 0, "exit status after SIGTERM")
        expect_equal(pulse.volumes(player.pid), [1.0, 1.0], "the game's volume after SIGTERM")
    finally:
        watcher.close()
        if player:
            harness.stop_daemon(player)
        pulse.close()


if __name__ == "__main__":
    harness.main(run)
