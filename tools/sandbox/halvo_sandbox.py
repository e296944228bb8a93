"""A small machine and a small internet in network namespaces, for Halvo's end-to-end tests and
demos (root only; Python stdlib).

"machine" is this computer: the backend stand-in, the filter service, a private session bus
with a notification recorder, and `halvo --headless` signed in to the demo account. "internet"
holds a TLS web server answering 200 for any name and a DNS server (dnsmasq) for a fixed table
of names under .test, each with its own IPv4 and IPv6 address. Everything in "machine"
resolves through that DNS server and reaches nothing but "internet".

    with Sandbox() as box:
        box.phone("start", "--domains", "blocked.halvo.test")
        box.wait_for(lambda: box.state()["active"], 10, "blocking on")

close() (also from `with`, on failure and on Ctrl-C or SIGTERM) stops every process and removes
the namespaces, /etc/netns/<machine> and the temporary directory. Binaries come from
$HALVO_BINARY_DIR (default build/dev in the source tree).

demo.py (what scripts/run starts) plays a session through it and keeps it running to try by hand.
"""

import ctypes
import datetime
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
HERE = os.path.join(SOURCE_DIR, "tools", "sandbox")

MACHINE_V4, INTERNET_V4 = "192.0.2.1", "192.0.2.2"
MACHINE_V6, INTERNET_V6 = "2001:db8:5::1", "2001:db8:5::2"
DNS_SERVER = INTERNET_V4

NAMES = ("blocked.halvo.test", "other.halvo.test", "news.halvo.test", "video.halvo.test",
         "social.halvo.test", "mail.halvo.test")
BACKEND_PORT = 54321
STATE_PORT = 38217
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer")

_serial = 0
_PR_SET_PDEATHSIG = 1


class SandboxError(Exception):
    pass


def name_addresses(index):
    """The IPv4 and IPv6 address of the index-th name: one of each per name, none shared."""
    if not 0 <= index < 240:
        raise ValueError("the sandbox has addresses for 240 names")
    return "198.51.100.%d" % (index + 10), "2001:db8:77::%x" % (index + 10)


def inserted_at(row):
    """When the phone inserted a session row (its start_time), as seconds since the epoch."""
    return datetime.datetime.fromisoformat(row["start_time"]).timestamp()


def binary_dir():
    return os.path.abspath(os.environ.get("HALVO_BINARY_DIR") or os.path.join(SOURCE_DIR, "build", "dev"))


def _binary(*parts):
    path = os.path.join(binary_dir(), *parts)
    if not os.access(path, os.X_OK):
        raise SandboxError("no %s (build it, or point HALVO_BINARY_DIR at the build directory)" % path)
    return path


def _die_with_parent():
    # Children go when the test process dies without its teardown (SIGKILL on a CI timeout).
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def run(*argv, check=True, **kwargs):
    result = subprocess.run(list(argv), capture_output=True, text=True, **kwargs)
    if check and result.returncode != 0:
        raise SandboxError("%s failed (%d): %s" % (" ".join(argv), result.returncode,
                                                   (result.stderr or result.stdout).strip()))
    return result


def join_namespaces(first, second, device_tag):
    """Creates two network namespaces joined by a veth pair. first and second are (namespace,
    IPv4, IPv6); each end gets its addresses (/24, /64, no duplicate detection) and lo is up.
    Returns the two device names."""
    devices = ("a" + device_tag, "b" + device_tag)
    run("ip", "netns", "add", first[0])
    run("ip", "netns", "add", second[0])
    run("ip", "link", "add", devices[0], "netns", first[0], "type", "veth", "peer", "name", devices[1],
        "netns", second[0])
    for (ns, v4, v6), dev in zip((first, second), devices):
        # lo must be up, or a refused flow's reset never reaches the client and it hangs.
        run("ip", "netns", "exec", ns, "ip", "link", "set", "lo", "up")
        run("ip", "netns", "exec", ns, "ip", "addr", "add", v4 + "/24", "dev", dev)
        run("ip", "netns", "exec", ns, "ip", "-6", "addr", "add", v6 + "/64", "dev", dev, "nodad")
        run("ip", "netns", "exec", ns, "ip", "link", "set", dev, "up")
    return devices


def _raise_interrupt(signum, frame):
    raise KeyboardInterrupt("signal %d" % signum)


class _Process:
    """A child with its output in a log file; lines of a piped stream go to a callback too."""

    def __init__(self, name, argv, log_path, env=None, pipe_stdout=False, pipe_stderr=False, on_line=None):
        self.name = name
        self.log_path = log_path
        self.log = open(log_path, "ab", buffering=0)
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE if pipe_stdout else self.log,
                                     stderr=subprocess.PIPE if pipe_stderr else self.log,
                                     preexec_fn=_die_with_parent)
        self.on_line = on_line
        self.readers = []
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream is not None and on_line is not None:
                reader = threading.Thread(target=self._pump, args=(stream,), daemon=True)
                reader.start()
                self.readers.append(reader)

    def _pump(self, stream):
        for raw in iter(stream.readline, b""):
            self.log.write(raw)
            self.on_line(raw.decode(errors="replace").rstrip("\n"))

    def first_line(self, timeout):
        """Reads the first stdout line (pipe_stdout without on_line), then keeps draining it."""
        deadline = time.monotonic() + timeout
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise SandboxError("%s gave no first line within %d s; its log:\n%s"
                                   % (self.name, timeout, self.tail()))
            chunk = os.read(self.proc.stdout.fileno(), 1)
            if not chunk:
                raise SandboxError("%s ended (status %s); its log:\n%s"
                                   % (self.name, self.proc.wait(), self.tail()))
            line += chunk
        drain = threading.Thread(target=self._drain, daemon=True)
        drain.start()
        self.readers.append(drain)
        return line.decode().strip()

    def _drain(self):
        for raw in iter(self.proc.stdout.readline, b""):
            self.log.write(raw)

    def running(self):
        return self.proc.poll() is None

    def stop(self, timeout=20, sig=signal.SIGTERM):
        """Stops the process; returns its exit status (negative: killed by that signal)."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for reader in self.readers:
            reader.join(timeout=5)
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream is not None:
                stream.close()
        self.log.close()
        return self.proc.returncode

    def tail(self, size=8000):
        try:
            with open(self.log_path, errors="replace") as f:
                text = f.read()
                return text[-size:] if size else text
        except OSError:
            return ""


class Sandbox:
    """The machine and the internet; see the module's description."""

    def __init__(self, names=NAMES, dns_delay_ms=0, app=True, state_port=STATE_PORT):
        global _serial
        if os.geteuid() != 0:
            raise SandboxError("the sandbox needs root (network namespaces, the filter service)")
        _serial += 1
        self.id = "%d-%d" % (os.getpid(), _serial)
        self.machine, self.internet = "halvo-machine-" + self.id, "halvo-internet-" + self.id
        self.names = {name: name_addresses(i) for i, name in enumerate(names)}
        self.dns_delay_ms = dns_delay_ms
        self.state_port = state_port
        self.problems = []
        self._processes = {}
        self._app_lines = []
        self._lock = threading.Lock()
        self._previous_sigterm = None
        self._netns_dir = os.path.join("/etc/netns", self.machine)
        self.tmp = tempfile.mkdtemp(prefix="halvo-sandbox-")
        os.chmod(self.tmp, 0o711)  # PostgreSQL runs as another account and must reach its data
        self.logs = os.path.join(self.tmp, "logs")
        os.mkdir(self.logs)
        self.filter_socket = os.path.join(self.tmp, "filter.sock")
        self.backend = None
        try:
            self._create_network()
            self._start_internet()
            self._start_machine_services()
            if app:
                self.sign_in()
                self.start_app()
        except BaseException:
            self.dump_logs()
            self.close()
            raise

    # Setting up ---------------------------------------------------------------------------

    def _create_network(self):
        _, veth_i = join_namespaces((self.machine, MACHINE_V4, MACHINE_V6),
                                    (self.internet, INTERNET_V4, INTERNET_V6), "h" + self.id)
        self.in_ns(self.machine, "ip", "route", "add", "default", "via", INTERNET_V4)
        self.in_ns(self.machine, "ip", "-6", "route", "add", "default", "via", INTERNET_V6)
        for v4, v6 in self.names.values():
            self.in_ns(self.internet, "ip", "addr", "add", v4 + "/32", "dev", veth_i)
            self.in_ns(self.internet, "ip", "-6", "addr", "add", v6 + "/128", "dev", veth_i, "nodad")
        # `ip netns exec` mounts these over /etc: the machine asks only the internet's DNS server.
        os.makedirs(self._netns_dir)
        with open(os.path.join(self._netns_dir, "resolv.conf"), "w") as f:
            f.write("nameserver %s\noptions timeout:2 attempts:2\n" % DNS_SERVER)
        with open("/etc/nsswitch.conf") as f:
            nsswitch = [line for line in f if not line.startswith("hosts:")]
        with open(os.path.join(self._netns_dir, "nsswitch.conf"), "w") as f:
            f.writelines(nsswitch + ["hosts: files dns\n"])

    def _start_internet(self):
        cert, key = os.path.join(self.tmp, "cert.pem"), os.path.join(self.tmp, "key.pem")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
            "-days", "1", "-subj", "/CN=halvo.test")
        https = self._spawn("https", self.internet, [sys.executable, os.path.join(HERE, "https_server.py"),
                                                     cert, key, "443"], pipe_stdout=True)
        if https.first_line(10) != "listening":
            raise SandboxError("the web server did not start:\n" + https.tail())

        dnsmasq = ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                   "--local=/test/", "--bind-interfaces", "--log-queries", "--log-facility=-"]
        dnsmasq += ["--host-record=%s,%s,%s" % (name, v4, v6) for name, (v4, v6) in self.names.items()]
        if self.dns_delay_ms:
            # netem is not in every kernel: a relay in front of dnsmasq holds each query instead.
            self._spawn("dnsmasq", self.internet, dnsmasq + ["--listen-address=127.0.0.1", "--port=5353"])
            relay = self._spawn("dns-relay", self.internet,
                                [sys.executable, os.path.join(HERE, "delayed_dns_relay.py"),
                                 "--upstream", "127.0.0.1:5353", "--delay-ms", str(self.dns_delay_ms),
                                 INTERNET_V4, INTERNET_V6], pipe_stdout=True)
            if relay.first_line(10) != "listening":
                raise SandboxError("the DNS relay did not start:\n" + relay.tail())
        else:
            self._spawn("dnsmasq", self.internet,
                        dnsmasq + ["--listen-address=%s,%s" % (INTERNET_V4, INTERNET_V6)])
        first = next(iter(self.names))
        self.wait_for(lambda: self.resolve(first), 10, "the DNS server to answer for " + first)
        # The first flow of each family waits for neighbour discovery; pay that before anything
        # is timed.
        for family in ("-4", "-6"):
            self.wait_for(lambda: self.in_machine("curl", family, "-sk", "--max-time", "3",
                                                  "https://%s/" % first).returncode == 0,
                          10, "the web server to answer over IPv%s" % family[1])

    def _start_machine_services(self):
        self.start_backend()
        self._spawn("filter", self.machine, [_binary("filter", "halvo-filter"), "serve", "--socket",
                                             self.filter_socket, "--state-dir", os.path.join(self.tmp, "filter")])
        self.wait_for(lambda: self._ctl_status(check=False) is not None, 20, "the filter service to answer")

        bus_socket = os.path.join(self.tmp, "bus")
        self.bus_address = "unix:path=" + bus_socket
        # Without service directories: a keyring or notification daemon must not start on demand.
        config = os.path.join(self.tmp, "bus.conf")
        with open(config, "w") as f:
            f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""" % self.bus_address)
        bus = self._spawn("dbus", self.machine, ["dbus-daemon", "--config-file=" + config, "--nofork",
                                                 "--print-address"], pipe_stdout=True)
        if not bus.first_line(10).startswith("unix:path=" + bus_socket):
            raise SandboxError("the session bus did not start:\n" + bus.tail())

        recorder = self._spawn("notifications", self.machine,
                               [_binary("tools", "sandbox", "notification-recorder")],
                               env=dict(self._clean_env(), DBUS_SESSION_BUS_ADDRESS=self.bus_address),
                               pipe_stdout=True)
        if json.loads(recorder.first_line(10)) != {"ready": True}:
            raise SandboxError("the notification recorder did not start:\n" + recorder.tail())
        self._notification_log = recorder.log_path

        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "run")
        for path in (home, runtime):
            os.makedirs(path, mode=0o700)
        info = os.path.join(self.tmp, "info.json")
        with open(info, "w") as f:
            json.dump({"SUPABASE_URL": self.backend["url"], "SUPABASE_ANON_KEY": self.backend["anonKey"]}, f)
        self.app_env = dict(self._clean_env(),
                            HOME=home,
                            XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                            XDG_CONFIG_HOME=os.path.join(home, ".config"),
                            XDG_CACHE_HOME=os.path.join(home, ".cache"),
                            XDG_STATE_HOME=os.path.join(home, ".local", "state"),
                            XDG_RUNTIME_DIR=runtime,
                            HALVO_INFO_FILE=info,
                            HALVO_FILTER_SOCKET=self.filter_socket,
                            HALVO_STATE_PORT=str(self.state_port),
                            HALVO_INSTANCE_SOCKET=os.path.join(runtime, "instance.sock"),
                            DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                            DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent",
                            QT_QPA_PLATFORM="offscreen")

    @staticmethod
    def _clean_env():
        env = dict(os.environ)
        for key in list(env):
            if key.startswith(("DBUS_", "XDG_", "NOTIFY_SOCKET", "WATCHDOG_", "HALVO_BACKEND_")):
                del env[key]
        return env

    def _spawn(self, name, ns, argv, env=None, **kwargs):
        prefix = ["ip", "netns", "exec", ns] if ns else []
        process = _Process(name, prefix + argv, os.path.join(self.logs, name + ".log"),
                           env=env if env is not None else self._clean_env(), **kwargs)
        self._processes[name] = process
        return process

    # The stand-in ---------------------------------------------------------------------------

    def start_backend(self):
        """Starts the stand-in (again: same port, same data directory) and waits until ready."""
        backend = self._spawn("backend", self.machine,
                              [_binary("tools", "local-backend", "halvo-local-backend"), "--port", str(BACKEND_PORT),
                               "--data-dir", os.path.join(self.tmp, "backend"), "--stop-with-parent"],
                              pipe_stdout=True)
        try:
            self.backend = json.loads(backend.first_line(120))
        except ValueError as e:
            raise SandboxError("the stand-in's ready line is not JSON: %s" % e)
        return self.backend

    def stop_backend(self):
        status = self._processes.pop("backend").stop(timeout=30)
        if status != 0:
            self.problems.append("the stand-in ended with status %s" % status)
        return status

    def test_control(self, path, body=None):
        """POSTs to one of the stand-in's /_test/ controls with the service key."""
        result = self.in_machine("curl", "-sS", "--max-time", "10", "-X", "POST", "--fail-with-body",
                                 "-H", "Authorization: Bearer " + self.backend["serviceKey"],
                                 "-H", "Content-Type: application/json", "-d", json.dumps(body or {}),
                                 "http://127.0.0.1:%d%s" % (BACKEND_PORT, path))
        if result.returncode != 0:
            raise SandboxError("POST %s failed: %s %s" % (path, result.stdout, result.stderr))
        return json.loads(result.stdout)

    # The app ------------------------------------------------------------------------------

    def halvo(self, *args, input=None, timeout=60):
        """Runs `halvo ARGS` in the machine with the app's environment."""
        result = self.in_machine(_binary("app", "shell", "halvo"), *args, input=input, env=self.app_env,
                                 timeout=timeout)
        self._check_sanitizers("halvo " + " ".join(args), result.stderr)
        return result

    def sign_in(self):
        result = self.halvo("login", "--email", self.backend["demoEmail"], "--password-stdin",
                            input=self.backend["demoPassword"] + "\n")
        if result.returncode != 0:
            raise SandboxError("halvo login failed (%d): %s" % (result.returncode, result.stderr))
        return result

    def start_app(self, timeout=30):
        if "app" in self._processes:
            raise SandboxError("the app is running already")
        self._app_lines.clear()
        self._spawn("app", self.machine, [_binary("app", "shell", "halvo"), "--headless"], env=self.app_env,
                    pipe_stderr=True, on_line=self._on_app_line)
        self.wait_for_log("running headless", timeout)

    def start_app_with(self, argv, env, ready, timeout=30):
        """Starts the app as given (the desktop app, or as another user); returns once it has
        logged `ready`."""
        if "app" in self._processes:
            raise SandboxError("the app is running already")
        self._app_lines.clear()
        self._spawn("app", self.machine, argv, env=env, pipe_stderr=True, on_line=self._on_app_line)
        self.wait_for_log(ready, timeout)

    def allow_user(self, name):
        """Lets this user's processes drive the sandbox's filter service."""
        run(_binary("filter", "halvo-filter"), "allow-user", "--state-dir", os.path.join(self.tmp, "filter"), name)

    def stop_app(self, timeout=20):
        """SIGTERM; a status other than 0 or a sanitizer report is recorded as a problem."""
        process = self._processes.pop("app", None)
        if process is None:
            return None
        status = process.stop(timeout=timeout)
        if status != 0:
            self.problems.append("halvo ended with status %s" % status)
        self._check_sanitizers("halvo", process.tail(size=None))
        return status

    def _on_app_line(self, line):
        with self._lock:
            self._app_lines.append(line)

    def app_log(self):
        with self._lock:
            return list(self._app_lines)

    def wait_for_log(self, text, timeout, since=0):
        """Waits for an app log line (from line `since` on) containing text; returns its index."""
        def find():
            app = self._processes.get("app")
            ended = app is not None and not app.running()
            if ended:
                for reader in app.readers:
                    reader.join(timeout=5)
            lines = self.app_log()
            for index in range(since, len(lines)):
                if text in lines[index]:
                    return index + 1
            if ended:
                raise SandboxError("the app ended (status %s) before logging %r" % (app.proc.returncode, text))
            return None
        return self.wait_for(find, timeout, "the app to log %r" % text) - 1

    def state(self):
        """The state server's answer as JSON, or None when it does not answer."""
        result = self.in_machine("curl", "-s", "--max-time", "3", "http://127.0.0.1:%d/" % self.state_port)
        if result.returncode != 0:
            return None
        return json.loads(result.stdout)

    def notifications(self):
        """Every Notify call the recorder has seen, as dicts (appName, summary, body, hints, …)."""
        # The log holds the recorder's stdout after its ready line, and any warnings it printed.
        with open(self._notification_log, errors="replace") as f:
            return [json.loads(line) for line in f.read().splitlines() if line.startswith("{")]

    # The filter service and the network ---------------------------------------------------

    def filter_ctl(self, *args):
        """`halvo-filter ctl ARGS` against the sandbox's service."""
        return run(_binary("filter", "halvo-filter"), "ctl", "--socket", self.filter_socket, *args, check=False)

    def _ctl_status(self, check=True):
        result = self.filter_ctl("status")
        if result.returncode != 0:
            if check:
                raise SandboxError("halvo-filter ctl status failed: " + (result.stderr or result.stdout))
            return None
        return json.loads(result.stdout)

    def filter_status(self):
        """`halvo-filter ctl status`: running, the configuration in force, counters."""
        return self._ctl_status()

    def filter_domains(self):
        """The domains of the configuration in force, or None while the filter is not running."""
        status = self.filter_status()
        if not status.get("running"):
            return None
        vendor = ((status.get("configuration") or {}).get("providerConfiguration") or {})
        return (vendor.get("vendorConfiguration") or {}).get("domains")

    def resolve(self, name):
        """The addresses the machine's resolver gives for name (empty when it gives none)."""
        result = self.in_machine("getent", "ahosts", name, timeout=15)
        return sorted({line.split()[0] for line in result.stdout.splitlines() if line.strip()})

    def curl(self, name, timeout=5):
        """Fetches https://name/ from the machine; True when the web server's page came back."""
        result = self.in_machine("curl", "-sk", "--max-time", str(timeout), "https://%s/" % name)
        return result.returncode == 0 and result.stdout == "hello\n"

    def phone(self, *args):
        """Runs the phone simulator in the machine against the stand-in; returns its JSON answer."""
        result = self.in_machine("node", os.path.join(SOURCE_DIR, "tools", "phone", "phone.js"),
                                 "--url", self.backend["url"], "--key", self.backend["anonKey"], *args,
                                 timeout=60)
        if result.returncode != 0:
            raise SandboxError("phone %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return json.loads(result.stdout)

    def in_ns(self, ns, *argv, check=True, **kwargs):
        return run("ip", "netns", "exec", ns, *argv, check=check, **kwargs)

    def in_machine(self, *argv, **kwargs):
        kwargs.setdefault("check", False)
        kwargs.setdefault("env", self._clean_env())
        return self.in_ns(self.machine, *argv, **kwargs)

    # Waiting and reporting ----------------------------------------------------------------

    @staticmethod
    def wait_for(predicate, timeout, what, interval=0.05):
        """Polls predicate until it returns something truthy, and returns that."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() >= deadline:
                raise SandboxError("timed out after %g s waiting for %s" % (timeout, what))
            time.sleep(interval)

    def _check_sanitizers(self, who, text):
        for mark in SANITIZER_MARKS:
            if mark in text:
                self.problems.append("sanitizer report (%s) from %s" % (mark, who))

    def dump_logs(self, out=sys.stderr):
        for name in ("app", "filter", "backend", "notifications", "dnsmasq"):
            path = os.path.join(self.logs, name + ".log")
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    out.write("---- %s log ----\n%s\n" % (name, f.read()[-12000:]))
        out.flush()

    # Tearing down -------------------------------------------------------------------------

    def close(self):
        """Stops everything and removes what was made; returns the problems seen (also in
        self.problems): a status other than 0 of the app or the stand-in, sanitizer reports."""
        # A second Ctrl-C must not cut the teardown short and leave namespaces behind.
        held = {}
        if threading.current_thread() is threading.main_thread():
            held = {sig: signal.signal(sig, signal.SIG_IGN) for sig in (signal.SIGINT, signal.SIGTERM)}
        try:
            return self._tear_down()
        finally:
            for sig, handler in held.items():
                signal.signal(sig, handler)
            if self._previous_sigterm is not None:
                signal.signal(signal.SIGTERM, self._previous_sigterm)
                self._previous_sigterm = None

    def _tear_down(self):
        self.stop_app()
        if "backend" in self._processes:
            self.stop_backend()
        for name in list(self._processes):
            status = self._processes.pop(name).stop(timeout=10)
            if name == "filter" and status != 0:
                self.problems.append("the filter service ended with status %s" % status)
        for ns in (self.machine, self.internet):
            run("ip", "netns", "del", ns, check=False)
        shutil.rmtree(self._netns_dir, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)
        return self.problems

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            self._previous_sigterm = signal.signal(signal.SIGTERM, _raise_interrupt)
        return self

    def __exit__(self, kind, value, tb):
        # Ctrl-C is how a demo ends, not a failure.
        if kind is not None and not issubclass(kind, KeyboardInterrupt):
            self.dump_logs()
        self.close()

