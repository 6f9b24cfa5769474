"""What a window manager would do, through libX11 (ctypes): find a program's top-level windows and
ask one to close with WM_DELETE_WINDOW."""

import ctypes
import ctypes.util
import time

_x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XDefaultRootWindow.restype = Window
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = Atom
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                          ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
                                  ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                  ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
_x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XFree.argtypes = [ctypes.c_void_p]

_x.XMoveResizeWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
_x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xext = ctypes.CDLL(ctypes.util.find_library("Xext") or "libXext.so.6")
_xext.XShapeGetRectangles.restype = ctypes.c_void_p
_xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_int)]

CLIENT_MESSAGE = 33
SHAPE_INPUT = 2
IS_VIEWABLE = 2
ANY_PROPERTY_TYPE = 0
ICONIC_STATE = 3
SUBSTRUCTURE_NOTIFY = 1 << 19
SUBSTRUCTURE_REDIRECT = 1 << 20


class Display:
    def __init__(self, name=None):
        self.d = _x.XOpenDisplay(name.encode() if name else None)
        if not self.d:
            raise RuntimeError(f"cannot open display {name}")

    def close(self):
        _x.XCloseDisplay(self.d)

    def atom(self, name):
        return _x.XInternAtom(self.d, name.encode(), 0)

    def property(self, window, name):
        actual, fmt = Atom(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if _x.XGetWindowProperty(self.d, window, self.atom(name), 0, 1024, 0, ANY_PROPERTY_TYPE, ctypes.byref(actual),
                                 ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0:
            return None
        try:
            if not data.value or count.value == 0:
                return None
            if fmt.value == 8:
                return ctypes.string_at(data.value, count.value)
            if fmt.value == 32:  # returned as longs
                return list((ctypes.c_ulong * count.value).from_address(data.value))
            return None
        finally:
            if data.value:
                _x.XFree(data)

    def root(self):
        return _x.XDefaultRootWindow(self.d)

    def children(self, window):
        root, parent = Window(), Window()
        children, n = ctypes.POINTER(Window)(), ctypes.c_uint()
        _x.XQueryTree(self.d, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(n))
        windows = [children[i] for i in range(n.value)]
        if children:
            _x.XFree(children)
        return windows

    def find_client(self, pid, title):
        """Like find(), also below the frames that a window manager puts around its clients."""
        found, level = [], [self.root()]
        for _ in range(4):
            level = [c for w in level for c in self.children(w)]
            found += [w for w in level if self.pid(w) == pid and self.title(w) == title]
        return found

    def wm_state(self, window):
        """The ICCCM state the window manager gives a client: 1 normal, 3 iconic, None withdrawn."""
        value = self.property(window, "WM_STATE")
        return value[0] if value else None

    def request_iconify(self, window):
        """WM_CHANGE_STATE to iconic, as a client or a taskbar asks a window manager to minimise."""
        self._client_message(window, "WM_CHANGE_STATE", [ICONIC_STATE], to=self.root(),
                             mask=SUBSTRUCTURE_REDIRECT | SUBSTRUCTURE_NOTIFY)

    def _client_message(self, window, message_type, data, to=None, mask=0):
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.atom(message_type)
        event.xclient.format = 32
        for i, value in enumerate(data):
            event.xclient.data[i] = value
        _x.XSendEvent(self.d, window if to is None else to, 0, mask, ctypes.byref(event))
        _x.XFlush(self.d)

    def top_levels(self):
        root, parent = Window(), Window()
        children, n = ctypes.POINTER(Window)(), ctypes.c_uint()
        _x.XQueryTree(self.d, _x.XDefaultRootWindow(self.d), ctypes.byref(root), ctypes.byref(parent),
                      ctypes.byref(children), ctypes.byref(n))
        windows = [children[i] for i in range(n.value)]
        if children:
            _x.XFree(children)
        return windows

    def pid(self, window):
        value = self.property(window, "_NET_WM_PID")
        return value[0] if value else None

    def title(self, window):
        value = self.property(window, "_NET_WM_NAME") or self.property(window, "WM_NAME")
        return value.decode("utf-8", "replace") if value else None

    def viewable(self, window):
        attrs = XWindowAttributes()
        if not _x.XGetWindowAttributes(self.d, window, ctypes.byref(attrs)):
            return False
        return attrs.map_state == IS_VIEWABLE

    def depth(self, window):
        attrs = XWindowAttributes()
        _x.XGetWindowAttributes(self.d, window, ctypes.byref(attrs))
        return attrs.depth

    def geometry(self, window):
        """(x, y, width, height) of a window; a top-level window without a window manager sits
        directly on the root window, so x and y are screen coordinates."""
        attrs = XWindowAttributes()
        if not _x.XGetWindowAttributes(self.d, window, ctypes.byref(attrs)):
            return None
        return (attrs.x, attrs.y, attrs.width, attrs.height)

    def screen_size(self):
        return (_x.XDisplayWidth(self.d, 0), _x.XDisplayHeight(self.d, 0))

    def input_rectangles(self, window):
        """How many rectangles make up the window's input shape (0: it takes no pointer input)."""
        count, ordering = ctypes.c_int(), ctypes.c_int()
        rects = _xext.XShapeGetRectangles(self.d, window, SHAPE_INPUT, ctypes.byref(count), ctypes.byref(ordering))
        if rects:
            _x.XFree(rects)
        return count.value

    def exists(self, window):
        return window in self.top_levels()

    def find(self, pid, title):
        """The top-level windows of process `pid` titled `title`."""
        return [w for w in self.top_levels() if self.pid(w) == pid and self.title(w) == title]

    def move_resize(self, window, x, y, width, height):
        """Places a window as a window manager (or the user dragging its frame) would."""
        _x.XMoveResizeWindow(self.d, window, x, y, width, height)
        _x.XFlush(self.d)

    def request_close(self, window):
        """WM_DELETE_WINDOW, sent the way a window manager sends it."""
        self._client_message(window, "WM_PROTOCOLS", [self.atom("WM_DELETE_WINDOW"), 0])  # at CurrentTime


def wait_window(display, pid, title, timeout=20, clients=False):
    """The mapped top-level window of `pid` titled `title`, once it is there; with `clients`, also
    below a window manager's frames."""
    find = display.find_client if clients else display.find
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = [w for w in find(pid, title) if display.viewable(w)]
        if found:
            return found[0]
        time.sleep(0.1)
    raise TimeoutError(f"no mapped window {title!r} of process {pid} within {timeout}s")
