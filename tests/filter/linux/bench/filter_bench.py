"""Benchmark of the filter service against a bare accept-everything NFQUEUE consumer, on the same
veth pair: connect latency (p50, p99), TLS handshake latency, new-flow verdicts per CPU-second.
One round measures the bare consumer and then the service, each for a short while; several
rounds are interleaved so that both see the same machine (on a shared machine one long pass each
gave connect ratios from 1.2 to 2.3). Prints each round, then the median of the per-round
ratios with their spread.

Connect latency is measured twice in each round. Once with the client, the listener and the
consumer on one CPU: every connect then takes the same path, and the goals are checked on that.
And once where the scheduler puts them. On a virtual machine a connect then takes 15-30 us when
the consumer is woken on the client's CPU, and 60-80 us when it is woken on an idle one (two
cross-CPU wake-ups, the second back to the client); which of the two a round gets is luck, for
either consumer, so those ratios are printed for what they show, not judged. The CPU time each
consumer spends per connect (its own and the kernel's work on its behalf) is printed too.

Then, for the service alone: the same verdicts with and without the memory of open flows; and,
with 100,000 open flows remembered,
its memory growth and the time a save takes to apply a configuration that keeps them and one
that cuts them all. Root only; run by ctest with label bench.

usage: filter_bench.py BARE_CONSUMER CONNECT_LATENCY UDP_NEW_FLOWS CONNTRACK_LISTING [ROUNDS]"""

import contextlib
import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from netns_harness import SERVER_V4, Namespaces  # noqa: E402

ROUNDS = 7
CONNECTS = 1500  # a run; the first WARM_UP are left out
CONNECT_PAIRS = 3  # bare and service runs of connects in each round
WARM_UP = 50
HANDSHAKES = 60
FLOOD_SECONDS = 0.4
BARE_QUEUE = 4271
SERVICE_QUEUE = 4270
ALLOW_MARK = "0x80"
MASK = "0x1080"

LISTENER = r"""
import socket, sys, threading
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(4096)
print("listening", flush=True)
while True:
    c, _ = s.accept(); c.close()
"""

LIVE_FLOWS = 100000

# Opens COUNT UDP flows (each datagram a new five-tuple), paced so that the service's queue
# never overflows: an overflowing queue passes flows unjudged, and those are not remembered.
OPEN_UDP_FLOWS = r"""
import socket, sys, time
address, count = sys.argv[1], int(sys.argv[2])
sockets = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(count // 60000 + 1)]
for sent in range(count):
    sockets[sent // 60000].sendto(b"\x12\x34 open flow", (address, 1024 + sent % 60000))
    if sent % 256 == 255:
        time.sleep(0.005)
"""

HANDSHAKE = r"""
import socket, ssl, sys, time
address, count = sys.argv[1], int(sys.argv[2])
context = ssl.create_default_context(); context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
for i in range(count):
    raw = socket.create_connection((address, 443), timeout=5)
    start = time.perf_counter()
    tls = context.wrap_socket(raw, server_hostname="allowed.example")
    print("%.1f" % ((time.perf_counter() - start) * 1e6))
    tls.close()
"""


def bare_rules():
    # The service's new-flow path without the peek: queue unjudged new flows, keep the mark.
    # The chains are made once; a round hooks them into OUTPUT ahead of the service's.
    return ("*mangle\n:BENCH - [0:0]\n-A BENCH -o lo -j RETURN\n"
            "-A BENCH -m connmark ! --mark 0x0/%s -j RETURN\n"
            "-A BENCH -m conntrack --ctstate NEW -p tcp -j NFQUEUE --queue-num %d --queue-bypass\n"
            "-A BENCH -m conntrack --ctstate NEW -p udp -j NFQUEUE --queue-num %d --queue-bypass\nCOMMIT\n"
            "*filter\n:BENCH - [0:0]\n-A BENCH -o lo -j RETURN\n"
            "-A BENCH -m mark ! --mark 0x0/%s -j CONNMARK --save-mark --nfmask %s --ctmask %s\nCOMMIT\n"
            % (MASK, BARE_QUEUE, BARE_QUEUE, MASK, MASK, MASK))


def cpu_seconds(pid):
    # Time on CPU of each thread in nanoseconds: /proc/PID/stat counts 10 ms ticks, a tenth of
    # what a consumer spends in one short flood.
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
            total += int(f.read().split()[0])
    return total / 1e9


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def set_cpus(pid, cpus):
    subprocess.run(["taskset", "-a", "-p", "-c", cpus, str(pid)], check=True, capture_output=True)


@contextlib.contextmanager
def pinned(pid, cpus):
    """Every thread of `pid` on `cpus` while the block runs, then on all of them again."""
    set_cpus(pid, cpus)
    try:
        yield
    finally:
        set_cpus(pid, ALL_CPUS)


ALL_CPUS = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
ONE_CPU = str(min(os.sched_getaffinity(0)))
OTHER_CPU = str(sorted(os.sched_getaffinity(0))[1]) if len(os.sched_getaffinity(0)) > 1 else None


def measure_latencies(env, tool, address, port, cpu=None):
    result = env.in_client(*(["taskset", "-c", cpu] if cpu else []), tool, address, str(port), str(CONNECTS))
    values = [float(v) for v in result.stdout.split()]
    if len(values) < CONNECTS * 0.99:
        raise AssertionError("connects failed: " + result.stderr)
    values = values[WARM_UP:]
    return percentile(values, 50), percentile(values, 99)


def measure_handshakes(env):
    result = env.in_client(sys.executable, "-c", HANDSHAKE, SERVER_V4, str(HANDSHAKES))
    values = [float(v) for v in result.stdout.split()][5:]
    if not values:
        raise AssertionError("handshakes failed: " + result.stderr)
    return percentile(values, 50), percentile(values, 99)


def queued_so_far(env, queue):
    # The kernel numbers the packets of each queue: the last number given out (id_sequence).
    for line in env.in_client("cat", "/proc/net/netfilter/nfnetlink_queue").stdout.splitlines():
        fields = line.split()
        if fields and int(fields[0]) == queue:
            return int(fields[7])
    return 0


def wait_until_quiet(pid, timeout=20):
    """Waits until the consumer has used no CPU for a while: flushing conntrack ends the flows
    of earlier floods at once, and a service that remembers flows reads of each end."""
    deadline = time.monotonic() + timeout
    last = cpu_seconds(pid)
    while time.monotonic() < deadline:
        time.sleep(0.3)
        now = cpu_seconds(pid)
        if now - last < 0.001:
            return
        last = now


def flush_flows(env, *consumers):
    """Ends every flow at once and waits until the consumers are quiet: a consumer that
    remembers flows reads of each end (the bare consumer's flows carry the same mark)."""
    env.in_client("conntrack", "-F")
    time.sleep(0.5)
    for consumer in consumers:
        wait_until_quiet(consumer)


def flood(env, tool, queue, pid, others=()):
    """A flood of new UDP flows, the sender and the consumer each on a CPU of its own (where
    there are two): left to the scheduler, they sometimes share one, and a consumer's verdicts
    per CPU-second then differ by up to a fifth from one flood to the next."""
    flush_flows(env, pid)  # earlier flows end outside the measured time
    sender_cpu = ["taskset", "-c", ONE_CPU] if OTHER_CPU is not None else []
    with pinned(pid, OTHER_CPU or ALL_CPUS):
        before = queued_so_far(env, queue)
        cpu_before = cpu_seconds(pid)
        start = time.monotonic()
        sent = int(env.in_client(*sender_cpu, tool, SERVER_V4, str(FLOOD_SECONDS)).stdout.strip() or 0)
        elapsed = time.monotonic() - start
        time.sleep(0.5)  # let the consumer finish what is queued
        judged = queued_so_far(env, queue) - before
        cpu = cpu_seconds(pid) - cpu_before
    flush_flows(env, pid, *others)  # else the flood's flows end during the next measurement
    return {"verdicts": judged / elapsed, "offered": sent / elapsed, "capacity": judged / max(cpu, 1e-3)}


def measure_connects_on_one_cpu(env, tool, pid):
    with pinned(pid, ONE_CPU):
        cpu_before = cpu_seconds(pid)
        latencies = measure_latencies(env, tool, SERVER_V4, 8080, ONE_CPU)
        return latencies, (cpu_seconds(pid) - cpu_before) / CONNECTS


def measure_connects(env, tool, pid):
    one_cpu, cpu_per_connect = measure_connects_on_one_cpu(env, tool, pid)
    return {"connect": one_cpu, "connect cpu": cpu_per_connect,
            "connect, free": measure_latencies(env, tool, SERVER_V4, 8080)}


def measure_load(env, flood_tool, queue, pid, others):
    figures = {"handshake": measure_handshakes(env)}
    figures.update(flood(env, flood_tool, queue, pid, others))
    return figures


def hook_bare(env, hooked):
    for table in ("mangle", "filter"):
        env.in_client("iptables", "-t", table, "-I" if hooked else "-D", "OUTPUT", *(["1"] if hooked else []),
                      "-j", "BENCH", check=True)


def spread(values):
    ordered = sorted(values)
    return statistics.median(ordered), ordered[0], ordered[-1]


def rss_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def timed_save(env, **configuration):
    start = time.monotonic()
    env.save(True, **configuration)
    return time.monotonic() - start


def capacities_with_and_without_flow_memory(env, flood_tool, rounds=5):
    """New-flow verdicts per CPU-second of the service with and without the memory of open
    flows. Each round floods a service with the memory and two without it, in a rotating order:
    the second run without it shows how far two runs of the same service differ (the noise)."""
    capacities = {"with": [], "without": [], "without again": []}
    modes = ["with", "without", "without again"]
    for round_ in range(rounds):
        for mode in modes[round_ % 3:] + modes[:round_ % 3]:
            env.start_service(watchdog_sec=5.0, extra=() if mode == "with" else ("--flow-memory", "0"))
            env.save(True, domains=["blocked.example"])
            env.wait_running()
            capacities[mode].append(flood(env, flood_tool, SERVICE_QUEUE, env.supervisor.proc.pid)["capacity"])
            env.stop_service()
    return capacities


def measure_open_flows(env, listing_tool):
    """The service with LIVE_FLOWS open flows: memory growth, apply times, and the listing of
    conntrack by which the service forgets ended flows."""
    env.in_client("conntrack", "-F")
    # Unanswered UDP flows live 30 s by default: long enough to fill, not to measure at ease.
    env.in_client("sysctl", "-w", "net.netfilter.nf_conntrack_udp_timeout=600", check=True)
    env.start_service(watchdog_sec=10.0)
    pid = env.supervisor.proc.pid

    def remembered():
        return env.request({"request": "status"})["counters"]["rememberedFlows"]

    def open_flows():
        env.in_client(sys.executable, "-c", OPEN_UDP_FLOWS, SERVER_V4, str(LIVE_FLOWS), check=True)
        count, deadline = 0, time.monotonic() + 30
        while time.monotonic() < deadline:
            time.sleep(0.5)
            if remembered() == count and count > 0:
                break
            count = remembered()
        return count

    figures = {"apply, nothing remembered": timed_save(env, domains=["blocked.example"])}
    rss_before = rss_bytes(pid)
    figures["remembered"] = open_flows()
    figures["rss growth"] = rss_bytes(pid) - rss_before
    figures["apply, all kept"] = timed_save(env, domains=["other.example"])
    listings = []
    for _ in range(3):
        count, wall, cpu = env.in_client(listing_tool, check=True).stdout.split()
        listings.append((int(count), float(wall), float(cpu)))
    figures["listing"] = sorted(listings, key=lambda listing: listing[1])[1]

    # Forgetting them as conntrack ends them all at once (found by the next listing), CPU of the
    # service per flow.
    cpu_before, start = cpu_seconds(pid), time.monotonic()
    env.in_client("conntrack", "-F")
    while remembered() > 0 and time.monotonic() - start < 45:
        time.sleep(0.1)
    figures["forget seconds"] = time.monotonic() - start
    figures["forget cpu per flow"] = (cpu_seconds(pid) - cpu_before) / max(figures["remembered"], 1)

    figures["remembered again"] = open_flows()
    cut_before = env.request({"request": "status"})["counters"]["flowsCut"]
    figures["apply, all cut"] = timed_save(env, ips=[SERVER_V4])
    figures["cut"] = env.request({"request": "status"})["counters"]["flowsCut"] - cut_before
    env.stop_service()
    env.in_client("sysctl", "-w", "net.netfilter.nf_conntrack_udp_timeout=30", check=True)
    env.in_client("conntrack", "-F")
    return figures


def main():
    bare_tool, connect_tool, flood_tool, listing_tool = sys.argv[1:5]
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else ROUNDS
    with Namespaces("bench") as env:
        env.spawn_server(["taskset", "-c", ONE_CPU, sys.executable, "-c", LISTENER, "8080"])
        no_rules = measure_latencies(env, connect_tool, SERVER_V4, 8080, ONE_CPU)

        # The service, with a list that blocks nothing the bench connects to; the bare consumer
        # beside it on a queue of its own, its rules hooked in front of the service's for its turns.
        env.start_service(watchdog_sec=5.0)
        env.save(True, domains=["blocked.example"])
        env.wait_running()
        service_pid = env.supervisor.proc.pid  # ip netns exec execs the program itself
        env.in_client("iptables-restore", "--noflush", input=bare_rules(), check=True)
        bare = subprocess.Popen(["ip", "netns", "exec", env.client, bare_tool, str(BARE_QUEUE), ALLOW_MARK],
                                stdout=subprocess.PIPE, text=True)
        env.processes.append(bare)
        assert bare.stdout.readline().strip() == "ready"
        bare_pid = bare.pid

        rows, connect_rows = [], []
        for round_number in range(rounds):
            # Connects are measured in pairs a few milliseconds apart, so that both of a pair
            # meet the machine in the same mood; which goes first alternates.
            pairs = []
            for pair in range(CONNECT_PAIRS):
                figures = {}
                for who in ("bare", "service") if pair % 2 == 0 else ("service", "bare"):
                    if who == "bare":
                        hook_bare(env, True)
                        figures[who] = measure_connects(env, connect_tool, bare_pid)
                        hook_bare(env, False)
                    else:
                        figures[who] = measure_connects(env, connect_tool, service_pid)
                pairs.append((figures["bare"], figures["service"]))
            connect_rows += pairs
            hook_bare(env, True)
            b = measure_load(env, flood_tool, BARE_QUEUE, bare_pid, (service_pid,))
            hook_bare(env, False)
            s = measure_load(env, flood_tool, SERVICE_QUEUE, service_pid, (bare_pid,))
            rows.append((b, s))

            def of(index, key, at=None):
                return statistics.median(p[index][key] if at is None else p[index][key][at] for p in pairs)
            print("round %d  connect on one CPU p50 %5.1f / %5.1f us  p99 %6.1f / %6.1f us  CPU %4.1f / %4.1f us  "
                  "free p50 %5.1f / %5.1f us  TLS p50 %7.1f / %7.1f us  verdicts per CPU-s %7.0f / %7.0f  "
                  "(bare / service)"
                  % (round_number + 1, of(0, "connect", 0), of(1, "connect", 0), of(0, "connect", 1),
                     of(1, "connect", 1), of(0, "connect cpu") * 1e6, of(1, "connect cpu") * 1e6,
                     of(0, "connect, free", 0), of(1, "connect, free", 0),
                     b["handshake"][0], s["handshake"][0], b["capacity"], s["capacity"]), flush=True)
        bare.send_signal(signal.SIGTERM)
        env.stop_service()
        capacities = capacities_with_and_without_flow_memory(env, flood_tool)

        open_flows = measure_open_flows(env, listing_tool)

        print("\nfilter service benchmark: %d interleaved rounds, each of %d pairs of %d connects, then %d TLS "
              "handshakes and a %.1f s UDP new-flow flood" % (rounds, CONNECT_PAIRS, CONNECTS, HANDSHAKES, FLOOD_SECONDS))
        print("medians; connect on one CPU unless \"free\"")
        print("no rules       connect p50 %7.1f us  p99 %7.1f us" % no_rules)
        for name, index in (("bare consumer", 0), ("service", 1)):
            def median_of(table, key, at=None):
                return statistics.median(r[index][key] if at is None else r[index][key][at] for r in table)
            print("%-14s connect p50 %7.1f us  p99 %7.1f us  CPU %5.1f us per connect   free p50 %7.1f us  "
                  "p99 %7.1f us   TLS handshake p50 %7.1f us   %8.0f new-flow verdicts per CPU-second"
                  % (name, median_of(connect_rows, "connect", 0), median_of(connect_rows, "connect", 1),
                     median_of(connect_rows, "connect cpu") * 1e6, median_of(connect_rows, "connect, free", 0),
                     median_of(connect_rows, "connect, free", 1), median_of(rows, "handshake", 0),
                     median_of(rows, "capacity")))
        ratios = [("connect p50", [s["connect"][0] / b["connect"][0] for b, s in connect_rows], 1.2, "at most"),
                  ("connect p99", [s["connect"][1] / b["connect"][1] for b, s in connect_rows], 1.5, "at most"),
                  ("connect CPU", [s["connect cpu"] / b["connect cpu"] for b, s in connect_rows], None, ""),
                  ("connect p50, free", [s["connect, free"][0] / b["connect, free"][0] for b, s in connect_rows],
                   None, ""),
                  ("connect p99, free", [s["connect, free"][1] / b["connect, free"][1] for b, s in connect_rows],
                   None, ""),
                  ("TLS handshake p50", [s["handshake"][0] / b["handshake"][0] for b, s in rows], None, ""),
                  ("verdicts/s", [s["verdicts"] / b["verdicts"] for b, s in rows], None, ""),
                  # When the sender, not the consumer, sets the pace (a loaded machine), the
                  # achieved rates are equal; verdicts per CPU-second of the consumer is its
                  # capacity.
                  ("verdicts/CPU-s", [s["capacity"] / b["capacity"] for b, s in rows], 0.8, "at least")]
        print("\nservice / bare consumer, per pair of connect runs or per round: median (min .. max)")
        for name, values, goal, how in ratios:
            median, low, high = spread(values)
            verdict = ""
            if goal is not None:
                met = median <= goal if how == "at most" else median >= goal
                verdict = "  (goal %s %.1f: %s)" % (how, goal, "met" if met else "MISSED")
            print("  %-18s %.2f (%.2f .. %.2f)%s" % (name, median, low, high, verdict))

        print("\nmemory of open flows, new-flow verdicts per CPU-second, %d rounds of one flood with it and "
              "two without it:" % len(capacities["with"]))
        for mode in ("with", "without", "without again"):
            print("  %-14s %8.0f   (%s)" % (mode, statistics.median(capacities[mode]),
                                           ", ".join("%.0f" % v for v in capacities[mode])))
        for name, other in (("with / without", "with"), ("noise: without again / without", "without again")):
            median, low, high = spread([o / w for o, w in zip(capacities[other], capacities["without"])])
            print("  %-31s %.2f (%.2f .. %.2f)" % (name, median, low, high))
        print("\nwith %d open flows remembered (of %d opened):" % (open_flows["remembered"], LIVE_FLOWS))
        print("  service memory growth           %7.1f MB" % (open_flows["rss growth"] / 1e6))
        for name in ("apply, nothing remembered", "apply, all kept", "apply, all cut"):
            print("  %-31s %7.0f ms" % (name, open_flows[name] * 1000))
        print("  flows cut by the last save      %7d (of %d remembered)" % (open_flows["cut"], open_flows["remembered again"]))
        print("  listing them from conntrack      %7.0f ms, %.0f ms CPU (%d listed; median of 3)"
              % (open_flows["listing"][1] * 1000, open_flows["listing"][2] * 1000, open_flows["listing"][0]))
        print("  all ended at once: forgotten in %.1f s (at the next listing), %.1f us CPU per flow"
              % (open_flows["forget seconds"], open_flows["forget cpu per flow"] * 1e6))


if __name__ == "__main__":
    main()
