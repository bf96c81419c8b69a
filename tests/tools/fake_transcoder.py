#!/usr/bin/env python3
"""A stand-in for a remote transcoder, on 127.0.0.1 at a free port.

Usage: fake_transcoder.py PORT_FILE REPLY_FILE RECORD_DIR [CERT KEY]

Once listening it writes its port to PORT_FILE (whole, by renaming) and
serves POSTs whose body comes in chunks (Transfer-Encoding: chunked). For
every POST it reads the whole body, saves it as RECORD_DIR/body.mp4 and
writes RECORD_DIR/request.json: {"path": the raw request path, "segments":
the path's segments percent-decoded, "query": [[name, value], ...] decoded,
"chunked": whether the body came chunked}. Then it answers by the path's
first segment:

    /ok/...        200 with REPLY_FILE (Content-Length)
    /status500/... 500 with 100000 bytes of text, more than one read batch
    /truncate/...  200 announcing REPLY_FILE's length, half of it, close
    /cut/...       200 without a length (ends at close), half of it, close

With CERT and KEY it speaks https.
"""

import json
import os
import sys
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qsl, unquote, urlsplit

from loopback_http import serve

PORT_FILE, REPLY_FILE, RECORD_DIR = sys.argv[1], sys.argv[2], sys.argv[3]
CERT = sys.argv[4] if len(sys.argv) > 5 else None
KEY = sys.argv[5] if len(sys.argv) > 5 else None


def read_chunked(rfile):
    body = bytearray()
    while True:
        size_line = rfile.readline(1024)
        if not size_line:
            raise EOFError("body ended inside a chunk header")
        size = int(size_line.split(b";")[0].strip(), 16)
        if size == 0:
            # Trailer lines up to the blank line.
            while rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                pass
            return bytes(body)
        body += rfile.read(size)
        rfile.readline(1024)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_POST(self):
        chunked = self.headers.get("Transfer-Encoding", "").lower() == "chunked"
        if chunked:
            body = read_chunked(self.rfile)
        else:
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        parts = urlsplit(self.path)
        record = {
            "path": parts.path,
            "segments": [unquote(s) for s in parts.path.split("/")[1:]],
            "query": parse_qsl(parts.query, keep_blank_values=True),
            "chunked": chunked,
        }
        with open(os.path.join(RECORD_DIR, "body.mp4"), "wb") as f:
            f.write(body)
        temporary = os.path.join(RECORD_DIR, "request.json.tmp")
        with open(temporary, "w") as f:
            json.dump(record, f)
        os.rename(temporary, os.path.join(RECORD_DIR, "request.json"))

        mode = record["segments"][0] if record["segments"] else ""
        with open(REPLY_FILE, "rb") as f:
            reply = f.read()
        if mode == "ok":
            self.answer(200, reply, len(reply))
        elif mode == "status500":
            self.answer(500, b"x" * 100000, 100000)
        elif mode == "truncate":
            self.answer(200, reply[: len(reply) // 2], len(reply))
            self.close_connection = True
        elif mode == "cut":
            self.answer(200, reply[: len(reply) // 2], None)
            self.close_connection = True
        else:
            self.answer(404, b"no such mode\n", 13)

    def answer(self, status, data, length):
        self.send_response(status)
        self.send_header("Content-Type", "video/mp4")
        if length is None:
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()


serve(Handler, PORT_FILE, CERT, KEY)
