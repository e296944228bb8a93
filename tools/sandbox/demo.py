#!/usr/bin/env python3
"""Halvo end to end on this computer, without touching its network (root).

Builds the sandbox (a "machine" and an "internet" in network namespaces; see halvo_sandbox.py):
the backend stand-in, the filter service and `halvo --headless` signed in to the demo account
run in the machine. Then it plays one focus session the way the phone would and shows each step:
the browser extension's view (the state server), the filter service, the desktop notification,
and web sites in the machine going away and coming back.

    demo.py             with a display: the desktop app on it, to sign in and try by hand;
                        without one: play the session headless, then keep everything running
                        to try it yourself (Ctrl-C ends)
    demo.py --demo      the desktop app on an X server of its own: sign in at the keyboard, set
                        up, play the session, save a picture of the window at each step, exit
                        (status 0 when every step did what it should)
    demo.py --headless  the headless demo even with a display
"""

import argparse
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halvo_sandbox import SOURCE_DIR, Sandbox, SandboxError  # noqa: E402
from desktop import OwnDisplay, UserDisplay, screenshot, sign_in_by_keyboard, start_desktop_app  # noqa: E402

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


def play_desktop(box, display, pictures):
    """The desktop app from its first window to a blocking session; with `pictures`, signs in
    at the keyboard and saves a picture of the window at each step. Returns the failures."""
    check = Checker()
    step("The desktop app starts and shows the sign-in")
    window = start_desktop_app(box, display)
    saved = []

    def picture(name):
        if pictures:
            saved.append(screenshot(display, window, os.path.join(pictures, name + ".png")))
            show("picture:", saved[-1])

    picture("1-sign-in")
    if not pictures:
        return check.failures
    step("Signing in with the demo account at the keyboard")
    sign_in_by_keyboard(display, window, box.backend["demoEmail"], box.backend["demoPassword"])
    box.wait_for_log("showing the browser-extension setup", WAIT)
    check.expect(True, "signed in; the browser-extension setup shows")
    picture("2-browser-setup")

    step("The browser extension asks the state server for the first time")
    show("state server:", box.state())
    box.wait_for_log("showing the main content", WAIT)
    check.expect(True, "the extension was seen; the main content shows")
    picture("3-content-idle")

    step("The phone starts a focus session that blocks %s" % ", ".join(BLOCKED))
    box.phone("start", "--domains", ",".join(BLOCKED), "--focus", "Deep work")
    state = box.wait_for(lambda: (s := box.state()) and s.get("active") and s, WAIT, "blocking to start")
    show("state server:", state)
    show("filter service:", "running with %s" % box.wait_for(box.filter_domains, WAIT, "the filter service to run"))
    sites(box, check, blocked=True)
    picture("4-content-blocking")

    step("The phone ends the session")
    box.phone("end")
    box.wait_for(lambda: (s := box.state()) and not s.get("active") and s, WAIT, "blocking to end")
    box.wait_for(lambda: box.filter_domains() is None, WAIT, "the filter to switch off")
    show("filter service:", "off")
    sites(box, check, blocked=False)
    return check.failures


def explain_desktop(box):
    step("Halvo's window is on your screen; sign in there")
    print("""   e-mail:            {email}
   password:          {password}
   After the sign-in the window asks for the browser extension; to play the extension, run
   (from another terminal) the state-server command below, or wait 40 s and click "Skip for now".""".format(
        email=box.backend["demoEmail"], password=box.backend["demoPassword"]), flush=True)
    explain(box)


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
    parser.add_argument("--headless", action="store_true", help="run halvo --headless even with a display")
    parser.add_argument("--pictures", default=os.path.join(SOURCE_DIR, "build", "demo-pictures"),
                        help="where --demo saves the window's pictures (default build/demo-pictures)")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, stop_on_sigterm)
    # --demo plays the desktop app on an X server of its own; with a display of yours, the app
    # shows on it; otherwise (or with --headless) the app runs without window.
    desktop = not args.headless and (args.demo or UserDisplay.available())
    display = None
    try:
        if not desktop:
            return run_headless(args)
        display = OwnDisplay() if args.demo else UserDisplay()
        if args.demo:
            os.makedirs(args.pictures, exist_ok=True)
        step("Setting up the machine and its internet (namespaces, stand-in, filter service)")
        with Sandbox(app=False) as box:
            failures = play_desktop(box, display, args.pictures if args.demo else None)
            if failures:
                print("\n%d step(s) did not do what they should; the logs:" % len(failures), flush=True)
                box.dump_logs()
                return 1
            if args.demo:
                print("\nThe desktop app played the session through as it should; pictures in %s" % args.pictures,
                      flush=True)
                return 0
            explain_desktop(box)
            while True:
                time.sleep(3600)
    except KeyboardInterrupt:
        print("\nStopped.", flush=True)
        return 0
    except SandboxError as e:
        print("\nhalvo demo: %s" % e, file=sys.stderr, flush=True)
        return 1
    finally:
        if display:
            display.stop()


def run_headless(args):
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


if __name__ == "__main__":
    sys.exit(main())
