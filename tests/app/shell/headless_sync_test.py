#!/usr/bin/env python3
"""`halvo --headless` end to end in the sandbox (root): the phone simulator writes sessions into
the stand-in, the app follows them, drives the real filter service and tells the desktop; curl
in the machine shows what is blocked.

usage: headless_sync_test.py [TestClass …]   (unittest arguments; each class has its own sandbox)"""

import glob
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sandbox"))
from sandbox_testcase import SandboxTestCase, main  # noqa: E402  (puts the sandbox on the path)
from halvo_sandbox import inserted_at  # noqa: E402

BLOCKED, OTHER, NEWS = "blocked.halvo.test", "other.halvo.test", "news.halvo.test"
STARTED = ("Session started", "Distracting sites are now blocked on this Mac. Stay with what matters.")
ENDED = ("Session ended", "Your sites are unblocked.")
# One poll period (10 s) and the time a fetch and a filter cycle take on a slow CI machine.
POLL_WAIT = 25


class HeadlessCase(SandboxTestCase):
    def notices(self):
        return [(n["summary"], n["body"]) for n in self.box.notifications()]

    def wait_state(self, active, domains=None, timeout=POLL_WAIT):
        """Waits until the state server answers active (and these domains); returns when it did."""
        def matches():
            state = self.box.state()
            return state is not None and state.get("active") is active and (
                domains is None or state.get("domains") == domains)
        self.wait_for(matches, timeout, "the state server to answer active=%s %s" % (active, domains or ""))
        return time.time()

    def wait_filter(self, domains, timeout=POLL_WAIT):
        """Waits until the filter service runs with these domains (None: until it is off)."""
        self.wait_for(lambda: self.box.filter_domains() == domains, timeout,
                      "the filter service to hold %s" % (domains,))
        return time.time()

    def assert_reachable(self, reachable=(), refused=()):
        for name in reachable:
            self.assertTrue(self.box.curl(name), "%s should be reachable" % name)
        for name in refused:
            self.assertFalse(self.box.curl(name), "%s should be refused" % name)

    def start_blocking(self, domains):
        """Starts a session on the phone (ended again after the test) and waits until it blocks."""
        row = self.box.phone("start", "--domains", ",".join(domains), "--focus", "Work")
        self.addCleanup(self.end_all)
        self.wait_state(True, domains)
        self.wait_filter(domains)
        return row

    def end_all(self):
        self.box.phone("end")
        self.wait_state(False)
        self.wait_filter(None)


class TheRoad(HeadlessCase):
    def test_start_change_and_end_of_a_session(self):
        self.wait_state(False)
        self.assert_reachable(reachable=(BLOCKED, OTHER, NEWS))
        self.assertEqual(self.notices(), [])

        row = self.box.phone("start", "--domains", "%s,%s" % (BLOCKED, NEWS), "--focus", "Work")
        active_at = self.wait_state(True, [BLOCKED, NEWS], timeout=10)
        filtered_at = self.wait_filter([BLOCKED, NEWS], timeout=10)
        print("road: state active %.2f s, filter holding the domains %.2f s after the insert"
              % (active_at - inserted_at(row), filtered_at - inserted_at(row)))
        self.assert_reachable(reachable=(OTHER,), refused=(BLOCKED, NEWS))
        self.assertEqual(self.wait_for(self.notices, 10, "the first notification"), [STARTED])
        self.assertEqual(self.box.notifications()[0]["appName"], "Halvo")

        changed = time.time()
        self.box.phone("update", "--domains", OTHER)
        active_at = self.wait_state(True, [OTHER], timeout=10)
        filtered_at = self.wait_filter([OTHER], timeout=10)
        print("road: new domains in the state %.2f s, in the filter %.2f s after the phone's update began"
              % (active_at - changed, filtered_at - changed))
        self.assert_reachable(reachable=(BLOCKED, NEWS), refused=(OTHER,))
        self.assertEqual(self.notices(), [STARTED], "a change of domains is announced to nobody")

        ended = time.time()
        self.box.phone("end")
        inactive_at = self.wait_state(False, timeout=10)
        off_at = self.wait_filter(None, timeout=10)
        print("road: state inactive %.2f s, filter off %.2f s after the phone's end began"
              % (inactive_at - ended, off_at - ended))
        self.wait_for(lambda: len(self.notices()) >= 2, 10, "the second notification")
        self.assertEqual(self.notices(), [STARTED, ENDED])
        self.assert_reachable(reachable=(BLOCKED, OTHER, NEWS))


class RealtimeAndBackendLost(HeadlessCase):
    def test_closed_sockets_a_session_still_arrives_and_the_app_subscribes_again(self):
        self.wait_state(False)
        mark = len(self.box.app_log())
        closed = self.box.test_control("/_test/realtime/close-sockets")
        self.assertGreaterEqual(closed["closed"], 1, "the app had a realtime socket")
        self.box.phone("start", "--domains", BLOCKED)
        self.addCleanup(self.end_all)
        self.wait_state(True, [BLOCKED], timeout=15)
        self.box.wait_for_log("Joined channel", 15, since=mark)
        self.wait_filter([BLOCKED])
        self.assert_reachable(reachable=(OTHER,), refused=(BLOCKED,))

    def test_unanswered_heartbeats_the_app_reconnects_and_sessions_keep_arriving(self):
        self.wait_state(False)
        mark = len(self.box.app_log())
        self.box.test_control("/_test/realtime/heartbeats", {"answer": False})
        self.addCleanup(self.box.test_control, "/_test/realtime/heartbeats", {"answer": True})
        # A heartbeat goes out every 25 s; the second finds the first unanswered.
        lost = self.box.wait_for_log("Realtime heartbeat timeout", 75, since=mark)
        self.box.wait_for_log("Joined channel", 15, since=lost)
        self.box.phone("start", "--domains", NEWS)
        self.addCleanup(self.end_all)
        self.wait_state(True, [NEWS], timeout=15)
        self.box.phone("end")
        self.wait_state(False, timeout=15)

    def test_while_the_stand_in_is_down_blocking_holds_and_then_catches_up(self):
        self.wait_state(False)
        self.start_blocking([BLOCKED])
        self.assertEqual(self.box.stop_backend(), 0)
        try:
            # Two polls and more: each fails, none may switch blocking off.
            down_until = time.monotonic() + 22
            while time.monotonic() < down_until:
                state = self.box.state()
                self.assertEqual((state or {}).get("active"), True, "state while the stand-in is down: %r" % state)
                self.assert_reachable(reachable=(OTHER,), refused=(BLOCKED,))
                time.sleep(2)
            self.assertEqual(self.box.filter_domains(), [BLOCKED])
        finally:
            self.box.start_backend()
        self.box.phone("end")
        self.wait_state(False)
        self.wait_filter(None)
        self.assert_reachable(reachable=(BLOCKED, OTHER))


class SignOut(HeadlessCase):
    def test_sign_out_ends_blocking_everywhere_and_says_so(self):
        self.box.phone("start", "--domains", BLOCKED)
        self.wait_state(True, [BLOCKED])
        self.wait_filter([BLOCKED])
        self.assertEqual(self.wait_for(self.notices, 10, "the start notification"), [STARTED])
        self.assert_reachable(refused=(BLOCKED,))

        mark = len(self.box.app_log())
        result = self.box.halvo("logout")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.box.wait_for_log("signed out", 15, since=mark)
        self.wait_filter(None, timeout=15)
        self.wait_state(False, timeout=15)
        self.assert_reachable(reachable=(BLOCKED, OTHER))
        self.wait_for(lambda: len(self.notices()) >= 2, 10, "the notification of the sign-out")
        self.assertEqual(self.notices(), [STARTED, ENDED])
        # The session still runs on the phone: the signed-out app must not pick it up again at
        # its next poll.
        time.sleep(12)
        self.assertIsNone(self.box.filter_domains())
        self.assertEqual((self.box.state() or {}).get("active"), False)
        self.assertEqual(self.notices(), [STARTED, ENDED])


class OfflineStart(HeadlessCase):
    def stored_session_path(self):
        paths = glob.glob(os.path.join(self.box.app_env["XDG_DATA_HOME"], "halvo", "sb-*-auth-token.json"))
        self.assertEqual(len(paths), 1, "one stored session file: %s" % paths)
        return paths[0]

    def expire_stored_session(self):
        """As if the app had been off longer than the access token lives."""
        path = self.stored_session_path()
        with open(path) as f:
            session = json.load(f)
        session["expires_at"] = int(time.time()) - 600
        with open(path, "w") as f:
            json.dump(session, f)
        return session["refresh_token"]

    def test_started_without_the_stand_in_it_keeps_the_session_and_blocking_then_catches_up(self):
        self.wait_state(False)
        self.start_blocking([BLOCKED])
        self.assertEqual(self.box.stop_app(), 0)
        self.assertEqual(self.box.stop_backend(), 0)
        try:
            old_refresh_token = self.expire_stored_session()
            mark = 0
            # The first refresh keeps trying for 30 s before the app goes on without it.
            self.box.start_app(timeout=90)
            self.box.wait_for_log("signed in as", 5, since=mark)
            self.wait_state(True, [BLOCKED], timeout=30)
            self.wait_filter([BLOCKED], timeout=30)
            # The start applies the filter more than once, each time off and on again.
            self.wait_for(lambda: not self.box.curl(BLOCKED), 20, "%s to be refused" % BLOCKED)
            self.assert_reachable(reachable=(OTHER,), refused=(BLOCKED,))
            self.assertEqual(self.box.halvo("whoami").returncode, 0, "whoami while the stand-in is down")
        finally:
            self.box.start_backend()
        # Once the stand-in answers again, the session is refreshed (never dropped) and the
        # phone's end of the session arrives.
        self.box.phone("end")
        self.wait_state(False, timeout=120)
        self.wait_filter(None)
        self.assert_reachable(reachable=(BLOCKED, OTHER))
        with open(self.stored_session_path()) as f:
            stored = json.load(f)
        self.assertNotEqual(stored["refresh_token"], old_refresh_token)
        self.assertGreater(stored["expires_at"], time.time())
        self.assertNotIn("signed out", "\n".join(self.box.app_log()))


if __name__ == "__main__":
    main()
