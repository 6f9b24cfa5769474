"""A D-Bus service of the test's own, owning a well-known name on the test's session bus and
answering on a thread of its own, as the desktop's services do."""

import threading

from gi.repository import Gio, GLib


class BusService:
    """Subclasses give the interface XML and answer `_call` (and `_get` for properties)."""

    def __init__(self, bus_address, xml, path, name):
        self.path = path
        self.cond = threading.Condition()
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.context.push_thread_default()
        try:
            flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
            self.bus = Gio.DBusConnection.new_for_address_sync(bus_address, flags, None, None)
            info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
            self.registration = self.bus.register_object(path, info, self._call, self._get, None)
            reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "RequestName", GLib.Variant("(su)", (name, 4)),
                                       None, Gio.DBusCallFlags.NONE, 5000, None)
            if reply.unpack()[0] != 1:
                raise RuntimeError(f"cannot own {name}")
        finally:
            self.context.pop_thread_default()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.context.push_thread_default()
        self.loop.run()
        self.context.pop_thread_default()

    def _call(self, connection, sender, path, interface, method, params, invocation):
        invocation.return_value(None)

    def _get(self, connection, sender, path, interface, name):
        return None

    def close(self):
        self.bus.unregister_object(self.registration)
        self.loop.quit()
        self.thread.join(5)
        self.bus.close_sync(None)
