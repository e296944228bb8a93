#!/usr/bin/env python3
"""usage: https_server.py CERT KEY PORT [--keep-alive]

A TLS web server that answers 200 "hello" to GET for any host name, on every address of its
namespace (IPv4 and IPv6, one dual-stack socket). Prints "listening" once bound. With
--keep-alive it speaks HTTP/1.1 and keeps each connection open for the client's next request,
as a browser's server does."""

import http.server
import socket
import socketserver
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"hello\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def main():
    cert, key, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if "--keep-alive" in sys.argv[4:]:
        Handler.protocol_version = "HTTP/1.1"
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    httpd = Server(("::", port), Handler)
    # Handshakes run in the request threads, so a client that never finishes one blocks no other.
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True, do_handshake_on_connect=False)
    print("listening", flush=True)
    httpd.serve_forever()


if __name__ == "__main__":
    main()
