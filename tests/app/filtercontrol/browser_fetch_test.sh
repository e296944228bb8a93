#!/usr/bin/env bash
# A real browser on a page from another local origin fetches the state (CORS) and reads the JSON.
# usage: browser_fetch_test.sh PROBE_BINARY
set -euo pipefail
probe=$1
source "$(dirname "$0")/script_lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "chromium is not installed (scripts/setup installs it)"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT


"$probe" 0 1 'a.example' 'b/c"d.example' > "$work/probe.out" 2>&1 &
pids+=($!)
state_port=$(wait_port "$work/probe.out")

python3 "$here/browser_page_server.py" "$state_port" "$work/report" > "$work/page.out" 2>&1 &
pids+=($!)
page_port=$(wait_port "$work/page.out")

"$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" "http://127.0.0.1:$page_port/" > "$work/browser.out" 2>&1 &
pids+=($!)

for _ in $(seq 600); do [ -s "$work/report" ] && break; sleep 0.1; done
[ -s "$work/report" ] || { echo "the page never reported"; tail -20 "$work/browser.out"; exit 1; }
report=$(cat "$work/report")
echo "page reported: $report"
expected='RESULT active=true domains=a.example,b/c"d.example'
[ "$report" = "$expected" ] || { echo "expected: $expected"; exit 1; }
