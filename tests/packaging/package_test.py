#!/usr/bin/env python3
"""The Debian package end to end (root; ctest runs it alone): build it from the build tree, lint
it, install it on this machine, check what it installed, leave rules behind the way a crashed
service would, then remove and purge it and check that nothing is left.

usage: package_test.py BUILD_DIR     (HALVO_PACKAGE_DEB=FILE tests that package instead)

Everything it installs or creates is removed again in tearDown, also when a step fails."""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BUILD_DIR = os.path.abspath(sys.argv[1])
APT_LOCK = "/work/coord/apt.lock"  # other builders on a shared machine take it; CI has none
NAMESPACE = "halvo-pkg-%d" % os.getpid()
STATE_DIR = "/var/lib/halvo-filter"
UNIT = "halvo-filter.service"
# Records and links of the service's enablement, made by the maintainer scripts outside the
# package's own files.
ENABLEMENT = ["/etc/systemd/system/multi-user.target.wants/" + UNIT,
              "/etc/systemd/system/" + UNIT,
              "/var/lib/systemd/deb-systemd-helper-enabled/" + UNIT + ".dsh-also",
              "/var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/" + UNIT,
              "/var/lib/systemd/deb-systemd-helper-masked/" + UNIT]


def run(*args, check=True, timeout=900, **kwargs):
    result = subprocess.run(list(args), capture_output=True, text=True, timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(args), result.returncode, result.stdout[-4000:],
                                                         result.stderr[-4000:]))
    return result


def apt(*args, namespace=None):
    command = ["apt-get", "-y", "-qq", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=600", *args]
    if os.path.exists(APT_LOCK):
        command = ["flock", APT_LOCK, *command]
    if namespace:
        command = ["ip", "netns", "exec", namespace, *command]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run(*command, env=env)


def package_state(package="halvo"):
    """dpkg's word for the package: "installed", "config-files" (removed), "" (unknown), …"""
    return run("dpkg-query", "-W", "-f=${db:Status-Status}", package, check=False).stdout.strip()


def installed(package="halvo"):
    return package_state(package) == "installed"


def in_namespace(*args, check=True):
    return run("ip", "netns", "exec", NAMESPACE, *args, check=check)


def namespace_rules():
    """The service's chains and table in the test's namespace, as text (empty: none)."""
    found = []
    for tool in ("iptables", "ip6tables"):
        for table in ("mangle", "filter"):
            listed = in_namespace(tool, "-w", "-t", table, "-S", check=False).stdout
            found += [line for line in listed.splitlines() if "HALVO_FILTER" in line]
    if shutil.which("nft"):
        tables = in_namespace("nft", "list", "tables", check=False).stdout
        found += [line for line in tables.splitlines() if "halvo_filter" in line]
    return found


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root: it installs the package on this machine")
        if package_state() not in ("", "not-installed"):
            raise AssertionError("a halvo package is already on this machine; this test will not replace it")
        cls.tmp = tempfile.mkdtemp(prefix="halvo-package-test-")
        os.chmod(cls.tmp, 0o755)  # apt's sandbox user reads the package from here
        given = os.environ.get("HALVO_PACKAGE_DEB")
        if given:
            cls.deb = os.path.abspath(given)
        else:
            run("cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", cls.tmp,
                cwd=BUILD_DIR)
            debs = glob.glob(os.path.join(cls.tmp, "halvo_*.deb"))
            assert len(debs) == 1, "cpack made %s" % debs
            cls.deb = debs[0]
        cls.files = [line.split(None, 5)[5].lstrip(".") for line in run("dpkg-deb", "-c", cls.deb).stdout.splitlines()
                     if not line.startswith("d")]
        cls.service = None

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "tmp", None) is None:
            return
        if cls.service and cls.service.poll() is None:
            cls.service.kill()
            cls.service.wait()
        if package_state() not in ("", "not-installed"):
            apt("purge", "halvo", namespace=NAMESPACE if os.path.exists("/run/netns/" + NAMESPACE) else None)
        run("ip", "netns", "del", NAMESPACE, check=False)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_1_name_and_contents(self):
        name = os.path.basename(self.deb)
        fields = run("dpkg-deb", "--show", "--showformat=${Package} ${Version} ${Architecture}", self.deb).stdout.split()
        self.assertEqual(name, "halvo_%s_%s.deb" % (fields[1], fields[2]))
        for path in ("/usr/bin/halvo", "/usr/bin/halvo-filter", "/lib/systemd/system/" + UNIT,
                     "/usr/share/polkit-1/actions/pemra.halvo.filter.policy",
                     "/usr/share/applications/pemra.Halvo.HalvoMac.desktop",
                     "/usr/share/metainfo/pemra.halvo.HalvoMac.metainfo.xml",
                     "/usr/share/icons/hicolor/scalable/apps/halvo.svg",
                     "/usr/share/icons/hicolor/48x48/apps/halvo.png",
                     "/usr/share/icons/hicolor/256x256/apps/halvo.png",
                     "/usr/share/man/man1/halvo.1.gz", "/usr/share/man/man1/halvo-filter.1.gz",
                     "/usr/share/doc/halvo/copyright", "/usr/share/doc/halvo/changelog.Debian.gz"):
            self.assertIn(path, self.files)
        self.assertFalse([f for f in self.files if "local-backend" in f], "the stand-in is not shipped")
        depends = run("dpkg-deb", "--field", self.deb, "Depends").stdout
        for dependency in ("libQt6Quick", "libc6", "qml6-module-qtquick-controls", "qml6-module-qtquick-templates",
                           "iptables", "init-system-helpers"):
            self.assertIn(dependency.lower() if dependency.startswith("lib") else dependency, depends.lower())

    def test_2_lintian_finds_no_errors(self):
        result = run("lintian", "--no-tag-display-limit", "--fail-on", "error", self.deb, check=False)
        print("lintian:\n" + (result.stdout or "(nothing)"), file=sys.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("E: ", result.stdout)

    def test_3_install_check_remove_purge(self):
        run("ip", "netns", "add", NAMESPACE)
        in_namespace("ip", "link", "set", "lo", "up")
        apt("install", self.deb)
        self.assertTrue(installed())

        version = run("/usr/bin/halvo", "--version", env=dict(os.environ, HALVO_INFO_FILE="")).stdout
        self.assertRegex(version, r"^halvo \S+ \(build \S+\)\n")
        self.assertIn("local backend stand-in", version)
        self.assertIn("commands:", run("/usr/bin/halvo-filter", "--help").stdout)
        run("desktop-file-validate", "/usr/share/applications/pemra.Halvo.HalvoMac.desktop")
        with open("/usr/share/applications/pemra.Halvo.HalvoMac.desktop") as f:
            self.assertIn("MimeType=x-scheme-handler/halvo;", f.read())
        run("appstreamcli", "validate", "--no-net", "/usr/share/metainfo/pemra.halvo.HalvoMac.metainfo.xml")
        run("systemd-analyze", "verify", "/lib/systemd/system/" + UNIT)
        run("xmllint", "--noout", "/usr/share/polkit-1/actions/pemra.halvo.filter.policy")
        with open("/usr/share/polkit-1/actions/pemra.halvo.filter.policy") as f:
            self.assertIn('"org.freedesktop.policykit.exec.path">/usr/bin/halvo-filter<', f.read())
        self.assertTrue(os.path.islink(ENABLEMENT[0]), "the service is enabled")

        # The service as a crash leaves it: rules in place, nobody on the queue, state on disk.
        socket_path = os.path.join(self.tmp, "control.sock")
        state = os.path.join(self.tmp, "state")
        config = os.path.join(self.tmp, "config.json")
        with open(config, "w") as f:
            f.write('{"domains": ["blocked.example"], "ips": ["192.0.2.9"]}')
        log = open(os.path.join(self.tmp, "service.log"), "wb")
        type(self).service = subprocess.Popen(["ip", "netns", "exec", NAMESPACE, "/usr/bin/halvo-filter", "serve",
                                               "--socket", socket_path, "--state-dir", state],
                                              stdout=log, stderr=log)
        for _ in range(300):
            if os.path.exists(socket_path):
                break
            time.sleep(0.1)
        in_namespace("/usr/bin/halvo-filter", "ctl", "--socket", socket_path, "save", "--enabled", "true",
                     "--vendor-config", config)
        self.assertTrue(namespace_rules(), "the running service has its rules")
        self.service.send_signal(signal.SIGKILL)
        self.service.wait()
        self.assertTrue(namespace_rules(), "a killed service leaves its rules")
        run("/usr/bin/halvo-filter", "allow-user", "nobody")
        self.assertTrue(os.listdir(STATE_DIR))

        apt("remove", "halvo", namespace=NAMESPACE)
        self.assertEqual(namespace_rules(), [], "removal leaves no rules")
        self.assertEqual([f for f in self.files if os.path.lexists(f)], [], "removal leaves no package files")
        self.assertTrue(os.path.isdir(STATE_DIR), "removal keeps the service's state")

        apt("purge", "halvo", namespace=NAMESPACE)
        self.assertIn(package_state(), ("", "not-installed"))
        self.assertFalse(os.path.lexists(STATE_DIR), "purge removes the service's state")
        self.assertEqual([p for p in ENABLEMENT if os.path.lexists(p)], [], "purge removes the enablement")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
