#!/usr/bin/env bash
# Runs a test binary inside a private session bus with an unlocked GNOME keyring (Secret Service).
set -euo pipefail
exec dbus-run-session -- bash -c '
    export HOME=$(mktemp -d); trap "rm -rf \"\$HOME\"" EXIT
    export XDG_DATA_HOME=$HOME/.local/share XDG_RUNTIME_DIR=$HOME/run; mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    eval "$(printf "pw" | gnome-keyring-daemon --unlock --components=secrets)"
    export HALVO_TEST_KEYRING=1
    "$@"' bash "$@"
