"""Benchmark of the filter service against a bare accept-everything NFQUEUE consumer, on the same
veth pair: connect latency (p50, p99), TLS handshake latency, new-flow verdicts per second; the
same verdicts without the memory of open flows; and, with 100,000 open flows remembered, the
service's memory growth and the time a save takes to apply a configuration that keeps them and
one that cuts them all. Prints the figures and the ratios. Root only; run by ctest with label
bench.

usage: filter_bench.py BARE_CONSUMER CONNECT_LATENCY UDP_NEW_FLOWS"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from netns_harness import SERVER_V4, Namespaces  # noqa: E402

CONNECTS = 3000
HANDSHAKES = 300
FLOOD_SECONDS = 0.5
QUEUE = 4271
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
    return ("*mangle\n:BENCH - [0:0]\n-I OUTPUT 1 -j BENCH\n-A BENCH -o lo -j RETURN\n"
            "-A BENCH -m connmark ! --mark 0x0/%s -j RETURN\n"
            "-A BENCH -m conntrack --ctstate NEW -p tcp -j NFQUEUE --queue-num %d --queue-bypass\n"
            "-A BENCH -m conntrack --ctstate NEW -p udp -j NFQUEUE --queue-num %d --queue-bypass\nCOMMIT\n"
            "*filter\n:BENCH - [0:0]\n-I OUTPUT 1 -j BENCH\n-A BENCH -o lo -j RETURN\n"
            "-A BENCH -m mark ! --mark 0x0/%s -j CONNMARK --save-mark --nfmask %s --ctmask %s\nCOMMIT\n"
            % (MASK, QUEUE, QUEUE, MASK, MASK, MASK))


def cpu_seconds(pid):
    # utime + stime of the whole process (all threads), from /proc.
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def measure_latencies(env, tool, address, port):
    result = env.in_client(tool, address, str(port), str(CONNECTS))
    values = [float(v) for v in result.stdout.split()]
    if len(values) < CONNECTS * 0.99:
        raise AssertionError("connects failed: " + result.stderr)
    values = values[100:]  # warm-up
    return percentile(values, 50), percentile(values, 99)


def measure_handshakes(env):
    result = env.in_client(sys.executable, "-c", HANDSHAKE, SERVER_V4, str(HANDSHAKES))
    values = [float(v) for v in result.stdout.split()][20:]
    if not values:
        raise AssertionError("handshakes failed: " + result.stderr)
    return percentile(values, 50), percentile(values, 99)


def flood(env, tool, counted, pid):
    env.in_client("conntrack", "-F")
    time.sleep(0.5)  # the service forgets the flushed flows outside the measured time
    before = counted()
    cpu_before = cpu_seconds(pid)
    start = time.monotonic()
    sent = int(env.in_client(tool, SERVER_V4, str(FLOOD_SECONDS)).stdout.strip() or 0)
    elapsed = time.monotonic() - start
    time.sleep(1.0)  # let the consumer finish what is queued
    judged = counted() - before
    cpu = cpu_seconds(pid) - cpu_before
    return judged / elapsed, sent / elapsed, judged / max(cpu, 1e-3)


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


def median_capacity(env, flood_tool, rounds=3):
    def service_count():
        return env.request({"request": "status"})["counters"]["flowsJudged"]
    runs = [flood(env, flood_tool, service_count, env.supervisor.proc.pid) for _ in range(rounds)]
    return sorted(run[2] for run in runs)[rounds // 2]


def measure_open_flows(env):
    """The service with LIVE_FLOWS open flows: memory growth and apply times."""
    env.in_client("conntrack", "-F")
    # Unanswered UDP flows live 30 s by default: long enough to fill, not to measure at ease.
    env.in_client("sysctl", "-w", "net.netfilter.nf_conntrack_udp_timeout=600", check=True)
    env.start_service(watchdog_sec=10.0)
    pid = env.supervisor.proc.pid
    figures = {"apply, nothing remembered": timed_save(env, domains=["blocked.example"])}
    rss_before = rss_bytes(pid)
    env.in_client(sys.executable, "-c", OPEN_UDP_FLOWS, SERVER_V4, str(LIVE_FLOWS), check=True)
    remembered, deadline = 0, time.monotonic() + 30
    while time.monotonic() < deadline:
        time.sleep(0.5)
        now = env.request({"request": "status"})["counters"]["rememberedFlows"]
        if now == remembered and now > 0:
            break
        remembered = now
    figures["remembered"] = remembered
    figures["rss growth"] = rss_bytes(pid) - rss_before
    figures["apply, all kept"] = timed_save(env, domains=["other.example"])
    cut_before = env.request({"request": "status"})["counters"]["flowsCut"]
    figures["apply, all cut"] = timed_save(env, ips=[SERVER_V4])
    figures["cut"] = env.request({"request": "status"})["counters"]["flowsCut"] - cut_before
    env.stop_service()
    env.in_client("sysctl", "-w", "net.netfilter.nf_conntrack_udp_timeout=30", check=True)
    env.in_client("conntrack", "-F")
    return figures


def main():
    bare_tool, connect_tool, flood_tool = sys.argv[1:4]
    with Namespaces("bench") as env:
        env.spawn_server([sys.executable, "-c", LISTENER, "8080"])
        figures = {}

        figures["no rules"] = {"connect": measure_latencies(env, connect_tool, SERVER_V4, 8080)}

        # The bare consumer: one process for the latencies, a fresh one for the flood (it
        # reports its count when it ends).
        env.in_client("iptables-restore", "--noflush", input=bare_rules(), check=True)

        def start_bare():
            bare = subprocess.Popen(["ip", "netns", "exec", env.client, bare_tool, str(QUEUE), ALLOW_MARK],
                                    stdout=subprocess.PIPE, text=True)
            env.processes.append(bare)
            assert bare.stdout.readline().strip() == "ready"
            return bare

        def stop_bare(bare):
            bare.send_signal(signal.SIGTERM)
            judged = int(bare.stdout.read().split()[-1])
            bare.wait()
            return judged

        bare = start_bare()
        connect = measure_latencies(env, connect_tool, SERVER_V4, 8080)
        handshake = measure_handshakes(env)
        stop_bare(bare)
        bare = start_bare()
        env.in_client("conntrack", "-F")
        cpu_before = cpu_seconds(bare.pid)
        start = time.monotonic()
        sent = int(env.in_client(flood_tool, SERVER_V4, str(FLOOD_SECONDS)).stdout.strip() or 0)
        elapsed = time.monotonic() - start
        time.sleep(1.0)  # let the consumer finish what is queued
        cpu = cpu_seconds(bare.pid) - cpu_before
        judged = stop_bare(bare)
        figures["bare consumer"] = {"connect": connect, "handshake": handshake, "verdicts": judged / elapsed,
                                    "offered": sent / elapsed, "capacity": judged / max(cpu, 1e-3)}
        for table in ("mangle", "filter"):
            env.in_client("iptables", "-t", table, "-D", "OUTPUT", "-j", "BENCH", check=True)
            env.in_client("iptables", "-t", table, "-F", "BENCH", check=True)
            env.in_client("iptables", "-t", table, "-X", "BENCH", check=True)

        # The service, with a list that blocks nothing the bench connects to.
        env.start_service(watchdog_sec=5.0)
        env.save(True, domains=["blocked.example"])
        env.wait_running()
        connect = measure_latencies(env, connect_tool, SERVER_V4, 8080)
        handshake = measure_handshakes(env)

        def service_count():
            return env.request({"request": "status"})["counters"]["flowsJudged"]
        verdicts, offered, capacity = flood(env, flood_tool, service_count, env.supervisor.proc.pid)
        figures["service"] = {"connect": connect, "handshake": handshake, "verdicts": verdicts, "offered": offered,
                              "capacity": capacity}
        with_memory = median_capacity(env, flood_tool)
        env.stop_service()

        # The same service without the memory of open flows.
        env.start_service(watchdog_sec=5.0, extra=("--flow-memory", "0"))
        env.save(True, domains=["blocked.example"])
        env.wait_running()
        without_memory = median_capacity(env, flood_tool)
        env.stop_service()

        open_flows = measure_open_flows(env)

        print("\nfilter service benchmark (%d connects, %d TLS handshakes, %.1f s UDP new-flow flood)"
              % (CONNECTS, HANDSHAKES, FLOOD_SECONDS))
        for name, f in figures.items():
            line = "%-14s connect p50 %7.1f us  p99 %7.1f us" % ((name,) + f["connect"])
            if "handshake" in f:
                line += "   TLS handshake p50 %7.1f us  p99 %7.1f us" % f["handshake"]
            if "verdicts" in f:
                line += ("\n%-14s new-flow verdicts %8.0f /s (offered %8.0f /s), %8.0f per CPU-second"
                         % ("", f["verdicts"], f["offered"], f["capacity"]))
            print(line)
        b, s = figures["bare consumer"], figures["service"]
        ratios = [("connect p50", s["connect"][0] / b["connect"][0], 1.2, "at most"),
                  ("connect p99", s["connect"][1] / b["connect"][1], 1.5, "at most"),
                  ("TLS handshake p50", s["handshake"][0] / b["handshake"][0], None, ""),
                  ("TLS handshake p99", s["handshake"][1] / b["handshake"][1], None, ""),
                  ("verdicts/s", s["verdicts"] / b["verdicts"], None, ""),
                  # When the sender, not the consumer, sets the pace (a loaded machine), the
                  # achieved rates are equal; verdicts per CPU-second of the consumer is its
                  # capacity.
                  ("verdicts/CPU-s", s["capacity"] / b["capacity"], 0.8, "at least")]
        print("\nservice / bare consumer:")
        for name, ratio, goal, how in ratios:
            verdict = ""
            if goal is not None:
                met = ratio <= goal if how == "at most" else ratio >= goal
                verdict = "  (goal %s %.1f: %s)" % (how, goal, "met" if met else "MISSED")
            print("  %-18s %.2f%s" % (name, ratio, verdict))

        print("\nmemory of open flows (median of 3 floods each, new-flow verdicts per CPU-second):")
        print("  with %8.0f   without %8.0f   ratio with / without %.2f"
              % (with_memory, without_memory, with_memory / without_memory))
        print("\nwith %d open flows remembered (of %d opened):" % (open_flows["remembered"], LIVE_FLOWS))
        print("  service memory growth           %7.1f MB" % (open_flows["rss growth"] / 1e6))
        for name in ("apply, nothing remembered", "apply, all kept", "apply, all cut"):
            print("  %-31s %7.0f ms" % (name, open_flows[name] * 1000))
        print("  flows cut by the last save      %7d" % open_flows["cut"])


if __name__ == "__main__":
    main()
