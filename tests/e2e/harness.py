"""End-to-end harness: the real program under X, a fixture HTTPS server whose pages run steps that
the test sends them, and helpers to read what came back. See HARNESS.md."""

import argparse
import fcntl
import json
import os
import queue
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse

import x11
from collections import namedtuple
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE_DIR = os.path.join(HERE, "fixture")
DEMO_DIR = os.path.join(os.path.dirname(os.path.dirname(HERE)), "demo")  # the page of scripts/run.sh
WEB_ORIGIN = "https://127.0.0.1:8443"  # ORVANE_WEB_ORIGIN of test builds
OTHER_ORIGIN = "https://localhost:8443"  # same server, another origin
HTTP_ORIGIN = "http://127.0.0.1:8480"  # same fixture, plain HTTP
IDENTIFIER = "com.brellix.voice"
SKIP = 77  # ctest SKIP_RETURN_CODE

Reply = namedtuple("Reply", "ok value")


def ok(value=None):
    return Reply(True, value)


def err(value):
    return Reply(False, value)


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_equal(actual, expected, what="value"):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


def wait_for(predicate, timeout, what):
    """Polls `predicate` until it returns something truthy; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout}s waiting for {what}")
        time.sleep(0.05)


# ---------------------------------------------------------------------------------------------
# Fixture server


class PageHandle:
    """One document that loaded the driver (one per load: a reload is a new page)."""

    def __init__(self, server, number, href):
        self.server = server
        self.number = number
        self.href = href
        self.steps = queue.Queue()
        self.results = {}
        self.events = []
        self.cond = threading.Condition()

    @property
    def origin(self):
        parts = urllib.parse.urlsplit(self.href)
        return f"{parts.scheme}://{parts.netloc}"

    def run(self, script, timeout=20):
        """Runs `script` as the body of an async function(ovShell, report) in the page. Returns
        Reply(True, returned value) or Reply(False, thrown value). Bytes come back as
        {"bytes": [...]}, errors thrown by the page as {"error": text}."""
        step = self.server.next_step()
        self.steps.put({"id": step, "script": script})
        with self.cond:
            if not self.cond.wait_for(lambda: step in self.results, timeout):
                raise Failure(f"page {self.number} ({self.href}) gave no result in {timeout}s for: {script}")
            result = self.results.pop(step)
        return Reply(result["ok"], result.get("value"))

    def send(self, script):
        """Runs `script` like run(), without waiting for its result: for steps that end the page."""
        self.steps.put({"id": self.server.next_step(), "script": script})

    def invoke(self, command, args=None, raw=None, timeout=20):
        """window.ovShell.invoke(command, args); raw=list of byte values sends an ArrayBuffer."""
        if raw is not None:
            payload = f"new Uint8Array({json.dumps(list(raw))}).buffer"
        elif args is None:
            payload = "undefined"
        else:
            payload = json.dumps(args)
        return self.run(f"return await ovShell.invoke({json.dumps(command)}, {payload});", timeout)

    def navigate(self, url):
        """Sends the page elsewhere; the next page comes as a new PageHandle."""
        self.send(f"location.href = {json.dumps(url)};")

    def reload(self):
        self.send("location.reload();")

    def wait_event(self, kind, timeout=20, where=lambda data: True):
        """The first event `kind` (sent by report(kind, data) in the page) whose data satisfies
        `where`; events already received count."""
        with self.cond:
            found = self.cond.wait_for(
                lambda: next((e for e in self.events if e[0] == kind and where(e[1])), None), timeout)
        if not found:
            raise Failure(f"page {self.number} sent no event {kind!r} in {timeout}s; got {self.events}")
        return found[1]

    def events_of(self, kind):
        with self.cond:
            return [data for k, data in self.events if k == kind]


def file_in(root, name):
    """The file `name` under `root`, or None when it is missing or lies outside."""
    path = os.path.realpath(os.path.join(root, name))
    inside = path.startswith(os.path.realpath(root) + os.sep)
    return path if inside and os.path.isfile(path) else None


class FixtureServer:
    """HTTPS on 127.0.0.1:8443 (also reached as https://localhost:8443) and HTTP on 127.0.0.1:8480,
    serving tests/e2e/fixture and the driver API."""

    def __init__(self, cert, key, index="index.html"):
        self.roots = [FIXTURE_DIR]  # a file is served from the first folder that has it
        self.index = index
        self.lock = threading.Condition()
        self.pages = []
        self.programs = []  # wait_page gives up early once these have all ended
        self.requests = []  # (method, host, path) of every request
        self._step = 0
        handler = self._handler()
        self.https = ThreadingHTTPServer(("127.0.0.1", 8443), handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.https.socket = ctx.wrap_socket(self.https.socket, server_side=True, do_handshake_on_connect=False)
        self.http = ThreadingHTTPServer(("127.0.0.1", 8480), handler)
        self.threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in (self.https, self.http)]
        for t in self.threads:
            t.start()

    def serve_demo(self):
        """The demonstration page (demo/) at the web application's addresses; the fixture's files,
        the test driver among them, stay reachable behind it."""
        self.roots = [DEMO_DIR, FIXTURE_DIR]
        self.index = "index.html"

    def close(self):
        for s in (self.https, self.http):
            s.shutdown()
            s.server_close()

    def next_step(self):
        with self.lock:
            self._step += 1
            return self._step

    def page(self, number):
        with self.lock:
            return self.pages[number - 1]

    def wait_page(self, origin=WEB_ORIGIN, path=None, after=0, timeout=60):
        """The first page numbered above `after` on `origin` (and whose address starts with
        origin + `path`, when given)."""
        prefix = origin + (path or "")

        def find():
            return next((p for p in self.pages[after:] if p.href.startswith(prefix)), None)

        deadline = time.monotonic() + timeout
        page = None
        with self.lock:
            while not page and time.monotonic() < deadline:
                page = self.lock.wait_for(find, 0.5)
                if not page and self.programs and not any(p.running() for p in self.programs):
                    raise Failure(f"the program ended (status {self.programs[-1].proc.returncode}) "
                                  f"before a page on {prefix} loaded")
        if not page:
            raise Failure(f"no page on {prefix} loaded within {timeout}s; pages: {[p.href for p in self.pages]}")
        return page

    def page_count(self):
        with self.lock:
            return len(self.pages)

    def count_requests(self, path):
        with self.lock:
            return sum(1 for _, _, p in self.requests if p == path)

    def _handler(self):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, status, body=b"", content_type="application/json"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def _page(self, query):
                try:
                    return server.page(int(query.get("page", ["0"])[0]))
                except (ValueError, IndexError):
                    return None

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qs(url.query)
                with server.lock:
                    server.requests.append(("GET", self.headers.get("Host"), url.path))
                if url.path == "/next":
                    page = self._page(query)
                    if not page:
                        return self._send(404)
                    try:
                        step = page.steps.get(timeout=10)
                    except queue.Empty:
                        return self._send(204)
                    return self._send(200, json.dumps(step).encode())
                # Paths without an extension are addresses of the web application: the test page.
                name = url.path.lstrip("/")
                if "." not in os.path.basename(name):
                    name = server.index
                path = next(filter(None, (file_in(root, name) for root in server.roots)), None)
                if not path:
                    return self._send(404, b"not found", "text/plain")
                types = {".html": "text/html; charset=utf-8", ".js": "text/javascript"}
                with open(path, "rb") as f:
                    self._send(200, f.read(), types.get(os.path.splitext(path)[1], "application/octet-stream"))

            def do_POST(self):
                url = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qs(url.query)
                length = int(self.headers.get("Content-Length", "0"))
                body = json.loads(self.rfile.read(length) or b"null")
                with server.lock:
                    server.requests.append(("POST", self.headers.get("Host"), url.path))
                if url.path == "/hello":
                    with server.lock:
                        page = PageHandle(server, len(server.pages) + 1, body["href"])
                        server.pages.append(page)
                        server.lock.notify_all()
                    return self._send(200, json.dumps({"page": page.number}).encode())
                page = self._page(query)
                if not page:
                    return self._send(404)
                with page.cond:
                    if url.path == "/done":
                        page.results[body["step"]] = body
                    elif url.path == "/event":
                        page.events.append((body["kind"], body.get("data")))
                    page.cond.notify_all()
                self._send(200, b"{}")

            def do_OPTIONS(self):
                self._send(204)

        return Handler


# ---------------------------------------------------------------------------------------------
# Processes


class Program:
    """A started program (the product or the shell probe) whose stdout lines are collected."""

    def __init__(self, argv, env, cwd):
        self.argv = argv
        self.lines = []
        self.cond = threading.Condition()
        self.stderr_path = os.path.join(cwd, f"stderr-{os.getpid()}-{time.monotonic_ns()}.txt")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=self._stderr,
                                     stdin=subprocess.PIPE, start_new_session=True)
        self._ops = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{os.path.basename(self.argv[0])} did not exit within {timeout}s")

    def stderr(self):
        self._stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_line(self, pattern, timeout=20, after=0):
        """The first stdout line from index `after` on that matches `pattern`: (index, match)."""
        rx = re.compile(pattern)

        def find():
            for i in range(after, len(self.lines)):
                m = rx.search(self.lines[i])
                if m:
                    return (i, m)
            return None

        with self.cond:
            found = self.cond.wait_for(find, timeout)
        if not found:
            raise Failure(f"no output line matching {pattern!r} within {timeout}s; got {self.lines[after:]}")
        return found

    def lines_matching(self, pattern, after=0):
        rx = re.compile(pattern)
        with self.cond:
            return [line for line in self.lines[after:] if rx.search(line)]

    def op(self, text, timeout=20):
        """A window operation of the shell probe (see shell_probe.cpp): ("ok", value) or ("error", text)."""
        self._ops += 1
        mark = len(self.lines)
        self.proc.stdin.write(f"{self._ops} {text}\n".encode())
        self.proc.stdin.flush()
        _, m = self.wait_line(rf"^result {self._ops} (ok|error) ?(.*)$", timeout, after=mark)
        return m.group(1), m.group(2)

    def stop(self):
        if self.proc.stdin:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        if self.running():
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                pass
        # The whole session: WebKit's helper processes included.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        self.reader.join(5)
        self._stderr.close()


def start_daemon(argv, env=None):
    """Starts a helper that prints one line (an address or a display number) and keeps running."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                            env=env, start_new_session=True)
    result = queue.Queue()
    threading.Thread(target=lambda: result.put(proc.stdout.readline().decode().strip()), daemon=True).start()
    try:
        line = result.get(timeout=15)
    except queue.Empty:
        line = ""
    if not line:
        proc.kill()
        proc.wait()
        raise Failure(f"{argv[0]} did not start")
    return proc, line


def stop_daemon(proc):
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# ---------------------------------------------------------------------------------------------
# One test


class Test:
    """What a scenario gets: the fixture server, a private home, display and session bus, and ways
    to start the program. Everything is torn down when the scenario returns or fails."""

    def __init__(self, build_dir, pki_dir):
        self.build_dir = build_dir
        self.pki_dir = pki_dir
        self.tmp = tempfile.mkdtemp(prefix="orvane-e2e-")
        self.home = os.path.join(self.tmp, "home")
        self.config_home = os.path.join(self.tmp, "config")
        self.config_dir = os.path.join(self.config_home, IDENTIFIER)
        for d in (self.home, self.config_home):
            os.makedirs(d)
        self.runtime_dir = os.path.join(self.tmp, "run")
        os.makedirs(self.runtime_dir, mode=0o700)
        self.programs = []
        self._helpers = []
        self._daemons = []
        self.server = None
        try:
            self._start_peers(pki_dir)
        except BaseException:
            self.close()
            raise

    def _start_peers(self, pki_dir):
        self.display = os.environ.get("DISPLAY")
        if not self.display:
            proc, number = start_daemon(["Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"])
            self._daemons.append(proc)
            self.display = ":" + number
        proc, self.bus = start_daemon(["dbus-daemon", "--session", "--nofork", "--print-address=1"])
        self._daemons.append(proc)
        self.server = FixtureServer(os.path.join(pki_dir, "cert.pem"), os.path.join(pki_dir, "key.pem"))

    def fresh_home(self, name):
        """Environment overrides that give one run a new, empty home and XDG folders."""
        home = os.path.join(self.tmp, f"run-{name}")
        os.makedirs(home)
        return {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache")}

    def start_loaded(self, argv, env=None, timeout=60):
        """Starts `argv` (the program or a stand-in that loads the web origin's root) and waits for
        its page's load event: (program, page). The caller stops the program."""
        before = self.server.page_count()
        program = Program(argv, self.env(**(env or {})), self.tmp)
        self.programs.append(program)
        page = self.server.wait_page(path="/", after=before, timeout=timeout)
        page.wait_event("load", timeout=timeout)
        return program, page

    def start_window_manager(self):
        """A display of the scenario's own with a window manager (openbox) on it, for what only a
        window manager does, such as minimising and restoring. Programs started later use it."""
        proc, number = start_daemon(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"])
        self._daemons.append(proc)
        self.display = ":" + number
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self._helpers.append(wm)
        display = x11.Display(self.display)
        try:
            wait_for(lambda: display.property(display.root(), "_NET_SUPPORTING_WM_CHECK"), 20,
                     "the window manager to start")
        finally:
            display.close()

    def env(self, **overrides):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus,
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        }
        if os.environ.get("XAUTHORITY") and self.display == os.environ.get("DISPLAY"):
            env["XAUTHORITY"] = os.environ["XAUTHORITY"]
        if os.getuid() == 0:
            # WebKit's sandbox cannot start as root.
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        for key, value in overrides.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def start_program(self, *args, env=None, executable=None):
        """Starts <build dir>/orvane-voice, or the program at `executable`."""
        return self._start(executable or os.path.join(self.build_dir, "orvane-voice"), args, env)

    def start_probe(self, *args, env=None):
        """Starts the shell probe (tests/e2e/shell_probe.cpp): the real shell and hooks, with a log
        of what the shell reports on stdout."""
        return self._start(os.path.join(self.build_dir, "tests", "e2e", "shell_probe"), args, env)

    def _start(self, path, args, env):
        program = Program([path, *args], self.env(**(env or {})), self.tmp)
        self.programs.append(program)
        self.server.programs.append(program)
        return program

    def start_process(self, args, executable=None, env=None):
        """A helper process of the scenario (for example one posing as a game), killed at the end."""
        proc = subprocess.Popen(args, executable=executable, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True, env=env)
        self._helpers.append(proc)
        return proc

    def write_marker(self):
        """The "exit-on-close" marker: closing the main window then ends the program."""
        os.makedirs(self.config_dir, exist_ok=True)
        open(os.path.join(self.config_dir, "exit-on-close"), "w").close()

    def close(self):
        for program in self.programs:
            program.stop()
        for proc in self._helpers:
            stop_daemon(proc)
        if self.server:
            self.server.close()
        for proc in reversed(self._daemons):
            stop_daemon(proc)
        shutil.rmtree(self.tmp, ignore_errors=True)


class Skip(Exception):
    pass


def lock_ports(timeout):
    """Scenarios of every build on this machine share the fixed ports: one runs at a time."""
    handle = open(os.path.join(tempfile.gettempdir(), "orvane-e2e-8443.lock"), "w")
    deadline = time.monotonic() + timeout
    while True:
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return handle
        except BlockingIOError:
            if time.monotonic() > deadline:
                raise Failure(f"another end-to-end run kept the fixture ports for {timeout}s")
            time.sleep(0.2)


def main(scenario, timeout=150):
    """Entry point of a scenario file: runs `scenario(test)` and exits 0, 1, or 77 (skipped)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--pki-dir", required=True)
    options = parser.parse_args()
    try:
        lock = lock_ports(300)
    except Failure as e:
        print(f"FAILED: {e}")
        sys.exit(1)

    def on_alarm(*_):
        raise Failure(f"the scenario took longer than {timeout}s")

    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(timeout)
    test = None
    status = 1
    try:
        test = Test(options.build_dir, options.pki_dir)
        scenario(test)
        status = 0
    except Skip as e:
        print(f"SKIPPED: {e}")
        status = SKIP
    except Failure as e:
        print(f"FAILED: {e}")
    except Exception:
        traceback.print_exc()
    finally:
        signal.alarm(0)
        if test:
            if status == 1:
                for program in test.programs:
                    print(f"--- {program.argv[0]} stdout:\n" + "\n".join(program.lines))
                    print(f"--- stderr:\n{program.stderr()}")
            test.close()
        lock.close()
    sys.exit(status)
