#!/usr/bin/python3
"""The tray icon of the desktop app with a tray host that starts after Halvo, as at login: the
icon registers once the host's StatusNotifierWatcher appears and again when it restarts; its menu
has exactly the designed entries; a left click (Activate) and a second `halvo` bring the closed
window back; "Check for Updates…" answers; "Quit Halvo" ends the app. Signed in, the icon takes
its blocking look while a session from the phone blocks and drops it when the session ends.
Without any watcher, the
icon goes into an X11 (XEmbed) tray that also started late, and a click on it opens the window.
Run inside dbus-run-session and an X server (with_desktop.sh)."""

import os
import shutil
import subprocess
import sys
import time
import unittest

import dbus
from dbus.mainloop.glib import DBusGMainLoop

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import Backend, Halvo, close_window, pump, unlock_keyring, visible_windows  # noqa: E402
from notification_server import NotificationServer  # noqa: E402
from status_notifier_watcher import StatusNotifierWatcher  # noqa: E402

ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"


def menu_entries(bus, service, menu_path):
    """(id, label or '-' for a separator, properties) of each top-level entry, via GetLayout."""
    menu = bus.get_object(service, menu_path)
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU_IFACE)
    entries = []
    for child in layout[2]:
        entry_id, props = int(child[0]), dict(child[1])
        label = "-" if props.get("type") == "separator" else str(props.get("label", ""))
        entries.append((entry_id, label, props))
    return entries


class TrayWithALateHost(unittest.TestCase):
    def setUp(self):
        DBusGMainLoop(set_as_default=True)
        self.bus = dbus.SessionBus()
        self.halvo = Halvo()
        self.addCleanup(self.halvo.stop)
        self.watcher = None

    def tearDown(self):
        if self._outcome.result.errors or self._outcome.result.failures:
            print("---- app log ----\n" + self.halvo.log())
        if self.watcher and self.watcher.bus_name:
            self.watcher.stop()

    def registered(self, count):
        return pump(lambda: len(self.watcher.items) >= count and self.watcher.items[count - 1], 30,
                    "registration %d of the tray icon" % count)

    def test_late_host_menu_click_and_quit(self):
        app = self.halvo.start()
        pump(lambda: visible_windows("Halvo"), 30, "the window")
        self.halvo.wait_log("waiting for a tray host")
        time.sleep(3)  # the panel comes up a few seconds after the app

        self.watcher = StatusNotifierWatcher(self.bus)
        service, sender = self.registered(1)
        item = self.bus.get_object(sender, "/StatusNotifierItem")
        props = item.GetAll(ITEM_IFACE, dbus_interface=dbus.PROPERTIES_IFACE)
        self.assertEqual(str(props["Status"]), "Active")
        self.assertTrue(props["IconPixmap"], "the icon is sent as pixels")

        entries = menu_entries(self.bus, sender, props["Menu"])
        self.assertEqual([label for _, label, _ in entries],
                         ["Open Halvo", "Check for Updates\u2026", "-", "Quit Halvo"])
        quit_props = entries[3][2]
        self.assertEqual([list(map(str, keys)) for keys in quit_props.get("shortcut", [])], [["Control", "Q"]])

        # A left click brings a closed window back.
        close_window(visible_windows("Halvo")[0])
        pump(lambda: not visible_windows("Halvo"), 15, "the window to close")
        self.assertIsNone(app.poll(), "closing the window keeps Halvo running")
        item.Activate(0, 0, dbus_interface=ITEM_IFACE)
        pump(lambda: visible_windows("Halvo"), 15, "the window after a left click")

        # So do "Open Halvo" and a second launch, which then ends.
        close_window(visible_windows("Halvo")[0])
        pump(lambda: not visible_windows("Halvo"), 15, "the window to close")
        open_id = entries[0][0]
        menu = self.bus.get_object(sender, props["Menu"])
        menu.Event(open_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU_IFACE)
        pump(lambda: visible_windows("Halvo"), 15, "the window after Open Halvo")
        close_window(visible_windows("Halvo")[0])
        pump(lambda: not visible_windows("Halvo"), 15, "the window to close")
        second = self.halvo.run()
        self.assertEqual(second.returncode, 0, second.stderr)
        pump(lambda: visible_windows("Halvo"), 15, "the window after a second launch")
        self.assertEqual(self.halvo.run("--no-such-option").returncode, 2)
        self.assertIsNone(app.poll())

        # Without an update source the check says so instead of staying silent.
        menu.Event(entries[1][0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU_IFACE)
        pump(lambda: visible_windows("Software Update"), 15, "the update window")
        self.halvo.wait_log("update check: no update source is configured")

        # A tray host that restarts gets the icon again.
        self.watcher.stop()
        time.sleep(1)
        self.watcher = StatusNotifierWatcher(self.bus)
        _, sender = self.registered(1)
        props = self.bus.get_object(sender, "/StatusNotifierItem").GetAll(ITEM_IFACE, dbus_interface=dbus.PROPERTIES_IFACE)
        entries = menu_entries(self.bus, sender, props["Menu"])
        self.assertEqual(entries[3][1], "Quit Halvo")
        menu = self.bus.get_object(sender, props["Menu"])
        menu.Event(entries[3][0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU_IFACE)
        self.assertEqual(app.wait(30), 0)


class TrayIconFollowsBlocking(unittest.TestCase):
    def setUp(self):
        DBusGMainLoop(set_as_default=True)
        self.bus = dbus.SessionBus()
        self.addCleanup(shutil.rmtree, unlock_keyring(), True)
        self.backend = Backend()
        self.addCleanup(self.backend.stop)
        self.halvo = self.backend.halvo(session_bus=True)
        self.addCleanup(self.halvo.stop)
        self.watcher = StatusNotifierWatcher(self.bus)
        self.addCleanup(self.watcher.stop)
        self.notifications = NotificationServer(self.bus)
        self.addCleanup(self.notifications.stop)

    def tearDown(self):
        if self._outcome.result.errors or self._outcome.result.failures:
            print("---- app log ----\n" + self.halvo.log())

    def icon(self, sender):
        props = self.bus.get_object(sender, "/StatusNotifierItem").GetAll(ITEM_IFACE, dbus_interface=dbus.PROPERTIES_IFACE)
        return [(int(w), int(h), bytes(pixels)) for w, h, pixels in props["IconPixmap"]]

    def test_icon_changes_while_a_session_blocks(self):
        self.halvo.start()
        self.halvo.wait_log("signed in as", 60)
        _, sender = pump(lambda: self.watcher.items and self.watcher.items[0], 30, "the tray icon")
        idle = self.icon(sender)
        self.assertTrue(idle, "the icon is sent as pixels")

        self.backend.phone("start", "--domains", "news.halvo.test", "--focus", "Work")
        self.addCleanup(lambda: self.backend.phone("end"))
        blocking = pump(lambda: self.icon(sender) != idle and self.icon(sender), 30, "the blocking icon")
        self.assertEqual([(w, h) for w, h, _ in blocking], [(w, h) for w, h, _ in idle], "same sizes, new look")
        pump(lambda: self.notifications.shown, 15, "the session's notification")
        self.assertEqual(self.notifications.shown[0][0], "Session started")

        self.backend.phone("end")
        pump(lambda: self.icon(sender) == idle, 30, "the icon without the blocking look")


def embedded_icon():
    """(x, y) of the middle of the window that the X11 tray holds for Halvo, or None. Only the
    panel's own subtree counts: the app's main window, also named "Halvo", is listed after it."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    panel_depth = None
    for line in tree.splitlines():
        depth = len(line) - len(line.lstrip())
        if panel_depth is None:
            if '"panel": ("panel" "trayer")' in line:
                panel_depth = depth
        elif line.strip() and depth <= panel_depth:
            return None
        elif '"Halvo": ("halvo"' in line:
            size, absolute = line.split()[-2:]
            width, height = (int(v) for v in size.split("+")[0].split("x"))
            x, y = (int(v) for v in absolute.lstrip("+").split("+"))
            return x + width // 2, y + height // 2
    return None


class XEmbedTrayWithoutWatcher(unittest.TestCase):
    def setUp(self):
        self.halvo = Halvo()
        self.addCleanup(self.halvo.stop)
        DBusGMainLoop(set_as_default=True)

    def tearDown(self):
        if self._outcome.result.errors or self._outcome.result.failures:
            print("---- app log ----\n" + self.halvo.log())

    def test_icon_in_a_late_x11_tray_opens_the_window(self):
        app = self.halvo.start()
        pump(lambda: visible_windows("Halvo"), 30, "the window")
        time.sleep(3)
        tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                 "--width", "120", "--height", "32", "--transparent", "false"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (tray.terminate(), tray.wait()))
        # The app waits for a StatusNotifierWatcher for 20 s before it settles for X11.
        self.halvo.wait_log("showing the tray icon (no StatusNotifierWatcher appeared)", 60)
        pump(embedded_icon, 30, "the icon in the X11 tray")

        close_window(visible_windows("Halvo")[0])
        pump(lambda: not visible_windows("Halvo"), 15, "the window to close")
        # The tray may map the icon before it takes clicks, and lay it out again once it has: look
        # where it is now and click again, as a user would.
        def clicked_open():
            icon = embedded_icon()
            if icon is None:
                return None
            subprocess.run(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "1"], check=True)
            try:
                return pump(lambda: visible_windows("Halvo"), 5, "the window")
            except AssertionError:
                return None
        pump(clicked_open, 30, "the window after a click on the icon")
        self.assertIsNone(app.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
