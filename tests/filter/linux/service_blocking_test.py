"""The service in a client namespace blocks listed names by their TLS server name, resolver
hosts, QUIC and listed addresses, and lets everything else pass (IPv4 and IPv6)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netns_harness import PYTHON_TLS_CLIENT, SERVER_V4, SERVER_V6, Namespaces, check

# A real ClientHello for NAME, sent in a shape of MODE:
#   segments:K   the first K bytes in a TCP segment of their own, then the rest;
#   before-name:D   cut just before the server name, with TCP_NODELAY when D is 1 (without it
#                the kernel sends the second part only ≈200 ms later);
#   records:R    the handshake re-framed into TLS records of R bytes, in one write;
#   record-writes:R   the same, each record in a write of its own.
# MARK (optional) is set on the socket first, as software with marks of its own does.
HELLO_SENDER = r"""
import socket, ssl, sys, time
name, address, mode = sys.argv[1], sys.argv[2], sys.argv[3]
mark = int(sys.argv[4], 0) if len(sys.argv) > 4 else None
context = ssl.create_default_context(); context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = context.wrap_bio(incoming, outgoing, server_hostname=name)
try:
    tls.do_handshake()
except ssl.SSLWantReadError:
    pass
hello = outgoing.read()
kind, size = mode.split(":")
size = int(size)
nodelay = True
if kind == "segments":
    writes = [hello[:size], hello[size:]]
elif kind == "before-name":
    cut = hello.index(name.encode()) - 4
    writes, nodelay = [hello[:cut], hello[cut:]], size == 1
else:
    header, body = hello[:5], hello[5:]
    records = [header[:3] + len(body[i:i + size]).to_bytes(2, "big") + body[i:i + size]
               for i in range(0, len(body), size)]
    writes = [b"".join(records)] if kind == "records" else records
s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET, socket.SOCK_STREAM)
if mark is not None:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_MARK, mark.to_bytes(4, sys.byteorder))
s.settimeout(3)
if nodelay:
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
s.connect((address, 443))
try:
    for i, data in enumerate(writes):
        if i:
            time.sleep(0.05)
        s.sendall(data)
    data = s.recv(100)
    print("answered" if data else "closed")
except ConnectionResetError:
    print("reset")
except socket.timeout:
    print("timeout")
"""

# Sends one datagram of KIND: "quic" (a QUIC v1 Initial, long header, padded to 1200 bytes),
# "wireguard" (a handshake initiation, as a VPN on port 443 sends it) or "query".
UDP_CLIENT = r"""
import socket, sys
address, port, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
payload = {"quic": b"\xc3\x00\x00\x00\x01\x08" + bytes(1194),
           "wireguard": b"\x01\x00\x00\x00" + bytes(144),
           "query": b"\x12\x34 not really a query"}[kind]
s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2)
s.connect((address, port))
try:
    s.send(payload)
    print("echo" if s.recv(100) else "empty")
except ConnectionRefusedError:
    print("refused")
except socket.timeout:
    print("timeout")
"""


def blocks_listed_names_and_passes_others(env):
    env.save(True, domains=["Blocked.Example"])
    for family, address in (("IPv4", SERVER_V4), ("IPv6", SERVER_V6)):
        code, took = env.curl("www.blocked.example", address)
        check(code != 0 and took < 1.0, "%s curl to a listed name fails at once (exit %d, %.3f s)"
              % (family, code, took))
        code, took = env.curl("allowed.example", address)
        check(code == 0, "%s curl to an unlisted name succeeds (exit %d)" % (family, code))
        code, took = env.openssl("blocked.example", address)
        check(code != 0 and took < 1.0, "%s openssl s_client to a listed name fails at once (%.3f s)"
              % (family, took))
        code, took = env.openssl("fine.example", address)
        check(code == 0, "%s openssl s_client to an unlisted name succeeds" % family)
        result, took = env.python_client(PYTHON_TLS_CLIENT, "sub.blocked.example", address)
        check(result.returncode != 0 and took < 1.0, "%s python ssl to a listed name fails at once: %s (%.3f s)"
              % (family, result.stdout.strip(), took))
        result, took = env.python_client(PYTHON_TLS_CLIENT, "other.example", address)
        check(result.returncode == 0, "%s python ssl to an unlisted name succeeds: %s"
              % (family, result.stdout.strip()))


def blocks_a_server_name_in_the_second_segment(env):
    for nodelay, how in (("1", "TCP_NODELAY"), ("0", "without TCP_NODELAY")):
        result, took = env.python_client(HELLO_SENDER, "blocked.example", SERVER_V4, "before-name:" + nodelay)
        check(result.stdout.strip() == "reset" and took < 1.5,
              "a ClientHello split before its server name (%s) is reset: %s (%.3f s)"
              % (how, result.stdout.strip() or result.stderr.strip(), took))
    result, _ = env.python_client(HELLO_SENDER, "allowed.example", SERVER_V4, "before-name:1")
    check(result.stdout.strip() == "answered", "a split ClientHello for an unlisted name is answered: "
          + result.stdout.strip())


def judges_every_shape_of_a_client_hello(env):
    # A handshake split over several records hides the name from a reader that takes the bytes
    # as one record; a first byte sent alone once kept the flow from being looked at at all.
    env.save(True, domains=["blocked.example"])
    for mode, what in (("segments:1", "its first byte in a segment of its own"),
                       ("segments:3", "its first three bytes in a segment of their own"),
                       ("records:40", "split into TLS records of 40 bytes"),
                       ("record-writes:100", "split into TLS records of 100 bytes, each written alone")):
        for address in (SERVER_V4, SERVER_V6):
            result, took = env.python_client(HELLO_SENDER, "blocked.example", address, mode)
            check(result.stdout.strip() == "reset" and took < 1.5,
                  "a ClientHello for a listed name to %s with %s is reset: %s (%.3f s)"
                  % (address, what, result.stdout.strip() or result.stderr.strip()[-200:], took))
        result, _ = env.python_client(HELLO_SENDER, "allowed.example", SERVER_V4, mode)
        check(result.stdout.strip() == "answered", "the same for an unlisted name is answered: "
              + (result.stdout.strip() or result.stderr.strip()[-200:]))


def blocks_names_listed_in_unicode(env):
    env.save(True, domains=["Bücher.example", "☃.example"])
    for name in ("xn--bcher-kva.example", "shop.xn--bcher-kva.example"):
        code, took = env.curl(name, SERVER_V4)
        check(code != 0 and took < 1.0, "a list entry in Unicode blocks its A-label name %s (exit %d)" % (name, code))
    check(env.curl("buecher.example", SERVER_V4)[0] == 0, "a name that only looks alike passes")
    check(env.request({"request": "status"})["running"], "an entry that is no valid name does not stop the filter")


def marks_of_other_software_neither_pass_nor_break_flows(env):
    # Another program's marks: a connection mark bit set on every flow, and socket marks that
    # fill whole words (as VPN clients set them) whose bits overlap any layout of two bits.
    env.save(True, domains=["blocked.example"])
    env.in_client("conntrack", "-F")  # only this test's flows count below
    env.in_client("iptables", "-t", "mangle", "-I", "OUTPUT", "1", "-j", "CONNMARK", "--set-xmark",
                  "0x20000/0x20000", check=True)
    env.in_client("iptables", "-t", "filter", "-A", "OUTPUT", "-p", "tcp", "--dport", "443", "-m", "mark",
                  "--mark", "0xaaaa0000/0xffff0000", check=True)
    try:
        for mark in ("0x55555555", "0xaaaaaaaa", "0xffffffff"):
            result, _ = env.python_client(HELLO_SENDER, "blocked.example", SERVER_V4, "segments:2000", mark)
            check(result.stdout.strip() == "reset", "a listed name from a socket marked %s is reset: %s"
                  % (mark, result.stdout.strip() or result.stderr.strip()[-200:]))
            result, _ = env.python_client(HELLO_SENDER, "allowed.example", SERVER_V4, "segments:2000", mark)
            check(result.stdout.strip() == "answered", "an unlisted name from a socket marked %s is answered: %s"
                  % (mark, result.stdout.strip() or result.stderr.strip()[-200:]))
        counted = env.in_client("iptables", "-t", "filter", "-L", "OUTPUT", "-v", "-x", "-n").stdout
        packets = [int(line.split()[0]) for line in counted.splitlines() if "mark match 0xaaaa0000" in line]
        check(packets and packets[0] > 0, "packets leave with the other program's mark bits intact (%s)" % packets)
        flows = env.in_client("conntrack", "-L", "-p", "tcp", "--dport", "443").stdout
        marks = [int(field[5:]) for line in flows.splitlines() for field in line.split() if field.startswith("mark=")]
        check(marks and all(m & 0x20000 for m in marks),
              "the other program's connection mark bit survives the decisions: %s" % sorted(set(marks)))
    finally:
        env.in_client("iptables", "-t", "mangle", "-D", "OUTPUT", "-j", "CONNMARK", "--set-xmark", "0x20000/0x20000")
        env.in_client("iptables", "-t", "filter", "-D", "OUTPUT", "-p", "tcp", "--dport", "443", "-m", "mark",
                      "--mark", "0xaaaa0000/0xffff0000")

# Sends COUNT datagrams at once, QUIC Initials to port 443 and queries to port 53 in turn, each
# from a socket of its own (a new flow), before reading any answer; prints one word per datagram.
UDP_BURST = r"""
import socket, sys, time
address, count = sys.argv[1], int(sys.argv[2])
kinds = [("quic", 443, b"\xc3\x00\x00\x00\x01\x08" + bytes(1194)), ("query", 53, b"\x12\x34 query")]
sockets = []
for i in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.connect((address, kinds[i % 2][1]))
    sockets.append(s)
for i, s in enumerate(sockets):
    s.send(kinds[i % 2][2])
deadline = time.monotonic() + 3
for i, s in enumerate(sockets):
    s.settimeout(max(0.01, deadline - time.monotonic()))
    try:
        print(kinds[i % 2][0], "echo" if s.recv(100) else "empty")
    except ConnectionRefusedError:
        print(kinds[i % 2][0], "refused")
    except socket.timeout:
        print(kinds[i % 2][0], "timeout")
"""


def judges_each_packet_of_a_burst_on_its_own(env):
    # Packets waiting together are read and answered together: each must keep its own verdict.
    env.save(True)
    result, _ = env.python_client(UDP_BURST, SERVER_V4, "400")
    answers = result.stdout.split("\n")[:-1]
    check(len(answers) == 400, "an answer per datagram: %s" % result.stderr)
    # The kernel rate-limits the refusals it sends, so a dropped handshake may just go unanswered.
    wrong = [line for line in answers if line not in ("quic refused", "quic timeout", "query echo")]
    check(not wrong, "every QUIC handshake dropped and every query answered; %d not: %s" % (len(wrong), wrong[:5]))


def drops_resolvers_quic_and_listed_addresses(env):
    env.save(True)
    code, took = env.curl("dns.google", SERVER_V4)
    check(code != 0 and took < 1.0, "a resolver name is dropped with an empty list (%.3f s)" % took)
    for address in (SERVER_V4, SERVER_V6):
        result, took = env.python_client(UDP_CLIENT, address, "443", "quic")
        check(result.stdout.strip() == "refused" and took < 1.0,
              "a QUIC handshake to UDP port 443 of %s is refused: %s" % (address, result.stdout.strip()))
        result, _ = env.python_client(UDP_CLIENT, address, "443", "wireguard")
        check(result.stdout.strip() == "echo", "a VPN handshake to UDP port 443 of %s passes: %s"
              % (address, result.stdout.strip()))
        result, _ = env.python_client(UDP_CLIENT, address, "53", "query")
        check(result.stdout.strip() == "echo", "UDP to port 53 of %s passes: %s" % (address, result.stdout.strip()))

    env.save(True, ips=[SERVER_V4, SERVER_V6])
    for address in (SERVER_V4, SERVER_V6):
        code, took = env.curl("allowed.example", address)
        check(code == 7 and took < 1.0, "a listed address %s is refused at the SYN (exit %d, %.3f s)"
              % (address, code, took))
        code, _ = env.curl("allowed.example", address)
        check(code == 7, "a retry to the listed address is refused again (exit %d)" % code)


def main():
    with Namespaces("blk") as env:
        env.start_service()
        blocks_listed_names_and_passes_others(env)
        blocks_a_server_name_in_the_second_segment(env)
        judges_every_shape_of_a_client_hello(env)
        blocks_names_listed_in_unicode(env)
        marks_of_other_software_neither_pass_nor_break_flows(env)
        drops_resolvers_quic_and_listed_addresses(env)
        judges_each_packet_of_a_burst_on_its_own(env)
        status = env.request({"request": "status"})
        counters = status["counters"]
        check(status["running"] and counters["dropped"] > 0 and counters["byRule"].get("blockedServerName", 0) > 0
              and counters["byRule"].get("address", 0) > 0 and counters["byRule"].get("quic", 0) > 0,
              "status counts the decisions by rule: %s" % counters)


if __name__ == "__main__":
    main()
