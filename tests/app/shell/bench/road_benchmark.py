#!/usr/bin/env python3
"""How long a session takes from the phone's insert to the state server answering active, and
to the filter service judging flows with the session's domains (root; the sandbox).

Two rounds of 20 sessions: a short list with instant DNS, then 50 domains while every DNS answer
takes 20 ms (the app and the service both look each name up twice, the name and its www. form).
Goals: median ≤ 1 s for the first, ≤ 1.5 s for the second. Prints the figures and, as its last
line, the ratio of each median to its goal (≤ 1 meets it)."""

import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ.get("HALVO_SOURCE_DIR", "."), "tools", "sandbox"))
from halvo_sandbox import NAMES, Sandbox, inserted_at  # noqa: E402

SESSIONS = 20
WATCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "road_watch.py")


def watch(box, expected, timeout):
    """Starts a watcher in the machine; returns it once it is polling."""
    proc = subprocess.Popen(["ip", "netns", "exec", box.machine, sys.executable, WATCH, str(box.state_port),
                             box.filter_socket, json.dumps(expected), str(timeout)],
                            stdout=subprocess.PIPE, text=True)
    if proc.stdout.readline().strip() != "watching":
        raise RuntimeError("the watcher did not start")
    return proc


def seen(proc):
    result = json.loads(proc.stdout.readline())
    proc.wait()
    return result


def one_session(box, domains, focus):
    watcher = watch(box, {"active": True, "domains": domains}, 30)
    row = box.phone("start", "--domains", ",".join(domains), "--focus", focus)
    times = seen(watcher)
    if None in times.values():
        raise RuntimeError("session %s was not applied within 30 s: %r" % (focus, times))
    t0 = inserted_at(row)
    # Back to idle before the next one, so each session starts from blocking off.
    idle = watch(box, {"active": False, "domains": []}, 30)
    box.phone("end")
    if None in seen(idle).values():
        raise RuntimeError("session %s did not end within 30 s" % focus)
    return times["state"] - t0, times["filter"] - t0


def round_of(box, label, domains_for, goal):
    state, filtered = [], []
    for i in range(SESSIONS):
        s, f = one_session(box, domains_for(i), "Bench %d" % i)
        state.append(s)
        filtered.append(f)
        print("  %s session %2d: state %.3f s, filter %.3f s" % (label, i + 1, s, f), flush=True)
    print("%s: state server median %.3f s max %.3f s; filter service median %.3f s max %.3f s (goal: median ≤ %.1f s)"
          % (label, statistics.median(state), max(state), statistics.median(filtered), max(filtered), goal),
          flush=True)
    return max(statistics.median(state), statistics.median(filtered)) / goal


def main():
    ratios = []
    with Sandbox() as box:
        names = list(NAMES)
        ratios.append(round_of(box, "short list", lambda i: [names[i % len(names)], names[(i + 1) % len(names)]], 1.0))
    many = ["site%02d.halvo.test" % i for i in range(50)]
    with Sandbox(names=many, dns_delay_ms=20) as box:
        # A different first name each time, so every session is a new list.
        ratios.append(round_of(box, "50 domains, 20 ms DNS", lambda i: many[i:] + many[:i], 1.5))
    print("ratios to goal: short list %.2f, 50 domains with slow DNS %.2f" % tuple(ratios))


if __name__ == "__main__":
    main()
