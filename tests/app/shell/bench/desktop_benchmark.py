#!/usr/bin/python3
"""The desktop app's start and idle cost, on an X server of its own (run inside
tests/app/shell/desktop/with_desktop.sh).

1. Launch to window shown: from starting `halvo` until its window is mapped, five times with a
   fresh home each time; goal: median ≤ 1.0 s.
2. Idle, signed in (backend stand-in, setup done, main content shown): resident memory and CPU
   time over 60 s with the window open, then 60 s with it closed; goals: RSS ≤ 80 MB, CPU 0 %.
Prints the figures and, as its last line, the ratio of each figure to its goal (≤ 1 meets it;
for CPU, the share of one core used)."""

import os
import statistics
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from desktop_session import Backend, Halvo, close_window, pump, visible_windows  # noqa: E402

RUNS = 5
IDLE_SECONDS = 60
TICKS = os.sysconf("SC_CLK_TCK")


def launch_seconds():
    halvo = Halvo()
    try:
        started = time.monotonic()
        halvo.start()
        while not visible_windows("Halvo"):
            if time.monotonic() - started > 60:
                raise RuntimeError("no window after 60 s:\n" + halvo.log())
            time.sleep(0.01)
        return time.monotonic() - started
    finally:
        halvo.stop()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def idle(pid, seconds):
    """(peak RSS in MiB, CPU share of one core) over `seconds`."""
    peak, start_ticks, started = 0, cpu_ticks(pid), time.monotonic()
    while time.monotonic() - started < seconds:
        peak = max(peak, rss_kib(pid))
        time.sleep(1)
    used = (cpu_ticks(pid) - start_ticks) / TICKS
    return peak / 1024, used / (time.monotonic() - started)


def main():
    times = [launch_seconds() for _ in range(RUNS)]
    launch = statistics.median(times)
    print("launch to window shown: %s s, median %.3f s" % (", ".join("%.3f" % t for t in times), launch))

    backend = Backend()
    halvo = None
    try:
        halvo = backend.halvo()
        app = halvo.start()
        pump(lambda: visible_windows("Halvo"), 60, "the window")
        # The browser extension's first request completes the setup; then the content shows.
        port = halvo.env["HALVO_STATE_PORT"]
        pump(lambda: urllib.request.urlopen("http://127.0.0.1:%s/" % port, timeout=5).status == 200, 30,
             "the state server")
        halvo.wait_log("showing the main content", 30)
        time.sleep(5)  # sessions fetched, screens settled
        open_rss, open_cpu = idle(app.pid, IDLE_SECONDS)
        print("idle, window open:   RSS peak %.1f MiB, CPU %.2f %% of a core over %d s"
              % (open_rss, 100 * open_cpu, IDLE_SECONDS))
        close_window(visible_windows("Halvo")[0])
        pump(lambda: not visible_windows("Halvo"), 15, "the window to close")
        time.sleep(2)
        closed_rss, closed_cpu = idle(app.pid, IDLE_SECONDS)
        print("idle, window closed: RSS peak %.1f MiB, CPU %.2f %% of a core over %d s"
              % (closed_rss, 100 * closed_cpu, IDLE_SECONDS))
    finally:
        if halvo:
            halvo.stop()
        backend.stop()
    print("ratios: launch %.2f, rss open %.2f, rss closed %.2f, cpu open %.4f, cpu closed %.4f"
          % (launch / 1.0, open_rss / 80, closed_rss / 80, open_cpu, closed_cpu))


if __name__ == "__main__":
    main()
