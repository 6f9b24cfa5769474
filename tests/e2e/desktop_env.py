"""The desktop around the program, as the desktop scenarios need it: a default-browser handler that
records what it is asked to open, an "active window" as a window manager announces it, keys pressed
through the X test extension, a notification server on the test's session bus, and the threads of
a process."""

import ctypes
import ctypes.util
import json
import os
import sys
import time

from gi.repository import GLib

import harness
import x11
from bus_service import BusService

# ---------------------------------------------------------------------------------------------
# The default browser


class RecordingOpener:
    """The desktop's default handler for https addresses, registered only the way a desktop
    registers one: a .desktop file in $XDG_DATA_HOME/applications and the association in
    $XDG_CONFIG_HOME/mimeapps.list. It writes each call's arguments, as one JSON list a line, to a
    file. `env` is what the program needs to find it (and no system handler): pass it to
    `start_program`; its PATH holds no xdg-open."""

    def __init__(self, t, registered=True):
        self.log = os.path.join(t.tmp, "opened.jsonl")
        base = t.env()
        data_home, config_home = base["XDG_DATA_HOME"], base["XDG_CONFIG_HOME"]
        empty = os.path.join(t.tmp, "empty")
        os.makedirs(empty, exist_ok=True)
        # No system-wide handler may answer instead (the system's data without its applications),
        # and no xdg-open can be found.
        system = os.path.join(t.tmp, "system-data")
        if not os.path.isdir(system):
            os.makedirs(system)
            for entry in os.listdir("/usr/share"):
                if entry != "applications":
                    os.symlink(os.path.join("/usr/share", entry), os.path.join(system, entry))
        self.env = {"XDG_DATA_DIRS": system, "XDG_CONFIG_DIRS": empty, "PATH": empty}
        if not registered:
            self.env.update(XDG_DATA_HOME=empty, XDG_CONFIG_HOME=os.path.join(t.tmp, "config-without-handler"))
            return
        applications = os.path.join(data_home, "applications")
        os.makedirs(applications, exist_ok=True)
        recorder = os.path.join(t.tmp, "record-browser")
        with open(recorder, "w") as f:
            f.write(f"""#!/usr/bin/python3
import json, sys
with open({self.log!r}, "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\\n")
""")
        os.chmod(recorder, 0o755)
        with open(os.path.join(applications, "recording-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recording browser\n"
                    f"Exec={recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        os.makedirs(config_home, exist_ok=True)
        with open(os.path.join(config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=recording-browser.desktop\n"
                    "x-scheme-handler/http=recording-browser.desktop\n")

    def calls(self):
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def wait_calls(self, count, timeout=10):
        """The calls so far, once there are at least `count`."""
        try:
            return harness.wait_for(lambda: len(self.calls()) >= count and self.calls(), timeout, "")
        except harness.Failure:
            raise harness.Failure(f"{count} call(s) of the default browser expected in {timeout}s; got {self.calls()}")


# ---------------------------------------------------------------------------------------------
# X: windows, the active window, focus and keys

_x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x.XDefaultRootWindow.restype = x11.Window
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XCreateSimpleWindow.restype = x11.Window
_x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, x11.Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                   ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
_x.XMapWindow.argtypes = [ctypes.c_void_p, x11.Window]
_x.XDestroyWindow.argtypes = [ctypes.c_void_p, x11.Window]
_x.XStoreName.argtypes = [ctypes.c_void_p, x11.Window, ctypes.c_char_p]
_x.XChangeProperty.argtypes = [ctypes.c_void_p, x11.Window, x11.Atom, x11.Atom, ctypes.c_int, ctypes.c_int,
                               ctypes.c_void_p, ctypes.c_int]
_x.XSetInputFocus.argtypes = [ctypes.c_void_p, x11.Window, ctypes.c_int, ctypes.c_ulong]
_x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(x11.Window), ctypes.POINTER(ctypes.c_int)]
_x.XRaiseWindow.argtypes = [ctypes.c_void_p, x11.Window]
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x.XStringToKeysym.restype = ctypes.c_ulong
_x.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x.XKeysymToKeycode.restype = ctypes.c_ubyte
_x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

XA_WINDOW = 33
PROP_MODE_REPLACE = 0
REVERT_TO_PARENT = 2
CURRENT_TIME = 0


class Desktop(x11.Display):
    """A window manager's part, played by hand: other applications' windows, the active window
    announced in _NET_ACTIVE_WINDOW, stacking and input focus."""

    def __init__(self, name):
        super().__init__(name)
        self.root = _x.XDefaultRootWindow(self.d)
        self._own = []

    def other_window(self, title):
        """A mapped top-level window of another application."""
        window = _x.XCreateSimpleWindow(self.d, self.root, 10, 10, 200, 100, 0, 0, 0)
        _x.XStoreName(self.d, window, title.encode())
        _x.XMapWindow(self.d, window)
        _x.XSync(self.d, 0)
        self._own.append(window)
        return window

    def set_active(self, window):
        """Announces `window` as the active one; returns once the X server has it."""
        value = ctypes.c_ulong(window)
        _x.XChangeProperty(self.d, self.root, self.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PROP_MODE_REPLACE,
                           ctypes.byref(value), 1)
        _x.XSync(self.d, 0)

    def focus(self, window):
        """Raises `window` and gives it the input focus, as a window manager does on a click."""
        _x.XRaiseWindow(self.d, window)
        _x.XSetInputFocus(self.d, window, REVERT_TO_PARENT, CURRENT_TIME)
        _x.XSync(self.d, 0)

    def input_focus(self):
        window, revert = x11.Window(), ctypes.c_int()
        _x.XGetInputFocus(self.d, ctypes.byref(window), ctypes.byref(revert))
        return window.value

    def above(self, upper, lower):
        """Whether top-level `upper` is stacked above top-level `lower`."""
        order = self.top_levels()  # bottom to top
        return upper in order and lower in order and order.index(upper) > order.index(lower)

    def keys(self, action, chord):
        """Presses ("down") or lets go of ("up") the keys of a chord such as "Control_L+Shift_L+m"
        (X keysym names), through the X test extension. The chord's key events go to the server
        in one write, so a poller sees them all at once."""
        for name in chord.split("+"):
            code = _x.XKeysymToKeycode(self.d, _x.XStringToKeysym(name.encode()))
            if not code:
                raise harness.Failure(f"no key for {name!r}")
            _xtst.XTestFakeKeyEvent(self.d, code, action == "down", CURRENT_TIME)
        _x.XSync(self.d, 0)

    def close(self):
        for window in self._own:
            _x.XDestroyWindow(self.d, window)
        if self._own:
            _x.XSync(self.d, 0)
        super().close()


# ---------------------------------------------------------------------------------------------
# Notifications

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
NOTIFICATIONS_INTERFACE = "org.freedesktop.Notifications"


class NotificationServer(BusService):
    """org.freedesktop.Notifications on the test's session bus: records what it is asked to show
    (actions supported; body markup only when `markup` is set) and can report a click or a close,
    as the desktop's server does."""

    def __init__(self, bus_address):
        self.shown = []  # {"id", "app_name", "summary", "body", "actions", "hints"}
        self.markup = False
        super().__init__(bus_address, NOTIFICATIONS_XML, NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE)

    def _call(self, connection, sender, path, interface, method, params, invocation):
        if method == "GetCapabilities":
            with self.cond:
                capabilities = ["actions", "body"] + (["body-markup"] if self.markup else [])
            invocation.return_value(GLib.Variant("(as)", (capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "orvane-e2e", "1", "1.2")))
        elif method == "Notify":
            app_name, replaces, _icon, summary, body, actions, hints, _timeout = params.unpack()
            with self.cond:
                number = replaces or len(self.shown) + 1
                self.shown.append({"id": number, "app_name": app_name, "summary": summary, "body": body,
                                   "actions": actions, "hints": hints})
                self.cond.notify_all()
            invocation.return_value(GLib.Variant("(u)", (number,)))
        else:  # CloseNotification
            invocation.return_value(None)

    def wait_shown(self, timeout=10):
        with self.cond:
            if not self.cond.wait_for(lambda: self.shown, timeout):
                raise harness.Failure(f"no notification shown within {timeout}s")
            return self.shown[0]

    def click(self, notification):
        """The user clicks the notification's body: its "default" action."""
        self.bus.emit_signal(None, NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE, "ActionInvoked",
                             GLib.Variant("(us)", (notification["id"], "default")))
        self.bus.flush_sync(None)

    def closed(self, notification, reason):
        self.bus.emit_signal(None, NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE, "NotificationClosed",
                             GLib.Variant("(uu)", (notification["id"], reason)))
        self.bus.flush_sync(None)


def serve_notifications(bus_address):
    """The notification server for a test program of another language, driven by lines on stdin:
    "reset", "markup on|off", "click ID", "closed ID REASON" (each answered "ok") and "shown"
    (answered with the notifications as one JSON line). "ready" once the server owns its name."""
    server = NotificationServer(bus_address)
    print("ready", flush=True)
    for line in sys.stdin:
        word, *args = line.split()
        answer = "ok"
        with server.cond:
            if word == "reset":
                server.shown.clear()
                server.markup = False
            elif word == "markup":
                server.markup = args[0] == "on"
            elif word == "shown":
                answer = json.dumps(server.shown, default=str)
        if word == "click":
            server.click({"id": int(args[0])})
        elif word == "closed":
            server.closed({"id": int(args[0])}, int(args[1]))
        print(answer, flush=True)
    server.close()


# ---------------------------------------------------------------------------------------------
# Processes


def threads_named(pid, name):
    """The ids of the threads of `pid` whose name is `name` (threads started by the program's own
    code inherit the program's name)."""
    found = set()
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return found
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().rstrip("\n") == name:
                    found.add(int(tid))
        except OSError:
            pass  # ended meanwhile
    return found


def wait_threads_settle(pid, name, quiet=0.3, timeout=10):
    """The program's named threads once the set has not changed for `quiet` seconds."""
    deadline = time.monotonic() + timeout
    current = threads_named(pid, name)
    since = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = threads_named(pid, name)
        if now != current:
            current, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return current
    raise harness.Failure(f"the threads of {pid} kept changing for {timeout}s")


if __name__ == "__main__":
    serve_notifications(sys.argv[1])
