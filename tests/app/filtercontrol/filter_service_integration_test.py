#!/usr/bin/env python3
"""The filter controller against the real halvo-filter service in network namespaces (root).

usage: filter_service_integration_test.py PROBE_BINARY HARNESS_DIR

The probe (a FilterController wired to the control socket) runs in the client namespace; a
TLS server in the server namespace answers for every name. Blocking is judged by the TLS
server name, so curl connects by name with --resolve."""

import os
import select
import shutil
import subprocess
import sys
import time

PROBE, HARNESS = sys.argv[1], sys.argv[2]
sys.path.insert(0, HARNESS)
from netns_harness import SERVER_V4, Namespaces, check, fail, run  # noqa: E402

BLOCKED = "blocked.halvo.test"
OTHER = "other.halvo.test"
GENERIC = "Couldn\u2019t start the content filter. Please try again."
NOT_RUNNING = "The content filter isn\u2019t running, so sites aren\u2019t blocked. Halvo keeps trying."


class Probe:
    def __init__(self, env, socket_path, user=None):
        argv = ["ip", "netns", "exec", env.client]
        if user:
            argv += ["setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"]
        argv += [PROBE]
        environment = dict(os.environ, HALVO_FILTER_SOCKET=socket_path)
        # The probe is an ordinary Qt program; sanitizer options of the test run apply.
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=environment)
        self.log = []
        self.pending = {self.proc.stdout: b"", self.proc.stderr: b""}
        self.expect_line("ready")

    def send(self, *lines):
        self.proc.stdin.write("".join(line + "\n" for line in lines))
        self.proc.stdin.flush()

    def read_line(self, timeout):
        # Lines are split here, not by a buffered readline: two lines arriving together would
        # leave the second in a buffer that select() cannot see.
        deadline = time.monotonic() + timeout
        while True:
            if b"\n" in self.pending[self.proc.stdout]:
                line, _, self.pending[self.proc.stdout] = self.pending[self.proc.stdout].partition(b"\n")
                return line.decode()
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            readable, _, _ = select.select([self.proc.stdout, self.proc.stderr], [], [], remaining)
            for stream in readable:
                chunk = os.read(stream.fileno(), 65536)
                if not chunk:
                    fail("the probe ended early; its log:\n" + "".join(self.log))
                self.pending[stream] += chunk
                if stream is self.proc.stderr:
                    *lines, self.pending[stream] = self.pending[stream].split(b"\n")
                    self.log.extend(line.decode(errors="replace") + "\n" for line in lines)

    def expect_line(self, expected, timeout=30):
        line = self.read_line(timeout)
        if line != expected:
            fail("expected %r from the probe, got %r; its log:\n%s" % (expected, line, "".join(self.log)))

    def expect_state(self, state, timeout=30):
        self.expect_line("state " + state, timeout)
        print("ok: state", state)

    def drain_log(self, seconds):
        """Collects log lines for a while (to count lines after the last state change)."""
        while self.read_line(seconds) is not None:
            pass

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        rest = self.pending[self.proc.stderr].decode(errors="replace") + self.proc.stderr.read()
        self.log.append(rest)
        # A probe that ends with sanitizer reports fails the test.
        if "ERROR: AddressSanitizer" in rest or "runtime error:" in rest or "LeakSanitizer" in rest:
            fail("sanitizer report from the probe:\n" + rest)

    def count(self, text):
        return sum(text in line for line in self.log)


def reachable(env, name):
    code, _ = env.curl(name, SERVER_V4)
    return code == 0


def blocking_follows_update(env):
    probe = Probe(env, env.socket_path)
    try:
        probe.send("activate")
        probe.expect_state("Installing")
        probe.expect_state("Disabled")  # completed: the cycle saves the filter off
        check(reachable(env, BLOCKED), "before blocking, %s is reachable" % BLOCKED)

        probe.send("update 1 " + BLOCKED)
        probe.expect_state("Enabled")
        env.wait_running()
        check(not reachable(env, BLOCKED), "update(true, [%s]) blocks it by name" % BLOCKED)
        check(reachable(env, OTHER), "%s stays reachable" % OTHER)
        stored = env.request({"request": "load"})["configuration"]
        check(stored["enabled"] is True and stored["localizedDescription"] == "Halvo"
              and stored["providerConfiguration"]["vendorConfiguration"]["domains"] == [BLOCKED],
              "the service stored the configuration the controller wrote")

        probe.send("update 0")
        probe.expect_state("Disabled")
        check(reachable(env, BLOCKED), "update(false, []) unblocks it")
        check(env.request({"request": "status"})["running"] is False, "the provider is stopped")

        # switchOff while the cycle of an update runs: that cycle and one more, ending off.
        # The state stays Disabled throughout, so the log tells the cycles apart.
        probe.drain_log(1)  # the previous cycle's log line follows its state change
        probe.log.clear()
        probe.send("update 1", "switchoff")
        probe.drain_log(3)
        check(probe.count("filter disabled — domains=0") == 2 and probe.count("ENABLED") == 0,
              "switchOff during a cycle: that cycle and exactly one more, both ending disabled\n"
              + "".join(probe.log))
        check(env.request({"request": "load"})["configuration"]["enabled"] is False,
              "switchOff during a cycle leaves the filter off")
        check(reachable(env, BLOCKED), "and nothing is blocked")
    finally:
        probe.close()
    check(probe.count("load:") == 0 and probe.count("save(enabled:") == 0,
          "no load or save failed")


def activate_and_expect(env, socket_path, user, final_state):
    probe = Probe(env, socket_path, user=user)
    try:
        probe.send("activate")
        probe.expect_state("Installing")
        probe.expect_state(final_state)
    finally:
        probe.close()
    return probe


def activation_outcomes(env):
    # Two quick requests: the first answer is dropped as superseded, the second runs one cycle.
    probe = Probe(env, env.socket_path)
    try:
        probe.send("activate", "activate")
        probe.expect_state("Installing")
        probe.expect_state("Disabled")
        probe.drain_log(2)
        check(probe.count("filter disabled") == 1, "a superseded activation starts no cycle")
    finally:
        probe.close()

    # A user root has not allowed yet, then the same user once allowed.
    activate_and_expect(env, env.socket_path, "nobody", "NeedsApproval")
    allowed = run(env.binary, "allow-user", "--state-dir", env.state_dir, "nobody", check=False)
    check(allowed.returncode == 0, "root allows nobody")
    activate_and_expect(env, env.socket_path, "nobody", "Disabled")
    run(env.binary, "allow-user", "--state-dir", env.state_dir, "--revoke", "nobody", check=False)

    # No service at all.
    probe = activate_and_expect(env, os.path.join(env.tmp, "no-such.sock"), None, "Failed " + GENERIC)
    check(probe.count("activation failed: Error Domain=pemra.Halvo.HalvoMac.filter-service") == 1,
          "the failure is logged with its domain")


def service_lost_during_a_session(env):
    """The service dies while blocking is asked for: the controller notices within its 10 s
    watch, shows the failure, and applies the configuration again once a service answers."""
    probe = Probe(env, env.socket_path)
    try:
        probe.send("update 1 " + BLOCKED)
        probe.expect_state("Enabled")
        env.wait_running()
        check(not reachable(env, BLOCKED), "%s is blocked while the session runs" % BLOCKED)

        env.supervisor.proc.kill()
        env.supervisor.proc.wait()
        check(reachable(env, BLOCKED), "with the service dead, traffic flows (fail open)")
        probe.expect_state("Failed " + NOT_RUNNING, timeout=30)

        # A service that comes back without its stored configuration blocks nothing by itself:
        # only the controller's new save can bring blocking back.
        env.stop_service()
        shutil.rmtree(env.state_dir, ignore_errors=True)
        env.start_service()
        probe.expect_state("Enabled", timeout=30)
        env.wait_running()
        check(not reachable(env, BLOCKED), "the controller applied the configuration again")
        check(reachable(env, OTHER), "%s stays reachable" % OTHER)
    finally:
        probe.close()


def main():
    if os.geteuid() != 0:
        fail("needs root")
    with Namespaces("hc") as env:
        env.start_service()
        blocking_follows_update(env)
        activation_outcomes(env)
        service_lost_during_a_session(env)
    print("all passed")


if __name__ == "__main__":
    main()
