# Shared by the script tests of this folder; source it.

# Prints the port from the "listening PORT" line a background server writes to file $1.
wait_port() {
    for _ in $(seq 100); do
        if grep -q '^listening' "$1" 2>/dev/null; then awk '/^listening/ {print $2}' "$1"; return; fi
        sleep 0.1
    done
    echo "no listening line in $1" >&2; cat "$1" >&2; exit 1
}
