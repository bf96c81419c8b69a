"""A CPIX key server on 127.0.0.1 for the tests, with the ways such a
server can go wrong.

    python3 cpix_key_server.py PORT_FILE LOG_FILE FOLDER [CERT KEY]

With CERT and KEY (PEM files) it speaks HTTPS, else plain HTTP. Once
listening it writes its port to PORT_FILE (whole, by renaming) and serves,
one thread per connection, until it is stopped. Every GET is appended to
LOG_FILE as its request target (path and query as sent), one line each,
before it is answered:

    /docs/NAME     200 with the file FOLDER/NAME (application/xml); 404
                   when NAME is not a plain file name there
    /same/NAME     302 to /docs/NAME on this server
    /other/NAME    302 to /docs/NAME on "localhost" at this port: another
                   host name for the same socket
    /loop/NAME     302 to itself
    /broken/NAME   302 to a location that is no valid URL (a bad escape)
    /big           200 with a body of 5 MiB and its Content-Length
    /big-stream    200 with a body of 5 MiB and no length (closed at its end)
    /stall         the request is read and never answered
    /status/N      status N with a short text body
"""

import os
import sys
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import urlsplit

from loopback_http import serve

PORT_FILE, LOG_FILE, FOLDER = sys.argv[1], sys.argv[2], sys.argv[3]
CERT = sys.argv[4] if len(sys.argv) > 5 else None
KEY = sys.argv[5] if len(sys.argv) > 5 else None
BIG = 5 * 1024 * 1024


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def redirect(self, location):
        self.answer(302, b"moved\n", [("Location", location)])

    def do_GET(self):
        with open(LOG_FILE, "a") as log:
            log.write(self.path + "\n")
        path = urlsplit(self.path).path
        port = self.server.server_address[1]
        scheme = "https" if CERT else "http"
        if path.startswith("/docs/"):
            self.document(path[len("/docs/"):])
        elif path.startswith("/same/"):
            self.redirect("/docs/" + path[len("/same/"):])
        elif path.startswith("/other/"):
            self.redirect("%s://localhost:%d/docs/%s" %
                          (scheme, port, path[len("/other/"):]))
        elif path.startswith("/loop/"):
            self.redirect(path)
        elif path.startswith("/broken/"):
            self.redirect("/docs/%zz" + path[len("/broken/"):])
        elif path == "/big":
            self.answer(200, b"<" * BIG, [("Content-Type", "application/xml")])
        elif path == "/big-stream":
            self.send_response(200)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                for _ in range(BIG // 65536):
                    self.wfile.write(b"<" * 65536)
            except OSError:
                pass
        elif path == "/stall":
            time.sleep(60)
            self.close_connection = True
        elif path.startswith("/status/"):
            self.answer(int(path[len("/status/"):]), b"no keys here\n")
        else:
            self.answer(404, b"unknown\n")

    def document(self, name):
        file = os.path.join(FOLDER, name)
        if "/" in name or not os.path.isfile(file):
            self.answer(404, b"no such document\n")
            return
        with open(file, "rb") as f:
            self.answer(200, f.read(), [("Content-Type", "application/xml")])


serve(Handler, PORT_FILE, CERT, KEY)
