"""A stand-in for the desktop's tray: a StatusNotifierWatcher on the test's session bus that records
the items registering with it, and a way to click their menu items through com.canonical.dbusmenu,
as a tray host does."""

import time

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
    def __init__(self, bus_address):
        self.items = []  # (bus name, object path)
        super().__init__(bus_address, WATCHER_XML, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher")

    def _call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # An item may register by object path (the name is then its sender) or by bus name.
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            with self.cond:
                self.items.append(item)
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

    def wait_item(self, timeout=20):
        with self.cond:
            if not self.cond.wait_for(lambda: self.items, timeout):
                raise TimeoutError(f"no tray item registered within {timeout}s")
            return self.items[0]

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
