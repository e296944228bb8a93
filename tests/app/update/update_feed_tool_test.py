#!/usr/bin/env python3
"""The maintainer's feed tool end to end: a throwaway key, a feed made from real .deb files, the
tool's own verification, and the updater reading that feed from a loopback server.

usage: update_feed_tool_test.py HALVO_UPDATE_FEED UPDATE_CHECK_PROBE"""
import functools
import hashlib
import http.server
import os
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

TOOL, PROBE = sys.argv[1:3]


def run(*args, **kwargs):
    return subprocess.run([*args], capture_output=True, text=True, timeout=120, **kwargs)


def build_deb(directory, version, architecture="amd64", package="halvo"):
    root = os.path.join(directory, "root-%s-%s" % (version, architecture))
    os.makedirs(os.path.join(root, "DEBIAN"))
    os.makedirs(os.path.join(root, "usr", "share", "doc", package))
    with open(os.path.join(root, "usr", "share", "doc", package, "VERSION"), "w") as f:
        f.write(version + "\n")
    with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
        f.write("Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: Test <test@example.org>\n"
                "Description: test package\n" % (package, version, architecture))
    path = os.path.join(directory, "%s_%s_%s.deb" % (package, version, architecture))
    result = run("dpkg-deb", "--root-owner-group", "--build", root, path)
    assert result.returncode == 0, result.stderr
    return path


class FeedTool(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.key = os.path.join(self.dir, "signing.key")
        made = run(TOOL, "keygen", "--secret-key", self.key)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.public = made.stdout.strip()
        self.old = build_deb(self.dir, "1.1.0-2")
        self.new = build_deb(self.dir, "1.2.0-1")
        with open(self.new + ".notes", "w") as f:
            f.write("Faster start.\nFewer prompts.\n")
        self.feed = os.path.join(self.dir, "appcast.xml")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.dir])

    def make(self, *packages):
        return run(TOOL, "make", "--secret-key", self.key, "--base-url", "https://downloads.example.org/halvo",
                   "--output", self.feed, *packages)

    def verify(self, *packages, key=None):
        return run(TOOL, "verify", "--public-key", key or self.public, self.feed, *packages)

    def test_key_file_is_private_and_never_overwritten(self):
        self.assertEqual(stat.S_IMODE(os.stat(self.key).st_mode), 0o600)
        before = open(self.key).read()
        again = run(TOOL, "keygen", "--secret-key", self.key)
        self.assertNotEqual(again.returncode, 0)
        self.assertIn("never overwritten", again.stderr)
        self.assertEqual(open(self.key).read(), before)
        self.assertEqual(run(TOOL, "public-key", "--secret-key", self.key).stdout.strip(), self.public)
        os.chmod(self.key, 0o644)
        exposed = run(TOOL, "public-key", "--secret-key", self.key)
        self.assertNotEqual(exposed.returncode, 0)
        self.assertIn("chmod 600", exposed.stderr)

    def test_feed_from_packages_verifies_and_tampering_does_not(self):
        made = self.make(self.old, self.new)
        self.assertEqual(made.returncode, 0, made.stderr)
        document = open(self.feed, "rb").read()
        self.assertIn(b"https://downloads.example.org/halvo/halvo_1.2.0-1_amd64.deb", document)
        self.assertIn(b"Faster start.", document)
        self.assertLess(document.index(b"1.2.0"), document.index(b"1.1.0"), "newest first")
        good = self.verify(self.old, self.new)
        self.assertEqual(good.returncode, 0, good.stderr)
        self.assertEqual(good.stdout.count("length and signature good"), 2)

        other = run(TOOL, "keygen", "--secret-key", os.path.join(self.dir, "other.key")).stdout.strip()
        self.assertNotEqual(self.verify(key=other).returncode, 0)
        with open(self.feed, "wb") as f:
            f.write(document.replace(b"1.2.0", b"1.3.0"))
        self.assertIn("signature does not match", self.verify().stderr)
        with open(self.feed, "wb") as f:
            f.write(document)
        with open(self.new, "r+b") as f:
            f.seek(-10, os.SEEK_END)
            byte = f.read(1)
            f.seek(-10, os.SEEK_END)
            f.write(bytes([byte[0] ^ 1]))
        tampered = self.verify(self.new)
        self.assertNotEqual(tampered.returncode, 0)
        self.assertIn("signature does not match", tampered.stderr)

    def test_refuses_what_is_not_a_halvo_package(self):
        for package, expected in ((build_deb(self.dir, "1.0-1", package="other"), "not the halvo package"),
                                  (build_deb(self.dir, "1.0"), "expected <version>-<build>"),
                                  (build_deb(self.dir, "2:1.0-1"), "expected <version>-<build>"),
                                  (self.key, "not a readable Debian package")):
            result = self.make(package)
            self.assertNotEqual(result.returncode, 0, package)
            self.assertIn(expected, result.stderr, package)
            self.assertFalse(os.path.exists(self.feed), package)


class UpdaterReadsTheToolsFeed(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        key = os.path.join(self.dir, "signing.key")
        self.public = run(TOOL, "keygen", "--secret-key", key).stdout.strip()
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=self.dir)
        handler.log_message = lambda *args: None
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.package = build_deb(self.dir, "1.2.0-1")
        made = run(TOOL, "make", "--secret-key", key, "--base-url", self.base, "--output",
                   os.path.join(self.dir, "appcast.xml"), self.package)
        self.assertEqual(made.returncode, 0, made.stderr)

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        subprocess.run(["rm", "-rf", self.dir])

    def probe(self, *args, key=None):
        result = run(PROBE, self.base + "/appcast.xml", key or self.public, *args)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        return result.stdout.splitlines()

    def test_finds_installs_and_refuses(self):
        expected = hashlib.sha256(open(self.package, "rb").read()).hexdigest()
        self.assertEqual(self.probe("1.1.0", "9", "amd64", "--install"), ["found 1.2.0", "installed " + expected])
        self.assertEqual(self.probe("1.2.0", "1", "amd64"), ["none"])
        self.assertEqual(self.probe("1.1.0", "9", "arm64"), ["none"])
        other = run(TOOL, "keygen", "--secret-key", os.path.join(self.dir, "other.key")).stdout.strip()
        self.assertTrue(self.probe("1.1.0", "9", "amd64", key=other)[0].startswith("failed: "))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
