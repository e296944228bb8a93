#!/usr/bin/env python3
"""The sandbox itself (root): its DNS, its web server, the filter service judging the machine's
traffic to the internet, the stand-in across a restart, the notification recorder, the app's
sign-in with no keyring on the private bus, and a teardown that leaves nothing behind."""

import os
import stat
import subprocess
import time
import unittest

from sandbox_testcase import SandboxTestCase, main
from halvo_sandbox import Sandbox, name_addresses


class MachineAndInternet(SandboxTestCase):
    sandbox_options = {"app": False}

    def test_names_resolve_to_their_own_addresses_and_nothing_else_resolves(self):
        seen = set()
        for index, name in enumerate(self.box.names):
            addresses = self.box.resolve(name)
            self.assertEqual(addresses, sorted(name_addresses(index)), name)
            seen.update(addresses)
        self.assertEqual(len(seen), 2 * len(self.box.names), "no two names share an address")
        # An unlisted .test name and anything outside .test: no answer, and no host resolver.
        self.assertEqual(self.box.resolve("unlisted.halvo.test"), [])
        self.assertEqual(self.box.resolve("debian.org"), [])

    def test_every_name_serves_a_page_over_both_families(self):
        for name in self.box.names:
            self.assertTrue(self.box.curl(name), name)
        for family in ("-4", "-6"):
            result = self.box.in_machine("curl", family, "-sk", "--max-time", "5", "https://news.halvo.test/")
            self.assertEqual(result.stdout, "hello\n", family)

    def test_the_filter_service_judges_the_machines_traffic_but_not_its_loopback(self):
        config = os.path.join(self.box.tmp, "config.json")
        with open(config, "w") as f:
            f.write('{"domains": ["blocked.halvo.test"], "ips": []}')
        saved = self.box.filter_ctl("save", "--enabled", "true", "--vendor-config", config)
        self.assertEqual(saved.returncode, 0, saved.stdout + saved.stderr)
        try:
            self.assertEqual(self.box.filter_domains(), ["blocked.halvo.test"])
            self.assertFalse(self.box.curl("blocked.halvo.test"))
            self.assertTrue(self.box.curl("other.halvo.test"))
            # The stand-in is on the machine's loopback: the phone still reaches it.
            self.assertEqual(self.box.phone("list"), [])
        finally:
            self.assertEqual(self.box.filter_ctl("save", "--enabled", "false").returncode, 0)
        self.assertIsNone(self.box.filter_domains())
        self.assertTrue(self.box.curl("blocked.halvo.test"))

    def test_the_stand_in_restarts_on_its_port_and_data(self):
        started = self.box.phone("start", "--domains", "news.halvo.test")
        try:
            self.assertEqual(self.box.stop_backend(), 0)
            with self.assertRaises(Exception):
                self.box.phone("list")
            self.box.start_backend()
            self.assertEqual([row["id"] for row in self.box.phone("list")], [started["id"]])
        finally:
            self.box.phone("end")

    def test_the_recorder_reports_each_notify_call(self):
        result = self.box.in_machine(
            "busctl", "--address=" + self.box.bus_address, "call", "org.freedesktop.Notifications",
            "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "--", "Notify",
            "susssasa{sv}i", "Halvo", "0", "", "Session started", "Body text", "0", "1", "sound-name", "s",
            "message-new-instant", "-1")
        self.assertEqual(result.stdout.strip(), "u 1", result.stderr)
        recorded = self.wait_for(self.box.notifications, 5, "the notification")
        self.assertEqual(recorded, [{"appName": "Halvo", "replacesId": 0, "appIcon": "", "summary": "Session started",
                                     "body": "Body text", "actions": [],
                                     "hints": {"sound-name": "message-new-instant"}, "timeout": -1}])

    def test_sign_in_keeps_the_session_in_a_private_file_without_a_keyring(self):
        self.box.sign_in()
        whoami = self.box.halvo("whoami")
        self.assertEqual(whoami.returncode, 0, whoami.stderr)
        self.assertTrue(whoami.stdout.strip().endswith(" demo@halvo.local"), whoami.stdout)
        data = self.box.app_env["XDG_DATA_HOME"]
        files = [os.path.join(d, f) for d, _, names in os.walk(data) for f in names]
        self.assertEqual(len(files), 1, files)
        self.assertEqual(stat.S_IMODE(os.stat(files[0]).st_mode), 0o600)
        self.assertEqual(self.box.halvo("logout").returncode, 0)
        self.assertNotEqual(self.box.halvo("whoami").returncode, 0)


class SlowDnsAndTeardown(unittest.TestCase):
    def test_dns_delay_and_nothing_left_after_close(self):
        box = Sandbox(app=False, dns_delay_ms=300)
        try:
            start = time.monotonic()
            self.assertTrue(box.resolve("other.halvo.test"))
            self.assertGreaterEqual(time.monotonic() - start, 0.3)
            pids = [p.proc.pid for p in box._processes.values()]
            made = [box.tmp, "/etc/netns/" + box.machine]
        finally:
            self.assertEqual(box.close(), [])
        namespaces = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
        self.assertNotIn(box.machine, namespaces)
        self.assertNotIn(box.internet, namespaces)
        for path in made:
            self.assertFalse(os.path.exists(path), path)
        for pid in pids:
            self.assertFalse(os.path.exists("/proc/%d" % pid), "process %d still runs" % pid)


if __name__ == "__main__":
    main()
