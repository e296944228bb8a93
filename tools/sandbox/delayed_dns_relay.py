#!/usr/bin/env python3
"""usage: delayed_dns_relay.py --upstream HOST:PORT --delay-ms N ADDRESS…

Answers DNS over UDP on port 53 of each ADDRESS by passing every query to the upstream server
N milliseconds after it arrived, so a resolver sees slow answers while queries still overlap.
Prints "listening" once bound."""

import argparse
import socket
import sys
import threading

UPSTREAM_TIMEOUT = 5.0


def relay(listener, query, client, upstream, family):
    with socket.socket(family, socket.SOCK_DGRAM) as out:
        out.settimeout(UPSTREAM_TIMEOUT)
        out.sendto(query, upstream)
        try:
            answer = out.recv(65535)
        except socket.timeout:
            print("no answer from the upstream server", file=sys.stderr, flush=True)
            return
    listener.sendto(answer, client)


def serve(listener, upstream, family, delay):
    while True:
        query, client = listener.recvfrom(65535)
        timer = threading.Timer(delay, relay, (listener, query, client, upstream, family))
        timer.daemon = True
        timer.start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--delay-ms", type=float, required=True)
    parser.add_argument("addresses", nargs="+")
    args = parser.parse_args()
    host, _, port = args.upstream.rpartition(":")
    upstream_family = socket.AF_INET6 if ":" in host else socket.AF_INET
    upstream = (host.strip("[]"), int(port))
    threads = []
    for address in args.addresses:
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        listener = socket.socket(family, socket.SOCK_DGRAM)
        listener.bind((address, 53))
        threads.append(threading.Thread(target=serve, daemon=True,
                                         args=(listener, upstream, upstream_family, args.delay_ms / 1000)))
    for thread in threads:
        thread.start()
    print("listening", flush=True)
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
