#!/usr/bin/env python3
"""Captures the first TLS record real clients send (openssl s_client, curl, python ssl, and
LARGE_HELLO_CLIENT, an OpenSSL client with a big extension ahead of its server name) to a
listener on 127.0.0.1, and writes each to OUTDIR/<label>.bin with OUTDIR/manifest.tsv listing
label, server name and file. Nothing leaves loopback: the clients are pointed at our port.

usage: capture_client_hellos.py OUTDIR LARGE_HELLO_CLIENT"""
import os
import socket
import ssl
import subprocess
import sys
import threading

RECORD_LIMIT = 5 + 16384 + 2048


def read_first_record(conn):
    data = b""
    conn.settimeout(10)
    while True:
        if len(data) >= 5 and len(data) >= 5 + int.from_bytes(data[3:5], "big"):
            return data[: 5 + int.from_bytes(data[3:5], "big")]
        if len(data) >= RECORD_LIMIT:
            raise RuntimeError("first record is larger than any ClientHello")
        chunk = conn.recv(65536)
        if not chunk:
            raise RuntimeError(f"client closed after {len(data)} bytes")
        data += chunk


def python_client(name, port):
    context = ssl.create_default_context()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname=name):
                pass
    except (OSError, ssl.SSLError):
        pass  # the listener closes before answering


def capture(label, name, client):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(20)
        port = listener.getsockname()[1]
        process = thread = None
        if callable(client):
            thread = threading.Thread(target=client, args=(name, port))
            thread.start()
        else:
            argv = [arg.format(name=name, port=port) for arg in client]
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            conn, _ = listener.accept()
            with conn:
                record = read_first_record(conn)
        finally:
            if process:
                process.kill()
                process.wait()
            if thread:
                thread.join()
    if record[0] != 22 or record[5] != 1:
        raise RuntimeError(f"{label}: first record is not a ClientHello")
    return record


# Empty extensions of unassigned types, which OpenSSL writes before its own (s_client takes
# at most 100).
MANY_EMPTY_EXTENSIONS = ",".join(str(t) for t in range(1000, 1100))

CLIENTS = [
    ("openssl-tls13", "www.example.org",
     ["openssl", "s_client", "-connect", "127.0.0.1:{port}", "-servername", "{name}"]),
    ("openssl-tls12", "Blocked.Example.COM",
     ["openssl", "s_client", "-tls1_2", "-connect", "127.0.0.1:{port}", "-servername", "{name}"]),
    ("curl", "news.example.net",
     ["curl", "-s", "--max-time", "10", "--resolve", "{name}:{port}:127.0.0.1",
      "https://{name}:{port}/"]),
    ("python-ssl", "python.example.org", python_client),
    ("openssl-many-extensions", "many.example.org",
     ["openssl", "s_client", "-connect", "127.0.0.1:{port}", "-servername", "{name}",
      "-serverinfo", MANY_EMPTY_EXTENSIONS]),
]


def large_hello_client(path):
    # 1700 bytes ahead of the server name: a hello of about 2 kB, over two TCP segments.
    return ("openssl-large", "big.blocked.example.com", [path, "{port}", "{name}", "1700"])


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: capture_client_hellos.py OUTDIR LARGE_HELLO_CLIENT")
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    lines = []
    for label, name, client in CLIENTS + [large_hello_client(sys.argv[2])]:
        record = capture(label, name, client)
        path = os.path.join(outdir, label + ".bin")
        with open(path, "wb") as f:
            f.write(record)
        lines.append(f"{label}\t{name}\t{path}\n")
        print(f"{label}: {len(record)} bytes naming {name}")
    with open(os.path.join(outdir, "manifest.tsv"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
