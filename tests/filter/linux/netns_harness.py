"""Network-namespace fixture for the filter service tests (root only).

A client namespace and a server namespace joined by a veth pair (IPv4 and IPv6), a threaded TLS
server and UDP echo servers in the server namespace, and `halvo-filter serve` inside the client
namespace under a small supervisor that plays systemd's watchdog: it hands the service a
NOTIFY_SOCKET and WATCHDOG_USEC, reads READY=1 / WATCHDOG=1 from it, and kills the service
(SIGABRT, then SIGKILL, as systemd does) when the keep-alives stop.

Everything is torn down by close(), which the tests call from `finally`/`with`, also on failure.
"""

import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

CLIENT_V4, SERVER_V4 = "192.0.2.1", "192.0.2.2"
CLIENT_V6, SERVER_V6 = "2001:db8:4::1", "2001:db8:4::2"
TLS_PORT = 443


def run(*args, check=True, **kwargs):
    return subprocess.run(list(args), check=check, capture_output=True, text=True, **kwargs)


def fail(message):
    print("FAIL:", message, file=sys.stderr)
    raise AssertionError(message)


def check(condition, message):
    if not condition:
        fail(message)
    print("ok:", message)


def filter_binary():
    binary = os.path.join(os.environ.get("HALVO_BINARY_DIR", "build/dev"), "filter", "halvo-filter")
    if not os.path.exists(binary):
        fail("no halvo-filter at " + binary)
    return binary


class Supervisor:
    """Runs the service with a watchdog the way systemd's WatchdogSec does."""

    def __init__(self, argv, watchdog_sec, log_path):
        self.tmp = tempfile.mkdtemp(prefix="halvo-notify-")
        self.notify_path = os.path.join(self.tmp, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.notify_path)
        self.sock.settimeout(0.05)
        self.watchdog_sec = watchdog_sec
        self.ready = threading.Event()
        self.killed_by_watchdog = threading.Event()
        self.last_ping = time.monotonic()
        env = dict(os.environ)
        env["NOTIFY_SOCKET"] = self.notify_path
        env["WATCHDOG_USEC"] = str(int(watchdog_sec * 1e6))
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen(argv, env=env, stdout=self.log, stderr=self.log,
                                     preexec_fn=self._set_watchdog_pid)
        self._stop = False
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    @staticmethod
    def _set_watchdog_pid():
        # sd_watchdog_enabled() only answers for the PID named in WATCHDOG_PID (or none).
        os.environ.pop("WATCHDOG_PID", None)

    def _watch(self):
        while not self._stop and self.proc.poll() is None:
            try:
                data = self.sock.recv(4096).decode()
                for line in data.splitlines():
                    if line == "READY=1":
                        self.ready.set()
                        self.last_ping = time.monotonic()
                    elif line == "WATCHDOG=1":
                        self.last_ping = time.monotonic()
            except socket.timeout:
                pass
            if self.ready.is_set() and time.monotonic() - self.last_ping > self.watchdog_sec:
                self.killed_by_watchdog.set()
                self.proc.send_signal(signal.SIGABRT)
                try:
                    self.proc.wait(timeout=0.5)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                return

    def wait_ready(self, timeout=10):
        if not self.ready.wait(timeout):
            fail("the service did not report READY=1")

    def close(self):
        self._stop = True
        if self.proc.poll() is None:
            try:
                self.proc.send_signal(signal.SIGCONT)
                self.proc.terminate()
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.thread.join(timeout=2)
        self.sock.close()
        self.log.close()
        for name in os.listdir(self.tmp):
            os.unlink(os.path.join(self.tmp, name))
        os.rmdir(self.tmp)


SANDBOX_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "sandbox")
HTTPS_SERVER = os.path.join(SANDBOX_DIR, "https_server.py")
sys.path.insert(0, SANDBOX_DIR)
from halvo_sandbox import join_namespaces  # noqa: E402


UDP_ECHO = r"""
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
s.bind(("::", int(sys.argv[1])))
print("listening", flush=True)
while True:
    data, peer = s.recvfrom(65535)
    s.sendto(data, peer)
"""


class Namespaces:
    """Client and server namespaces, servers, and the service under test."""

    def __init__(self, tag):
        self.id = "%s%d" % (tag, os.getpid())
        self.client = "hfc-" + self.id
        self.server = "hfs-" + self.id
        self.tmp = tempfile.mkdtemp(prefix="halvo-filter-test-")
        os.chmod(self.tmp, 0o755)
        self.socket_path = os.path.join(self.tmp, "control.sock")
        self.state_dir = os.path.join(self.tmp, "state")
        self.service_log = os.path.join(self.tmp, "service.log")
        self.processes = []
        self.supervisor = None
        self.binary = filter_binary()
        try:
            self._create()
        except BaseException:
            self.close()
            raise

    def _create(self):
        join_namespaces((self.client, CLIENT_V4, CLIENT_V6), (self.server, SERVER_V4, SERVER_V6),
                        "v" + self.id[-10:])
        cert, key = os.path.join(self.tmp, "cert.pem"), os.path.join(self.tmp, "key.pem")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
            "-days", "1", "-subj", "/CN=halvo.test")
        self.spawn_server([sys.executable, HTTPS_SERVER, cert, key, str(TLS_PORT)])
        for port in (53, 443):
            self.spawn_server([sys.executable, "-c", UDP_ECHO, str(port)])
        # The first IPv6 flow between two new namespaces waits about a second for neighbour
        # discovery, filter or not; pay that here, before any test times a connection.
        for address in (SERVER_V4, SERVER_V6):
            self.curl("warm-up.example", address)

    def ns(self, ns, *args, check=True, **kwargs):
        return run("ip", "netns", "exec", ns, *args, check=check, **kwargs)

    def in_client(self, *args, check=False, **kwargs):
        return self.ns(self.client, *args, check=check, **kwargs)

    def spawn_server(self, argv):
        proc = subprocess.Popen(["ip", "netns", "exec", self.server] + argv, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        self.processes.append(proc)
        if proc.stdout.readline().strip() != "listening":
            fail("a test server did not start: " + " ".join(argv[:2]))

    # The service -------------------------------------------------------------------------

    def start_service(self, watchdog_sec=1.0, extra=()):
        argv = ["ip", "netns", "exec", self.client, self.binary, "serve", "--socket", self.socket_path,
                "--state-dir", self.state_dir] + list(extra)
        self.supervisor = Supervisor(argv, watchdog_sec, self.service_log)
        self.supervisor.wait_ready()
        return self.supervisor

    def stop_service(self):
        if self.supervisor:
            self.supervisor.close()
            self.supervisor = None

    def request(self, payload, timeout=30):
        line = payload if isinstance(payload, (bytes, str)) else json.dumps(payload)
        if isinstance(line, str):
            line = line.encode()
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(self.socket_path)
            s.sendall(line + b"\n")
            return json.loads(read_line(s))

    def wait_running(self, timeout=10):
        # The stored configuration starts in the background (its names are resolved first).
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.request({"request": "status"}).get("running"):
                return
            time.sleep(0.05)
        fail("the provider did not start")

    def save(self, enabled, domains=(), ips=()):
        answer = self.request({"request": "save", "configuration": {
            "enabled": enabled, "localizedDescription": "Halvo",
            "providerConfiguration": {"filterSockets": True, "filterPackets": False,
                                      "vendorConfiguration": {"domains": list(domains), "ips": list(ips)}}}})
        if not answer.get("ok"):
            fail("save failed: %r" % answer)
        return answer

    def rules_present(self):
        listing = self.in_client("sh", "-c", "iptables-save; ip6tables-save; nft list ruleset").stdout
        return "HALVO_FILTER" in listing or "halvo_filter" in listing

    # Clients -----------------------------------------------------------------------------

    def curl(self, name, address, timeout=5):
        host = "[%s]" % address if ":" in address else address
        start = time.monotonic()
        result = self.in_client("curl", "-sk", "--max-time", str(timeout), "--resolve",
                                "%s:%d:%s" % (name, TLS_PORT, host), "https://%s/" % name)
        return result.returncode, time.monotonic() - start

    def openssl(self, name, address, timeout=5):
        host = "[%s]" % address if ":" in address else address
        start = time.monotonic()
        result = self.in_client("timeout", str(timeout), "openssl", "s_client", "-connect",
                                "%s:%d" % (host, TLS_PORT), "-servername", name, input="Q\n")
        return result.returncode, time.monotonic() - start

    def python_client(self, script, *args, timeout=10):
        start = time.monotonic()
        result = self.in_client(sys.executable, "-c", script, *args, timeout=timeout)
        return result, time.monotonic() - start

    def close(self):
        self.stop_service()
        for proc in self.processes:
            proc.kill()
            proc.wait()
        for ns in (self.client, self.server):
            run("ip", "netns", "del", ns, check=False)
        run("rm", "-rf", self.tmp, check=False)

    def dump_log(self):
        try:
            with open(self.service_log) as f:
                sys.stderr.write("---- service log ----\n" + f.read()[-6000:])
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            self.dump_log()
        self.close()


def read_line(s):
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    return data.decode()


PYTHON_TLS_CLIENT = r"""
import socket, ssl, sys
name, address = sys.argv[1], sys.argv[2]
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
try:
    with socket.create_connection((address, 443), timeout=5) as raw:
        with context.wrap_socket(raw, server_hostname=name) as tls:
            tls.sendall(b"GET / HTTP/1.0\r\nHost: x\r\n\r\n")
            print("ok", tls.recv(100)[:15])
except Exception as e:
    print("error", type(e).__name__, e)
    sys.exit(1)
"""
