#!/usr/bin/env python3
"""Halvo end to end on this computer, without touching its network (root).

Builds the sandbox (a "machine" and an "internet" in network namespaces; see halvo_sandbox.py):
the backend stand-in, the filter service and `halvo --headless` signed in to the demo account
run in the machine. Then it plays one focus session the way the phone would and shows each step:
the browser extension's view (the state server), the filter service, the desktop notification,
and web sites in the machine going away and coming back.

    demo.py           play the session, then keep everything running to try it yourself (Ctrl-C ends)
    demo.py --demo    play the session and exit (status 0 when every step did what it should)
"""

import argparse
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halvo_sandbox import SOURCE_DIR, Sandbox, SandboxError  # noqa: E402

BLOCKED = ["news.halvo.test", "social.halvo.test"]
UNLISTED = "mail.halvo.test"
WAIT = 15


def step(text):
    print("\n== " + text, flush=True)


def show(label, value):
    print("   %-22s %s" % (label, value), flush=True)


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        show("✓" if condition else "✗ NOT AS EXPECTED:", what)
        if not condition:
            self.failures.append(what)


def sites(box, check, blocked):
    for name in BLOCKED:
        reachable = box.curl(name)
        check.expect(reachable != blocked, "https://%s/ %s" % (name, "refused" if not reachable else "loads"))
    check.expect(box.curl(UNLISTED), "https://%s/ loads (not on the list)" % UNLISTED)


def play(box):
    check = Checker()
    step("Before any session")
    show("state server:", box.state())
    sites(box, check, blocked=False)

    step("The phone starts a focus session that blocks %s" % ", ".join(BLOCKED))
    started = time.monotonic()
    box.phone("start", "--domains", ",".join(BLOCKED), "--focus", "Deep work")
    state = box.wait_for(lambda: (s := box.state()) and s.get("active") and s, WAIT, "blocking to start")
    show("state server:", "%s (after %.2f s)" % (state, time.monotonic() - started))
    check.expect(state["domains"] == BLOCKED, "the browser extension sees the session's domains")
    domains = box.wait_for(box.filter_domains, WAIT, "the filter service to run")
    show("filter service:", "running with %s (after %.2f s)" % (domains, time.monotonic() - started))
    notes = box.wait_for(box.notifications, WAIT, "a notification")
    show("notification:", "%s — %s" % (notes[-1]["summary"], notes[-1]["body"]))
    sites(box, check, blocked=True)

    step("The phone ends the session")
    started = time.monotonic()
    box.phone("end")
    state = box.wait_for(lambda: (s := box.state()) and not s.get("active") and s, WAIT, "blocking to end")
    show("state server:", "%s (after %.2f s)" % (state, time.monotonic() - started))
    box.wait_for(lambda: box.filter_domains() is None, WAIT, "the filter to switch off")
    show("filter service:", "off")
    notes = box.wait_for(lambda: len(box.notifications()) >= 2 and box.notifications(), WAIT, "a notification")
    show("notification:", "%s — %s" % (notes[-1]["summary"], notes[-1]["body"]))
    sites(box, check, blocked=False)
    return check.failures


def explain(box):
    # scripts/run went through sudo when the user was not root; the commands go the same way.
    sudo = "sudo " if os.environ.get("SUDO_USER") else ""
    run_in = "%sip netns exec %s" % (sudo, box.machine)
    phone = "%s node %s/tools/phone/phone.js --url %s" % (run_in, SOURCE_DIR, box.backend["url"])
    step("Everything keeps running; try it yourself from another terminal")
    print("""   start a session:   {phone} start --domains {a},{b} --focus Work
   change its sites:  {phone} update --domains {c}
   end it:            {phone} end
   what is blocked:   {run_in} curl -s http://127.0.0.1:{port}/
   visit a site:      {run_in} curl -sk https://{a}/      (names: {names})
   the filter:        {sudo}{binary}/filter/halvo-filter ctl --socket {socket} status
   sign out:          {run_in} env {env} {binary}/app/shell/halvo logout
   the app's log:     {logs}/app.log
   Ctrl-C stops everything and removes the namespaces.""".format(
        phone=phone, run_in=run_in, sudo=sudo, a=BLOCKED[0], b=BLOCKED[1], c=UNLISTED, port=box.state_port,
        names=", ".join(box.names), binary=os.environ.get("HALVO_BINARY_DIR", "build/dev"),
        socket=box.filter_socket, logs=box.logs,
        env="HALVO_INSTANCE_SOCKET=" + box.app_env["HALVO_INSTANCE_SOCKET"]), flush=True)


def stop_on_sigterm(signum, frame):
    raise KeyboardInterrupt


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--demo", action="store_true", help="play one session and exit")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, stop_on_sigterm)
    try:
        step("Setting up the machine and its internet (namespaces, stand-in, filter service, halvo --headless)")
        with Sandbox() as box:
            show("signed in as:", box.backend["demoEmail"])
            failures = play(box)
            if failures:
                print("\n%d step(s) did not do what they should; the logs:" % len(failures), flush=True)
                box.dump_logs()
                return 1
            if args.demo:
                print("\nThe session played through as it should.", flush=True)
                return 0
            explain(box)
            while True:
                time.sleep(3600)
    except KeyboardInterrupt:
        print("\nStopped.", flush=True)
        return 0
    except SandboxError as e:
        print("\nhalvo demo: %s" % e, file=sys.stderr, flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
