"""A stand-in for the desktop's tray: a StatusNotifierWatcher on the test's session bus that records
the items registering with it, and a way to click their menu items through com.canonical.dbusmenu,
as a tray host does."""

import threading
import time

from gi.repository import Gio, GLib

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


class FakeWatcher:
    def __init__(self, bus_address):
        self.items = []  # (bus name, object path)
        self.cond = threading.Condition()
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.context.push_thread_default()
        try:
            flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
            self.bus = Gio.DBusConnection.new_for_address_sync(bus_address, flags, None, None)
            info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
            self.registration = self.bus.register_object("/StatusNotifierWatcher", info, self._call, self._get, None)
            reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "RequestName", GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)),
                                       None, Gio.DBusCallFlags.NONE, 5000, None)
            if reply.unpack()[0] != 1:
                raise RuntimeError("cannot own org.kde.StatusNotifierWatcher")
        finally:
            self.context.pop_thread_default()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.context.push_thread_default()
        self.loop.run()
        self.context.pop_thread_default()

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

    def close(self):
        self.bus.unregister_object(self.registration)
        self.loop.quit()
        self.thread.join(5)
        self.bus.close_sync(None)
