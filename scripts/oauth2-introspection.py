#!/usr/bin/env python3
"""A loopback OAuth 2.0 token introspection endpoint (RFC 7662) for the private dovecot of the tests.

    oauth2-introspection.py PORTFILE USER:TOKEN...

Listens on 127.0.0.1 at a free port, which it writes to PORTFILE once it listens. A POST with the
form field "token" gets {"active": true, "username": USER} for a known token and {"active": false}
for any other. Runs until it is ended.
"""
import json
import os
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

users_by_token = {}
for pair in sys.argv[2:]:
    user, token = pair.split(":", 1)
    users_by_token[token] = user


class Introspection(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        form = urllib.parse.parse_qs(self.rfile.read(length).decode("utf-8", "replace"))
        token = form.get("token", [""])[0]
        user = users_by_token.get(token)
        answer = {"active": True, "username": user} if user else {"active": False}
        body = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


server = HTTPServer(("127.0.0.1", 0), Introspection)
with open(sys.argv[1] + ".tmp", "w") as port_file:
    port_file.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
