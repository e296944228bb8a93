"""A saved configuration cuts the open flows it would drop: long-lived TLS connections and a UDP
flow to a site that becomes blocked fail at once, one to a site that stays allowed goes on, and
a browser with a page of the blocked site open cannot load it again."""

import json
import os
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netns_harness import HTTPS_SERVER, SERVER_V4, SERVER_V6, Namespaces, check, fail  # noqa: E402

KEEP_ALIVE_PORT = 8443

# One keep-alive connection per NAME@ADDRESS argument (TLS, an HTTP/1.1 GET every 50 ms) and,
# with udp=ADDRESS, a connected UDP socket sending to the echo server every 50 ms. Prints one
# JSON line per result; a connection that fails is reported once and not opened again.
PINGER = r"""
import json, socket, ssl, sys, time
context = ssl._create_unverified_context()
port = int(sys.argv[1])

def report(conn, event, error=""):
    print(json.dumps({"conn": conn, "event": event, "error": error, "t": time.monotonic()}), flush=True)

def get(tls, name):
    tls.sendall(("GET / HTTP/1.1\r\nHost: %s\r\n\r\n" % name).encode())
    data = b""
    while not data.endswith(b"hello\n"):
        chunk = tls.recv(4096)
        if not chunk:
            raise ConnectionError("closed by the server")
        data += chunk

conns = {}
for spec in sys.argv[2:]:
    kind, _, target = spec.partition("=")
    if kind == "udp":
        s = socket.socket(socket.AF_INET6 if ":" in target else socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(2)
        s.connect((target, 53))
    else:
        name, address = kind, target
        raw = socket.create_connection((address, port), timeout=5)
        s = context.wrap_socket(raw, server_hostname=name)
    conns[spec] = s
while conns:
    for spec, s in list(conns.items()):
        try:
            if spec.startswith("udp="):
                s.send(b"ping")
                s.recv(100)
            else:
                get(s, spec.partition("=")[0])
            report(spec, "ok")
        except Exception as e:
            report(spec, "failed", type(e).__name__ + ": " + str(e))
            del conns[spec]
    time.sleep(0.05)
"""


class Pinger:
    def __init__(self, env, specs):
        self.proc = subprocess.Popen(["ip", "netns", "exec", env.client, sys.executable, "-c", PINGER,
                                      str(KEEP_ALIVE_PORT)] + specs,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.events = []

    def read_until(self, done, timeout):
        deadline = time.monotonic() + timeout
        while not done() and time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if ready:
                line = self.proc.stdout.readline()
                if not line:
                    break
                self.events.append(json.loads(line))
        return done()

    def oks(self, spec, after=0.0):
        return [e for e in self.events if e["conn"] == spec and e["event"] == "ok" and e["t"] > after]

    def failure(self, spec):
        return next((e for e in self.events if e["conn"] == spec and e["event"] == "failed"), None)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def cuts_open_flows_of_a_newly_blocked_site(env):
    blocked, allowed, udp = "blocked.example=" + SERVER_V4, "allowed.example=" + SERVER_V4, "udp=" + SERVER_V6
    # The app's apply cycle (save off, then on) and a direct save of the new list.
    for how, steps in (("save", [True]), ("save off, then on", [False, True])):
        env.save(True, domains=["unrelated.example"])
        cut_before = env.request({"request": "status"})["counters"]["flowsCut"]
        pinger = Pinger(env, [blocked, allowed, udp])
        try:
            if not pinger.read_until(lambda: all(len(pinger.oks(s)) >= 3 for s in (blocked, allowed, udp)), 10):
                fail("the pings did not get going: %s %s" % (pinger.events[-3:], pinger.proc.stderr.read()
                                                            if pinger.proc.poll() is not None else ""))
            for enabled in steps:
                env.save(enabled, domains=["blocked.example"] if enabled else [], ips=[SERVER_V6] if enabled else [])
            saved = time.monotonic()
            pinger.read_until(lambda: pinger.failure(blocked) and pinger.failure(udp)
                              and len(pinger.oks(allowed, after=saved + 1.0)) >= 5, 8)

            failure = pinger.failure(blocked)
            check(failure is not None, "%s: the TLS connection to the newly blocked site fails" % how)
            print("    %s: failed %.3f s after the save returned: %s" % (how, failure["t"] - saved, failure["error"]))
            # Aborted, reset or cut short mid-record, as the TLS layer reports it; a hang would
            # end in the socket's 5 s timeout.
            check("timeout" not in failure["error"].lower() and "timed out" not in failure["error"],
                  "%s: it is cut, not left to hang: %s" % (how, failure["error"]))
            udp_failure = pinger.failure(udp)
            check(udp_failure is not None, "%s: the UDP flow to the newly blocked address stops" % how)
            print("    %s: UDP stopped %.3f s after the save: %s" % (how, udp_failure["t"] - saved, udp_failure["error"]))
            check(pinger.failure(allowed) is None and len(pinger.oks(allowed, after=saved + 1.0)) >= 5,
                  "%s: the connection to the site still allowed goes on (%d pings more than 1 s after the save)"
                  % (how, len(pinger.oks(allowed, after=saved + 1.0))))
        finally:
            pinger.close()
        counters = env.request({"request": "status"})["counters"]
        check(counters["flowsCut"] - cut_before >= 2, "%s: status counts the flows cut: %d"
              % (how, counters["flowsCut"] - cut_before))


class Browser:
    """Chromium, headless, driven over the DevTools protocol on a pipe (fds 3 and 4)."""

    def __init__(self, env, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        argv = ["ip", "netns", "exec", env.client, "chromium", "--headless", "--no-sandbox", "--disable-gpu",
                "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-pipe",
                "--ignore-certificate-errors",
                "--host-resolver-rules=MAP blocked.example %s, MAP allowed.example %s" % (SERVER_V4, SERVER_V4),
                "about:blank"]

        def fds():
            # Fresh copies first, so that neither end is overwritten by the other's dup2.
            read_end, write_end = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)
        self.log = open(os.path.join(profile, "browser.log"), "w")
        self.proc = subprocess.Popen(argv, preexec_fn=fds, close_fds=False, stdout=self.log, stderr=self.log)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        page = None
        for _ in range(100):
            page = next((t for t in self.call("Target.getTargets")["targetInfos"] if t["type"] == "page"), None)
            if page:
                break
            time.sleep(0.1)
        if not page:
            fail("the browser opened no page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]

    def call(self, method, session=None, timeout=30, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                answer = json.loads(raw)
                if answer.get("id") == self.next_id:
                    if "error" in answer:
                        fail("%s failed: %s" % (method, answer["error"]))
                    return answer["result"]
            ready, _, _ = select.select([self.from_browser], [], [], 0.2)
            if ready:
                chunk = os.read(self.from_browser, 1 << 16)
                if not chunk:
                    fail("the browser closed its pipe")
                self.buffer += chunk
        fail("the browser did not answer %s" % method)

    def navigate(self, url):
        error = self.call("Page.navigate", session=self.session, url=url).get("errorText", "")
        if not error:
            self.evaluate("new Promise(done => document.readyState === 'complete' ? done(1)"
                          " : addEventListener('load', () => done(1)))")
        return error

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", session=self.session, expression=expression, awaitPromise=True,
                           returnByValue=True)
        return result["result"].get("value")

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        self.log.close()


FETCH = ("fetch('/', {cache: 'no-store'}).then(r => r.text()).then(t => 'loaded: ' + t.trim(),"
         " e => 'failed: ' + e.message)")


def browser_with_an_open_page_cannot_load_it_again(env):
    env.save(True, domains=["unrelated.example"])
    url = "https://blocked.example:%d/" % KEEP_ALIVE_PORT
    with tempfile.TemporaryDirectory(prefix="halvo-chromium-") as profile:
        browser = Browser(env, profile)
        try:
            error = browser.navigate(url)
            check(error == "" and browser.evaluate("document.body.innerText.trim()") == "hello",
                  "the browser loads the page (%s)" % (error or "no error"))
            check(browser.evaluate(FETCH) == "loaded: hello", "the open page fetches from its site")
            cut_before = env.request({"request": "status"})["counters"]["flowsCut"]
            env.save(True, domains=["blocked.example"])
            fetched = browser.evaluate(FETCH)
            check(fetched.startswith("failed"), "after the save the open page cannot fetch from its site: " + fetched)
            error = browser.navigate(url)
            check(error != "", "reloading the page fails: " + error)
            cut = env.request({"request": "status"})["counters"]["flowsCut"] - cut_before
            check(cut >= 1, "the browser's open connection was cut (%d flows)" % cut)
        finally:
            browser.close()


def main():
    with Namespaces("cut") as env:
        cert, key = os.path.join(env.tmp, "cert.pem"), os.path.join(env.tmp, "key.pem")
        env.spawn_server([sys.executable, HTTPS_SERVER, cert, key, str(KEEP_ALIVE_PORT), "--keep-alive"])
        # A save runs the rule tools on the verdict loop; next to a browser starting on two
        # cores that can take longer than the harness's usual 1 s watchdog. The unit gives 10 s.
        env.start_service(watchdog_sec=10.0)
        cuts_open_flows_of_a_newly_blocked_site(env)
        browser_with_an_open_page_cannot_load_it_again(env)


if __name__ == "__main__":
    main()
