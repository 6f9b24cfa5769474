"""A stand-in for the desktop's tray: a StatusNotifierWatcher on the test's session bus that records
the items registering with it, and a way to click their menu items through com.canonical.dbusmenu,
as a tray host does. `first_png_pixel` reads the icon the program is built with."""

import struct
import time
import zlib

from gi.repository import Gio, GLib

from bus_service import BusService

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class FakeWatcher(BusService):
    """With `by_sender`, it finds every item under the unique name of the connection that registered
    it, whatever the item gave, as GNOME's AppIndicator extension and xapp's watcher do."""

    def __init__(self, bus_address, by_sender=False):
        self.items = []  # (bus name, object path)
        self.senders = []  # the unique name each registration came from
        self.by_sender = by_sender
        super().__init__(bus_address, WATCHER_XML, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher")

    def _call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # An item may register by object path (the name is then its sender) or by bus name.
            if self.by_sender:
                item = (sender, service if service.startswith("/") else "/StatusNotifierItem")
            else:
                item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            with self.cond:
                self.items.append(item)
                self.senders.append(sender)
                self.cond.notify_all()
            connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                   "StatusNotifierItemRegistered", GLib.Variant("(s)", (item[0] + item[1],)))
        invocation.return_value(None)

    def _get(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            with self.cond:
                return GLib.Variant("as", [n + p for n, p in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def wait_item(self, timeout=20, pid=None):
        """The first item registered (by process `pid`, when given)."""
        def find():
            for item, sender in zip(self.items, self.senders):
                if pid is None or self.pid_of(sender) == pid:
                    return item
            return None

        with self.cond:
            found = self.cond.wait_for(find, timeout)
            if not found:
                raise TimeoutError(f"no tray item registered within {timeout}s; got {self.items}")
            return found

    def pid_of(self, name):
        try:
            reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                                       None, Gio.DBusCallFlags.NONE, 5000, None)
        except GLib.Error:
            return None  # gone meanwhile
        return reply.unpack()[0]

    def owner(self, name):
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetNameOwner", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def item_call(self, item, method, signature, args):
        """A method of the item, as the host calls it on a click or a scroll."""
        self.bus.call_sync(item[0], item[1], "org.kde.StatusNotifierItem", method, GLib.Variant(signature, args),
                           None, Gio.DBusCallFlags.NONE, 5000, None)

    def activate(self, item):
        """The host's left click on the icon."""
        self.item_call(item, "Activate", "(ii)", (10, 10))

    def item_property(self, item, name):
        reply = self.bus.call_sync(item[0], item[1], "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                                   None, Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def menu(self, item):
        """The item's menu entries in order: [(id, label)]."""
        path = self.item_property(item, "Menu")
        reply = self.bus.call_sync(item[0], path, "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, ["label"])), None, Gio.DBusCallFlags.NONE, 5000, None)
        _, (_, _, children) = reply.unpack()
        return [(child[0], child[1].get("label")) for child in children]

    def click(self, item, entry_id):
        """A click on a menu entry, as the tray host reports it."""
        path = self.item_property(item, "Menu")
        self.bus.call_sync(item[0], path, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0), int(time.time()))),
                           None, Gio.DBusCallFlags.NONE, 5000, None)


def first_png_pixel(path):
    """(width, height, first pixel as RGBA bytes) of an 8-bit RGBA PNG. On the first row every
    filter leaves the first pixel as it is stored."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour = header
    assert (depth, colour) == (8, 6), "an 8-bit RGBA PNG"
    raw = zlib.decompress(idat)
    return width, height, raw[1:5]
