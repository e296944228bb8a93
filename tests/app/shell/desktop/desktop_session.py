"""What the desktop app's tests need around `halvo`: a private home, runtime directory and
instance socket, the app started and stopped, and a few X11 and D-Bus helpers. Meant to run
inside `dbus-run-session` and an X server (xvfb-run)."""

import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from gi.repository import GLib

BINARY_DIR = os.environ.get("HALVO_BINARY_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "build", "dev")
HALVO = os.path.join(BINARY_DIR, "app", "shell", "halvo")
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..")


def pump(condition, timeout, what):
    """Runs the D-Bus main loop until condition() is true; fails after timeout seconds."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError("timed out after %s s waiting for %s" % (timeout, what))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Halvo:
    """One user's Halvo: its own home and sockets; `start()` launches the desktop app."""

    def __init__(self, backend_url="http://127.0.0.1:9", anon_key="unused"):
        self.root = tempfile.mkdtemp(prefix="halvo-desktop-")
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        info = os.path.join(self.root, "info.json")
        with open(info, "w") as f:
            json.dump({"SUPABASE_URL": backend_url, "SUPABASE_ANON_KEY": anon_key}, f)
        self.env = dict(os.environ,
                        HOME=os.path.join(self.root, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_DATA_HOME=os.path.join(self.root, "data"),
                        XDG_CACHE_HOME=os.path.join(self.root, "cache"),
                        XDG_RUNTIME_DIR=runtime,
                        HALVO_INSTANCE_SOCKET=os.path.join(runtime, "halvo", "instance.sock"),
                        HALVO_STATE_PORT=str(free_port()),
                        HALVO_INFO_FILE=info,
                        HALVO_FILTER_SOCKET=os.path.join(self.root, "no-filter.sock"),
                        QT_QPA_PLATFORM="xcb")
        self.log_path = os.path.join(self.root, "halvo.log")
        self.process = None

    def start(self, *args):
        self._log = open(self.log_path, "ab")
        self.process = subprocess.Popen([HALVO, *args], env=self.env, stdout=self._log, stderr=subprocess.STDOUT)
        return self.process

    def run(self, *args, timeout=60, input_text=None):
        """Another `halvo` of the same user, run to its end."""
        return subprocess.run([HALVO, *args], env=self.env, capture_output=True, text=True, timeout=timeout,
                              input=input_text)

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_log(self, text, timeout=30):
        return pump(lambda: text in self.log(), timeout, "%r in the app's log" % text)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self._log.close()
        shutil.rmtree(self.root, ignore_errors=True)


class Backend:
    """The backend stand-in on a port of its own, and the phone simulator that writes its sessions."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="halvo-desktop-backend-")
        os.chmod(self.root, 0o755)  # PostgreSQL may run as another account
        binary = os.path.join(BINARY_DIR, "tools", "local-backend", "halvo-local-backend")
        self.process = subprocess.Popen([binary, "--port", "0", "--data-dir", os.path.join(self.root, "data"),
                                         "--stop-with-parent"], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line:
            self.stop()
            raise AssertionError("the backend stand-in did not start")
        self.ready = json.loads(line)

    def halvo(self, session_bus=False):
        """A Halvo of the demo user, signed in. Without the session bus its session is kept in a
        file, since a keyring started on demand would ask for a password nobody answers; with
        it, call unlock_keyring() first."""
        halvo = Halvo(self.ready["url"], self.ready["anonKey"])
        if not session_bus:
            halvo.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
        login = halvo.run("login", "--email", self.ready["demoEmail"], "--password-stdin",
                          input_text=self.ready["demoPassword"] + "\n")
        if login.returncode != 0:
            halvo.stop()
            raise AssertionError("halvo login failed: " + login.stderr)
        return halvo

    def phone(self, *args):
        """Runs the phone simulator against the stand-in; returns its JSON answer."""
        result = subprocess.run(["node", os.path.join(SOURCE_DIR, "tools", "phone", "phone.js"),
                                 "--url", self.ready["url"], "--key", self.ready["anonKey"], *args],
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise AssertionError("phone %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return json.loads(result.stdout)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(30)
        self.process.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)


def unlock_keyring():
    """Starts an unlocked keyring on the session bus (it ends with the bus), so that Halvo keeps
    its session there without a password prompt. Returns the keyring's home, to be removed."""
    home = tempfile.mkdtemp(prefix="halvo-desktop-keyring-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input="pw", env=env,
                   capture_output=True, text=True, check=True, timeout=30)
    return home


def visible_windows(title):
    """Ids of the mapped top-level windows titled exactly so."""
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                            capture_output=True, text=True)
    return [int(line) for line in result.stdout.split()]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window):
    """Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW)."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("no X display")
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)
