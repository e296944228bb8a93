"""Run inside the machine namespace: polls the state server and the filter service's control
socket until both carry the expected blocking state, and prints when each first did.

usage: road_watch.py STATE_PORT FILTER_SOCKET '{"active": true, "domains": [...]}' TIMEOUT
Prints one JSON line {"state": t, "filter": t} with wall-clock times (null when not seen in time).
"""

import json
import socket
import sys
import time

POLL_SECONDS = 0.005


def state_answer(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        return json.loads(data.split(b"\r\n\r\n", 1)[1])
    except (OSError, ValueError, IndexError):
        return None


def filter_status(path):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(1)
            s.connect(path)
            s.sendall(b'{"request":"status"}\n')
            data = b""
            while not data.endswith(b"\n") and (chunk := s.recv(65536)):
                data += chunk
        return json.loads(data)
    except (OSError, ValueError):
        return None


def filter_matches(status, expected):
    if not status or bool(status.get("running")) != expected["active"]:
        return False
    if not expected["active"]:
        return True
    vendor = ((status.get("configuration") or {}).get("providerConfiguration") or {}).get("vendorConfiguration") or {}
    return vendor.get("domains") == expected["domains"]


def main():
    port, path, expected, timeout = int(sys.argv[1]), sys.argv[2], json.loads(sys.argv[3]), float(sys.argv[4])
    seen = {"state": None, "filter": None}
    print("watching", flush=True)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and None in seen.values():
        if seen["state"] is None:
            answer = state_answer(port)
            if answer and answer.get("active") == expected["active"] and (
                    not expected["active"] or answer.get("domains") == expected["domains"]):
                seen["state"] = time.time()
        if seen["filter"] is None and filter_matches(filter_status(path), expected):
            seen["filter"] = time.time()
        time.sleep(POLL_SECONDS)
    print(json.dumps(seen), flush=True)


if __name__ == "__main__":
    main()
