#!/usr/bin/env bash
# The state server is reachable on loopback but not from another host: it runs in one network
# namespace, a second namespace plays the other machine across a veth link.
# usage: loopback_only_test.sh PROBE_BINARY   (root; label privileged)
set -euo pipefail
probe=$1
source "$(dirname "$0")/script_lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 1; }

server_ns=hsrv$$
peer_ns=hpeer$$
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns del "$server_ns" 2>/dev/null || true
    ip netns del "$peer_ns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$server_ns"
ip netns add "$peer_ns"
ip link add "hs$$" type veth peer name "hp$$"
ip link set "hs$$" netns "$server_ns"
ip link set "hp$$" netns "$peer_ns"
ip -n "$server_ns" addr add 10.213.0.1/30 dev "hs$$"
ip -n "$peer_ns" addr add 10.213.0.2/30 dev "hp$$"
ip -n "$server_ns" link set lo up
ip -n "$server_ns" link set "hs$$" up
ip -n "$peer_ns" link set "hp$$" up


ip netns exec "$server_ns" "$probe" 0 1 x.example > "$work/probe.out" 2>&1 &
pids+=($!)
port=$(wait_port "$work/probe.out")

# Control: a server on all addresses of the same namespace is reachable from the peer, so a
# refusal below is the state server's binding and not a broken link.
ip netns exec "$server_ns" python3 -c '
import http.server, sys
s = http.server.HTTPServer(("0.0.0.0", 0), http.server.SimpleHTTPRequestHandler)
print("listening", s.server_address[1], flush=True)
s.serve_forever()' > "$work/control.out" 2>&1 &
pids+=($!)
control_port=$(wait_port "$work/control.out")
ip netns exec "$peer_ns" curl -sS -o /dev/null --max-time 5 "http://10.213.0.1:$control_port/"
echo "control server reachable from the peer"

body=$(ip netns exec "$server_ns" curl -sS --max-time 5 "http://127.0.0.1:$port/")
[ "$body" = '{"active":true,"domains":["x.example"]}' ] || { echo "loopback answer: $body"; exit 1; }
echo "loopback answered: $body"

rc=0
out=$(ip netns exec "$peer_ns" curl -sS --max-time 5 "http://10.213.0.1:$port/" 2>&1) || rc=$?
echo "peer: curl exit $rc: $out"
# 7: the connection itself failed (refused), as opposed to a timeout (28) or an answer (0).
[ "$rc" -eq 7 ] || { echo "expected the connection to be refused"; exit 1; }
