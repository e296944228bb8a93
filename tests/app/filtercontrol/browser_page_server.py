#!/usr/bin/env python3
"""Serves a page that fetches the state server's JSON cross-origin and posts the result back.

usage: browser_page_server.py STATE_PORT REPORT_FILE; prints "listening <port>" once bound."""
import http.server
import sys

STATE_PORT, REPORT = int(sys.argv[1]), sys.argv[2]

PAGE = """<!doctype html><html><body>waiting<script>
fetch('http://127.0.0.1:%d/state')
  .then(r => r.json())
  .then(j => 'RESULT active=' + j.active + ' domains=' + j.domains.join(','))
  .catch(e => 'ERROR ' + e)
  .then(text => { document.body.textContent = text;
                  return fetch('/report', {method: 'POST', body: document.body.textContent}); });
</script></body></html>""" % STATE_PORT


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = PAGE.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(REPORT, "wb") as f:
            f.write(data)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("listening", server.server_address[1], flush=True)
server.serve_forever()
