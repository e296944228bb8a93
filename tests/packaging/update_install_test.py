#!/usr/bin/env python3
"""An update found in a signed feed goes in through the real apt-get (root; ctest runs it alone):
the feed tool signs a small halvo package, a loopback server serves it, and the updater downloads,
checks and installs it with the argument list it would hand to pkexec (here a stand-in that runs
it as root without asking). A tampered package never reaches apt-get. The package is purged again.

usage: update_install_test.py HALVO_UPDATE_FEED UPDATE_CHECK_PROBE"""

import functools
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

TOOL, PROBE = sys.argv[1:3]
APT_LOCK = "/work/coord/apt.lock"  # other builders on a shared machine take it; CI has none


def run(*args, check=True, **kwargs):
    result = subprocess.run(list(args), capture_output=True, text=True, timeout=900, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(args), result.returncode, result.stdout[-3000:],
                                                         result.stderr[-3000:]))
    return result


def package_state():
    return run("dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", "halvo", check=False).stdout.strip()


class UpdateThroughApt(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: it installs a package on this machine")
        if package_state() and not package_state().startswith("not-installed"):
            self.fail("a halvo package is already on this machine; this test will not replace it")
        self.dir = tempfile.mkdtemp(prefix="halvo-update-install-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.addCleanup(self.purge)
        arch = run("dpkg", "--print-architecture").stdout.strip()
        root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(root, "DEBIAN"))
        os.makedirs(os.path.join(root, "usr", "share", "doc", "halvo"))
        with open(os.path.join(root, "usr", "share", "doc", "halvo", "update-test"), "w") as f:
            f.write("installed by the updater's test\n")
        with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
            f.write("Package: halvo\nVersion: 99.0.0-1\nArchitecture: %s\nMaintainer: Test <test@example.org>\n"
                    "Description: the updater's test package\n" % arch)
        self.package = os.path.join(self.dir, "halvo_99.0.0-1_%s.deb" % arch)
        run("dpkg-deb", "--root-owner-group", "--build", root, self.package)
        self.arch = arch

        key = os.path.join(self.dir, "signing.key")
        self.public = run(TOOL, "keygen", "--secret-key", key).stdout.strip()
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=self.dir)
        handler.log_message = lambda *args: None
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        self.base = "http://127.0.0.1:%d" % server.server_address[1]
        run(TOOL, "make", "--secret-key", key, "--base-url", self.base, "--output",
            os.path.join(self.dir, "appcast.xml"), self.package)

        # pkexec's stand-in: runs the command it is given, logging it, under the apt lock when a
        # shared machine has one.
        self.calls = os.path.join(self.dir, "pkexec-calls")
        self.pkexec = os.path.join(self.dir, "pkexec")
        lock = 'exec flock %s "$@"' % APT_LOCK if os.path.exists(APT_LOCK) else 'exec "$@"'
        with open(self.pkexec, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> %s\nexport DEBIAN_FRONTEND=noninteractive\n%s\n'
                    % (self.calls, lock))
        os.chmod(self.pkexec, 0o755)

    def purge(self):
        if package_state() and not package_state().startswith("not-installed"):
            run("apt-get", "-y", "-qq", "-o", "DPkg::Lock::Timeout=600", "purge", "halvo")

    def probe(self):
        out = run(PROBE, self.base + "/appcast.xml", self.public, "1.0.0", "1", self.arch, "--install",
                  "--apt", self.pkexec).stdout
        # apt-get's own output shares the probe's.
        return [line for line in out.splitlines() if line.split(" ")[0] in ("found", "none", "failed:", "installed")]

    def test_found_release_goes_in_through_apt_and_a_tampered_one_never_does(self):
        with open(self.package, "rb") as f:
            original = f.read()
        with open(self.package, "wb") as f:
            f.write(original[:-100] + bytes(b ^ 0xFF for b in original[-100:]))
        outcome = self.probe()
        self.assertEqual(outcome[0], "found 99.0.0")
        self.assertTrue(outcome[1].startswith("failed: "), outcome)
        self.assertFalse(os.path.exists(self.calls), "a tampered package never reaches apt-get")

        with open(self.package, "wb") as f:
            f.write(original)
        self.assertEqual(self.probe(), ["found 99.0.0", "installed"])
        self.assertEqual(package_state(), "installed 99.0.0-1")
        self.assertTrue(os.path.exists("/usr/share/doc/halvo/update-test"))
        with open(self.calls) as f:
            calls = f.read().splitlines()
        self.assertEqual(len(calls), 1)
        self.assertTrue(calls[0].startswith("/usr/bin/apt-get install --yes "), calls[0])
        self.assertTrue(calls[0].endswith("/halvo_99.0.0-1_%s.deb" % self.arch), calls[0])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
