#!/usr/bin/env python3
"""Two halvo processes of one user share one session: `halvo --headless` runs while `halvo
whoami`, `logout` and `login` run beside it, against the backend stand-in (started around this
script by with_local_backend.sh). Access tokens live 40 s, so the running app refreshes at
every 30 s tick and every whoami that reads the store refreshes too; the stand-in treats a
refresh token presented twice as stolen and ends the session.

usage: with_local_backend.sh --access-token-lifetime 40 -- shared_session_test.py HALVO"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HALVO = sys.argv[1]
EMAIL = os.environ["HALVO_TEST_DEMO_EMAIL"]
PASSWORD = os.environ["HALVO_TEST_DEMO_PASSWORD"]


def fail(message):
    raise AssertionError(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Home:
    """A private home for the processes: info file, data, runtime and config directories."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="halvo-shared-session-")
        for name in ("data", "run", "config"):
            os.makedirs(os.path.join(self.dir, name), mode=0o700)
        info = os.path.join(self.dir, "info.json")
        with open(info, "w") as f:
            json.dump({"SUPABASE_URL": os.environ["HALVO_TEST_BACKEND_URL"],
                       "SUPABASE_ANON_KEY": os.environ["HALVO_TEST_ANON_KEY"]}, f)
        self.env = dict(os.environ,
                        HALVO_INFO_FILE=info,
                        XDG_DATA_HOME=os.path.join(self.dir, "data"),
                        XDG_RUNTIME_DIR=os.path.join(self.dir, "run"),
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        HALVO_STATE_PORT=str(free_port()),
                        HALVO_FILTER_SOCKET=os.path.join(self.dir, "no-filter.sock"),
                        # No keyring and no desktop: the session lives in a 0600 file.
                        DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent",
                        DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent")
        # A `halvo` that cannot reach the running one: it reads and refreshes the store itself.
        self.alone = dict(self.env, HALVO_INSTANCE_SOCKET=os.path.join(self.dir, "run", "nobody.sock"))

    def halvo(self, *args, stdin=None, alone=False):
        return subprocess.run([HALVO] + list(args), input=stdin, capture_output=True, text=True, timeout=90,
                              env=self.alone if alone else self.env)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Headless:
    def __init__(self, home):
        self.log_path = os.path.join(home.dir, "headless.log")
        self.log_file = open(self.log_path, "w")
        self.proc = subprocess.Popen([HALVO, "--headless"], stdout=self.log_file, stderr=subprocess.STDOUT,
                                     env=home.env)

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_for_log(self, text, timeout, since=0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log()[since:]:
                return
            if self.proc.poll() is not None:
                fail("halvo --headless ended (%s) before logging %r:\n%s" % (self.proc.returncode, text, self.log()))
            time.sleep(0.2)
        fail("halvo --headless did not log %r within %d s:\n%s" % (text, timeout, self.log()))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log_file.close()
        return self.proc.returncode


def check_whoami(home, alone, why):
    result = home.halvo("whoami", alone=alone)
    if result.returncode != 0 or EMAIL not in result.stdout:
        fail("%s: whoami%s answered %d %r %r" % (why, " (without the running app)" if alone else "",
                                                 result.returncode, result.stdout, result.stderr))


def main():
    home = Home()
    headless = None
    try:
        login = home.halvo("login", "--email", EMAIL, "--password-stdin", stdin=PASSWORD + "\n")
        if login.returncode != 0:
            fail("login failed: %r %r" % (login.stdout, login.stderr))
        headless = Headless(home)
        headless.wait_for_log("signed in as", 60)

        # Three access token lifetimes of whoami beside the running app, asking it and not.
        until = time.monotonic() + 100
        rounds = 0
        while time.monotonic() < until:
            check_whoami(home, alone=True, why="round %d" % rounds)
            check_whoami(home, alone=False, why="round %d" % rounds)
            rounds += 1
            time.sleep(4)
        log = headless.log()
        for bad in ("Already Used", "signing out", "signed out"):
            if bad in log:
                fail("the running app logged %r while whoami ran beside it:\n%s" % (bad, log))
        print("ok: %d rounds of whoami beside the running app, which stayed signed in" % rounds)

        # Signed out from the command line, then signed in again: the running app follows.
        mark = len(headless.log())
        if home.halvo("logout").returncode != 0:
            fail("logout failed")
        headless.wait_for_log("signed out", 30, since=mark)
        if home.halvo("whoami").returncode != 1:
            fail("whoami after logout should say not signed in")
        mark = len(headless.log())
        login = home.halvo("login", "--email", EMAIL, "--password-stdin", stdin=PASSWORD + "\n")
        if login.returncode != 0:
            fail("the second login failed: %r" % login.stderr)
        headless.wait_for_log("signed in as", 30, since=mark)
        check_whoami(home, alone=False, why="after signing in again")
        print("ok: the running app signed out and in again with the command line")
    finally:
        code = headless.stop() if headless else 0
        log = headless.log() if headless else ""
        home.close()
    if code != 0:
        fail("halvo --headless ended with %d:\n%s" % (code, log))
    for report in ("ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer"):
        if report in log:
            fail("sanitizer report from halvo --headless:\n" + log)
    print("all passed")


if __name__ == "__main__":
    main()
