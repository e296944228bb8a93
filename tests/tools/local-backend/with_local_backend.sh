#!/usr/bin/env bash
# Runs a command against a fresh halvo-local-backend, for tests in any language:
#
#   with_local_backend.sh [stand-in options…] -- command [args…]
#
# Starts the stand-in on a free port in a temporary data directory, exports
#   HALVO_TEST_BACKEND_URL  HALVO_TEST_ANON_KEY  HALVO_TEST_SERVICE_KEY
#   HALVO_TEST_DEMO_EMAIL   HALVO_TEST_DEMO_PASSWORD
# runs the command, then stops the stand-in (and its PostgreSQL) and removes the directory,
# also when the command fails. Exits with the command's status, or 1 if the stand-in did
# not stop cleanly (a crash or a sanitizer report at its exit).
set -uo pipefail

backend_args=()
while (($#)) && [ "$1" != "--" ]; do
    backend_args+=("$1")
    shift
done
if [ "${1:-}" != "--" ] || [ $# -lt 2 ]; then
    echo "usage: $0 [stand-in options…] -- command [args…]" >&2
    exit 2
fi
shift

binary=${HALVO_LOCAL_BACKEND:-${HALVO_BINARY_DIR:-$(dirname "$0")/../../../build/dev}/tools/local-backend/halvo-local-backend}
dir=$(mktemp -d "${TMPDIR:-/tmp}/halvo-standin-$$-XXXXXX") || exit 1
chmod 711 "$dir"   # PostgreSQL may run as another account (when root)

"$binary" --port 0 --data-dir "$dir/data" --stop-with-parent "${backend_args[@]}" >"$dir/ready" 2>"$dir/stderr" &
pid=$!

stop_backend() {
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    local status=$?
    if [ "$status" -ne 0 ]; then
        echo "with_local_backend: the stand-in ended with status $status:" >&2
        cat "$dir/stderr" >&2
    fi
    rm -rf "$dir"
    return "$status"
}

for _ in $(seq 1200); do
    [ -s "$dir/ready" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "with_local_backend: the stand-in did not start:" >&2
        cat "$dir/stderr" >&2
        rm -rf "$dir"
        exit 1
    fi
    sleep 0.1
done
if [ ! -s "$dir/ready" ]; then
    echo "with_local_backend: the stand-in was not ready within 120 s" >&2
    stop_backend
    exit 1
fi

eval "$(python3 - "$dir/ready" <<'PY'
import json, shlex, sys
ready = json.loads(open(sys.argv[1]).readline())
for var, key in [("URL", "url"), ("ANON_KEY", "anonKey"), ("SERVICE_KEY", "serviceKey"),
                 ("DEMO_EMAIL", "demoEmail"), ("DEMO_PASSWORD", "demoPassword")]:
    name = "HALVO_TEST_BACKEND_URL" if var == "URL" else "HALVO_TEST_" + var
    print(f"export {name}={shlex.quote(ready[key])}")
PY
)"

trap 'stop_backend; exit 130' INT TERM
"$@"
status=$?
trap - INT TERM
stop_backend || status=1
exit "$status"
