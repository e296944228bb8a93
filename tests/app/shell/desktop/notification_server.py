"""A desktop notification server of our own on the session bus: it records what it is asked to
show, and keeps a real notification daemon from being started on demand (its pop-ups would cover
other tests' windows)."""

import dbus
import dbus.service

SERVICE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"


class NotificationServer(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        self.shown = []  # (summary, body)
        self.bus_name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
        super().__init__(bus, PATH)

    def stop(self):
        self.remove_from_connection()
        self.bus.release_name(SERVICE)

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        self.shown.append((str(summary), str(body)))
        return dbus.UInt32(len(self.shown))

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["body"], signature="s")

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("halvo-tests", "halvo", "1", "1.2")

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass
