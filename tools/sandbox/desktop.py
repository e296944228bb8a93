"""The desktop app in the sandbox's machine: on the user's display (the app then runs as that
user, with their session bus, so its tray icon and notifications land on their desktop), or on
an X server of its own for unattended demos, with pictures of the window at each step."""

import os
import pwd
import shutil
import subprocess
import tempfile
import time

from halvo_sandbox import SandboxError, _binary


class OwnDisplay:
    """An Xvfb on a display it picks itself; stop() ends it."""

    def __init__(self):
        self._dir = tempfile.mkdtemp(prefix="halvo-display-")
        read, write = os.pipe()
        self._xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                                       "-nolisten", "tcp"], pass_fds=(write,),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise SandboxError("Xvfb did not start")
        self.env = {"DISPLAY": ":" + number}
        self.user = None

    def stop(self):
        self._xvfb.terminate()
        self._xvfb.wait()
        shutil.rmtree(self._dir, ignore_errors=True)


class UserDisplay:
    """The display of the user who ran scripts/run (through sudo, or root itself)."""

    def __init__(self):
        name = os.environ.get("SUDO_USER")
        self.user = pwd.getpwnam(name) if name and name != "root" else None
        self.env = {key: os.environ[key] for key in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS")
                    if os.environ.get(key)}
        if "XAUTHORITY" not in self.env and self.user:
            self.env["XAUTHORITY"] = os.path.join(self.user.pw_dir, ".Xauthority")

    def stop(self):
        pass

    @staticmethod
    def available():
        return bool(os.environ.get("DISPLAY"))


def start_desktop_app(box, display):
    """Starts `halvo` (the desktop app) in the machine on this display; returns once its
    window is shown."""
    env = dict(box.app_env, QT_QPA_PLATFORM="xcb", **display.env)
    argv = [_binary("app", "shell", "halvo")]
    if display.user:
        # The user's own app: its files, its sockets, and its right to drive the filter service.
        for path in (env["HOME"], env["XDG_RUNTIME_DIR"]):
            for root, dirs, files in os.walk(path):
                for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                    os.chown(name, display.user.pw_uid, display.user.pw_gid)
        box.allow_user(display.user.pw_name)
        argv = ["setpriv", "--reuid", str(display.user.pw_uid), "--regid", str(display.user.pw_gid),
                "--init-groups", "--"] + argv
    box.start_app_with(argv, env, ready="State server listening")
    window = box.wait_for(lambda: window_of(display), 30, "the Halvo window")
    return window


def window_of(display, title="Halvo"):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                            env=dict(os.environ, **display.env), capture_output=True, text=True)
    ids = result.stdout.split()
    return int(ids[0]) if ids else None


def keys(display, *args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, **display.env), check=True)


def sign_in_by_keyboard(display, window, email, password):
    """Signs in as a user at the keyboard would: Tab to "Continue with email", then type."""
    keys(display, "windowfocus", "--sync", str(window))
    keys(display, "key", "--delay", "120", "Tab", "Tab", "Tab", "space")
    time.sleep(1)  # the step slides in
    keys(display, "type", "--delay", "40", email)
    keys(display, "key", "Return")
    time.sleep(1)
    keys(display, "type", "--delay", "40", password)
    keys(display, "key", "Return")


def screenshot(display, window, path):
    """A PNG of the window as it is now."""
    time.sleep(0.8)  # let animations end
    subprocess.run(["import", "-window", str(window), path], env=dict(os.environ, **display.env), check=True)
    return path
