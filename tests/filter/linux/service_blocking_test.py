"""The service in a client namespace blocks listed names by their TLS server name, resolver
hosts, QUIC and listed addresses, and lets everything else pass (IPv4 and IPv6)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netns_harness import PYTHON_TLS_CLIENT, SERVER_V4, SERVER_V6, Namespaces, check

SPLIT_HELLO = r"""
import socket, ssl, sys, time
name, address, nodelay = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
# A real ClientHello for `name`, cut just before the server name so that it lands in the
# second write.
context = ssl.create_default_context(); context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = context.wrap_bio(incoming, outgoing, server_hostname=name)
try:
    tls.do_handshake()
except ssl.SSLWantReadError:
    pass
hello = outgoing.read()
cut = hello.index(name.encode()) - 4
s = socket.create_connection((address, 443), timeout=3)
if nodelay:
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
s.sendall(hello[:cut]); time.sleep(0.05); s.sendall(hello[cut:])
try:
    data = s.recv(100)
    print("answered" if data else "closed")
except ConnectionResetError:
    print("reset")
except socket.timeout:
    print("timeout")
"""

UDP_CLIENT = r"""
import socket, sys
address, port = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(2)
s.connect((address, port))
try:
    s.send(b"\x12\x34 not really a query")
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
        result, took = env.python_client(SPLIT_HELLO, "blocked.example", SERVER_V4, nodelay)
        check(result.stdout.strip() == "reset" and took < 1.5,
              "a ClientHello split before its server name (%s) is reset: %s (%.3f s)"
              % (how, result.stdout.strip() or result.stderr.strip(), took))
    result, _ = env.python_client(SPLIT_HELLO, "allowed.example", SERVER_V4, "1")
    check(result.stdout.strip() == "answered", "a split ClientHello for an unlisted name is answered: "
          + result.stdout.strip())


def drops_resolvers_quic_and_listed_addresses(env):
    env.save(True)
    code, took = env.curl("dns.google", SERVER_V4)
    check(code != 0 and took < 1.0, "a resolver name is dropped with an empty list (%.3f s)" % took)
    for address in (SERVER_V4, SERVER_V6):
        result, took = env.python_client(UDP_CLIENT, address, "443")
        check(result.stdout.strip() == "refused" and took < 1.0,
              "UDP to port 443 of %s is refused: %s" % (address, result.stdout.strip()))
        result, _ = env.python_client(UDP_CLIENT, address, "53")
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
        drops_resolvers_quic_and_listed_addresses(env)
        status = env.request({"request": "status"})
        counters = status["counters"]
        check(status["running"] and counters["dropped"] > 0 and counters["byRule"].get("blockedServerName", 0) > 0
              and counters["byRule"].get("address", 0) > 0 and counters["byRule"].get("quic", 0) > 0,
              "status counts the decisions by rule: %s" % counters)


if __name__ == "__main__":
    main()
