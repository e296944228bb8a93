#!/usr/bin/python3
"""The main window's cost while a focus session runs, on an X server of its own (run inside
tests/app/shell/desktop/with_desktop.sh), signed in to the backend stand-in, with the phone
simulator starting a session of 50 sites.

1. Frames: every frame the window draws is logged by Qt Quick's render loop with its time; for
   the session's start and for each switch between the pages, the frames drawn, the longest
   frame, the longest gap between frames while the change animates, and the frames dropped at
   60 Hz (a gap of n frame periods drops n - 1 of them). Goal: none dropped.
2. Idle during the session, the app started again without the frame log: resident memory and
   CPU time over 60 s with the window open (the timer ticks once a second), then 60 s with it
   closed. Goals: RSS ≤ 80 MB, CPU ≤ 1 % of a core open and 0 % closed.
Prints the figures and, as its last line, the ratio of each to its goal (≤ 1 meets it)."""

import os
import re
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from desktop_session import Backend, close_window, pump, visible_windows  # noqa: E402
from desktop_benchmark import idle  # noqa: E402

SITES = ["site%02d.halvo.test" % i for i in range(50)]
IDLE_SECONDS = 60
PERIOD_MS = 1000 / 60
# Frames closer than this belong to one change; an animation draws every period.
BURST_GAP_MS = 100
FRAME = re.compile(r"Frame rendered with '\w+' renderloop in (\d+)ms, .*frameDelta=(\d+)")


def log_size(log_path):
    return os.path.getsize(log_path)


def log_text_after(log_path, offset):
    with open(log_path, "rb") as f:
        f.seek(offset)
        return f.read().decode(errors="replace")


def burst_after(log_path, offset):
    """(frame ms, ms since the frame before) of the first change drawn after `offset` in the log:
    up to a pause of BURST_GAP_MS."""
    text = log_text_after(log_path, offset)
    burst = []
    for match in FRAME.finditer(text):
        frame_ms, delta_ms = int(match.group(1)), int(match.group(2))
        if burst and delta_ms > BURST_GAP_MS:
            break
        burst.append((frame_ms, delta_ms))
    return burst


def describe(what, burst):
    """Prints the frames of one change; the number dropped at 60 Hz."""
    if not burst:
        raise RuntimeError("%s drew no frame" % what)
    gaps = [delta for _, delta in burst[1:]]  # the first one's is the pause before the change
    dropped = sum(max(0, round(gap / PERIOD_MS) - 1) for gap in gaps)
    print("%-18s %3d frames over %4d ms, longest frame %2d ms, longest gap %3d ms, dropped at 60 Hz: %d"
          % (what, len(burst), sum(gaps), max(ms for ms, _ in burst), max(gaps, default=0), dropped))
    return dropped


def click(window, x, y):
    """A click at (x, y) of the window, measured from its top right corner for x < 0."""
    width = int(subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], capture_output=True,
                               text=True, check=True).stdout.split("WIDTH=")[1].split()[0])
    subprocess.run(["xdotool", "mousemove", "--window", str(window), str(width + x if x < 0 else x), str(y),
                    "click", "1"], check=True)
    # Park the pointer outside, so no hover effect draws later frames.
    subprocess.run(["xdotool", "mousemove", "0", "0"], check=True)


def main():
    backend = Backend()
    halvo = None
    dropped = 0
    try:
        halvo = backend.halvo()
        # Qt Quick's render loop logs each frame: its time and the time since the frame before.
        halvo.env["QT_LOGGING_RULES"] = "qt.scenegraph.time.renderloop.debug=true"
        app = halvo.start()
        window = pump(lambda: visible_windows("Halvo"), 60, "the window")[0]
        port = halvo.env["HALVO_STATE_PORT"]
        pump(lambda: urllib.request.urlopen("http://127.0.0.1:%s/" % port, timeout=5).status == 200, 30,
             "the state server")
        halvo.wait_log("showing the main content", 30)
        time.sleep(5)  # sessions fetched, screens settled

        # Before the session, while nothing else draws: the avatar at the header's right, then
        # on the profile page the info and close buttons.
        for what, x, y in (("main → profile:", -42, 36), ("profile → info:", -88, 36),
                           ("info → profile:", -42, 36), ("profile → main:", -42, 36)):
            time.sleep(1)
            offset = log_size(halvo.log_path)
            click(window, x, y)
            time.sleep(0.5)
            dropped += describe(what, burst_after(halvo.log_path, offset))

        offset = log_size(halvo.log_path)
        backend.phone("start", "--domains", ",".join(SITES), "--focus", "Deep Work")
        halvo.wait_log("blocking on:", 30)
        time.sleep(2)
        dropped += describe("session starts:", burst_after(halvo.log_path, offset))

        # The idle figures are the app's as users run it: without the frame log, whose lines
        # would cost as much as a tenth of the goal. Started again, it finds the session running.
        app.terminate()
        app.wait(30)
        del halvo.env["QT_LOGGING_RULES"]
        offset = log_size(halvo.log_path)
        app = halvo.start()
        window = pump(lambda: visible_windows("Halvo"), 60, "the window again")[0]
        pump(lambda: "blocking on:" in log_text_after(halvo.log_path, offset), 30, "blocking again")
        time.sleep(5)
        open_rss, open_cpu = idle(app.pid, IDLE_SECONDS)
        print("session of %d sites, window open:   RSS peak %.1f MiB, CPU %.2f %% of a core over %d s"
              % (len(SITES), open_rss, 100 * open_cpu, IDLE_SECONDS))
        close_window(window)
        pump(lambda: not visible_windows("Halvo"), 15, "the window to close")
        time.sleep(2)
        closed_rss, closed_cpu = idle(app.pid, IDLE_SECONDS)
        print("session of %d sites, window closed: RSS peak %.1f MiB, CPU %.2f %% of a core over %d s"
              % (len(SITES), closed_rss, 100 * closed_cpu, IDLE_SECONDS))
        backend.phone("end")
    finally:
        if halvo:
            halvo.stop()
        backend.stop()
    print("ratios: rss open %.2f, cpu open %.2f (of 1 %%), cpu closed %.4f, dropped frames %d"
          % (open_rss / 80, 100 * open_cpu, closed_cpu, dropped))


if __name__ == "__main__":
    main()
