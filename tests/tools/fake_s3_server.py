"""A stand-in for an S3 store on 127.0.0.1, for the unit tests.

    python3 fake_s3_server.py PORT_FILE SECRET ACCESS [FOLDER [LOG_FILE]]

It verifies the signature of every GET from the request exactly as it
arrived (request line and headers), the way such a store does, with the
reference signer of s3_signer.py. It answers 200 with "<kind> <key>" (kind
v4-headers, v4-query, v2-headers, v2-query or unsigned, key decoded), or 403
with "bad <kind> <key>". Once listening it writes its port to PORT_FILE
(whole, by renaming) and serves until it is stopped.

With a FOLDER it is a private bucket whose objects are the files below that
folder (the key decoded, without its leading '/'): a GET with a valid
signature gets the file (200), or the bytes of a single "Range: bytes=a-b"
or "bytes=a-" (206 with Content-Range; 416 when it starts past the end);
an unsigned GET or a bad signature gets 403, a key that names no file below
the folder 404. With a LOG_FILE too, every GET is appended to it as one
line of tab-separated fields, written whole before the answer is sent:
status, kind, request target as sent (path and query), Range header ("-"
when absent), then every Authorization and x-amz-* header as name=value,
and every other header by name only.
"""

import os
import re
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

import s3_signer

PORT_FILE, SECRET, ACCESS = sys.argv[1], sys.argv[2], sys.argv[3]
FOLDER = os.path.realpath(sys.argv[4]) if len(sys.argv) > 4 else None
LOG_FILE = sys.argv[5] if len(sys.argv) > 5 else None


def check(parts, headers):
    """The kind of signature the request carries and whether it holds."""
    pairs = s3_signer.query_pairs(parts.query)
    query = dict(pairs)
    auth = headers.get("authorization", "")
    if auth.startswith("AWS4-HMAC-SHA256 "):
        fields = dict(x.split("=", 1) for x in auth[17:].split(","))
        access, scope = fields["Credential"].split("/", 1)
        return "v4-headers", (
            access == ACCESS and
            headers["x-amz-content-sha256"] == s3_signer.EMPTY_SHA256 and
            fields["Signature"] == s3_signer.v4_signature(
                SECRET, parts.path, pairs, headers, fields["SignedHeaders"],
                s3_signer.EMPTY_SHA256, headers["x-amz-date"], scope))
    if "X-Amz-Signature" in query:
        access, scope = query["X-Amz-Credential"].split("/", 1)
        rest = [(n, v) for n, v in pairs if n != "X-Amz-Signature"]
        return "v4-query", (
            access == ACCESS and query["X-Amz-Expires"] == "900" and
            query["X-Amz-Signature"] == s3_signer.v4_signature(
                SECRET, parts.path, rest, headers,
                query["X-Amz-SignedHeaders"], "UNSIGNED-PAYLOAD",
                query["X-Amz-Date"], scope))
    if auth.startswith("AWS "):
        access, signature = auth[4:].split(":", 1)
        return "v2-headers", (
            access == ACCESS and
            signature == s3_signer.v2_signature(
                SECRET, parts.path, headers["host"],
                "\nx-amz-date:" + headers["x-amz-date"]))
    if "Signature" in query:
        return "v2-query", (
            query["AWSAccessKeyId"] == ACCESS and
            int(query["Expires"]) > time.time() and
            query["Signature"] == s3_signer.v2_signature(
                SECRET, parts.path, headers["host"], query["Expires"]))
    return "unsigned", True


def object_file(raw_path):
    """The file below FOLDER that the key names, or None."""
    key = unquote(raw_path, errors="surrogateescape").lstrip("/")
    path = os.path.realpath(os.path.join(FOLDER, key))
    if not path.startswith(FOLDER + os.sep) or not os.path.isfile(path):
        return None
    return path


def byte_range(value, total):
    """(first, last) of a single "bytes=a-b" or "bytes=a-", None for any
    other form (the whole object is sent), or "unsatisfiable"."""
    match = re.fullmatch(r"bytes=(\d+)-(\d*)", value or "")
    if match is None:
        return None
    first = int(match.group(1))
    last = int(match.group(2)) if match.group(2) else total - 1
    if first >= total:
        return "unsatisfiable"
    return first, min(last, total - 1)


def log_request(status, kind, target, headers):
    if LOG_FILE is None:
        return
    fields = [str(status), kind, target, headers.get("range", "-")]
    for name, value in headers.items():
        if name == "authorization" or name.startswith("x-amz-"):
            fields.append(name + "=" + value)
        else:
            fields.append(name)
    line = "\t".join(f.replace("\t", " ").replace("\n", " ") for f in fields)
    with open(LOG_FILE, "a", encoding="utf-8", errors="surrogateescape") as out:
        out.write(line + "\n")


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = urlsplit(self.path)
        headers = {k.lower(): v for k, v in self.headers.items()}
        try:
            kind, ok = check(parts, headers)
        except Exception as e:
            kind, ok = "error " + repr(e), False
        if FOLDER is None:
            body = ((kind if ok else "bad " + kind) + " " +
                    unquote(parts.path)).encode()
            self.answer(200 if ok else 403, body)
            return
        self.serve_object(parts, headers, kind, ok and kind != "unsigned")

    def serve_object(self, parts, headers, kind, ok):
        path = object_file(parts.path) if ok else None
        if not ok:
            status, body, extra = 403, b"AccessDenied", []
        elif path is None:
            status, body, extra = 404, b"NoSuchKey", []
        else:
            with open(path, "rb") as data:
                content = data.read()
            wanted = byte_range(headers.get("range"), len(content))
            extra = [("Content-Type", "application/octet-stream"),
                     ("Accept-Ranges", "bytes")]
            if wanted == "unsatisfiable":
                status, body = 416, b""
                extra.append(("Content-Range", "bytes */%d" % len(content)))
            elif wanted is None:
                status, body = 200, content
            else:
                first, last = wanted
                status, body = 206, content[first:last + 1]
                extra.append(("Content-Range", "bytes %d-%d/%d" %
                              (first, last, len(content))))
        log_request(status, kind, self.path, headers)
        self.answer(status, body, extra)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
