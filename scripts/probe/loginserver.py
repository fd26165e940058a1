#!/usr/bin/python3
"""A loopback stand-in for the share servers and their login pages, for the pair sweep: every GET
gets a small login form; a POST asking for a login page gets that page's address, any other POST a
plain reply; each request is logged (one JSON line) so a sweep
can count what was sent.

  scripts/probe/loginserver.py 8765 /tmp/sweep/requests.jsonl
"""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FORM = b"""<html><head><title>Sign in</title></head><body><h1>Sign in</h1>
<form method="post" action="/login"><input name="user" value=""><input name="password" type="password">
<input type="submit" value="Sign in"></form><a href="/help">Help</a></body></html>"""


class Handler(BaseHTTPRequestHandler):
    def _log(self, body=b""):
        with open(self.server.log_path, "a") as f:
            f.write(json.dumps({"t": time.time(), "method": self.command, "path": self.path,
                                "bytes": len(body)}) + "\n")

    def _send(self, body, ctype="text/html"):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self._log()
        self._send(FORM)

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        self._log(body)
        if "getlogin/" in self.path:
            # The share server answers a login request with the address of the network's login page.
            port = self.server.server_address[1]
            self._send(f"http://127.0.0.1:{port}/login/page".encode(), "text/plain")
        else:
            self._send(b'{"ret":0,"msg":"ok"}', "application/json")

    def log_message(self, *args):
        pass


def main():
    srv = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    srv.log_path = sys.argv[2]
    srv.serve_forever()


if __name__ == "__main__":
    main()
