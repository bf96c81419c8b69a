"""A stand-in for an S3 store on 127.0.0.1, for the unit tests.

    python3 fake_s3_server.py PORT_FILE SECRET ACCESS

It verifies the signature of every GET from the request exactly as it
arrived (request line and headers), the way such a store does, with the
reference signer of s3_signer.py. It answers 200 with "<kind> <key>" (kind
v4-headers, v4-query, v2-headers, v2-query or unsigned, key decoded), or 403
with "bad <kind> <key>". Once listening it writes its port to PORT_FILE
(whole, by renaming) and serves until it is stopped.
"""

import os
import sys
import time
from http.server import BaseHTTPRequestHandler, HTTPServer
from urllib.parse import unquote, urlsplit

import s3_signer

PORT_FILE, SECRET, ACCESS = sys.argv[1], sys.argv[2], sys.argv[3]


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


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        parts = urlsplit(self.path)
        headers = {k.lower(): v for k, v in self.headers.items()}
        try:
            kind, ok = check(parts, headers)
        except Exception as e:
            kind, ok = "error " + repr(e), False
        body = ((kind if ok else "bad " + kind) + " " +
                unquote(parts.path)).encode()
        self.send_response(200 if ok else 403)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = HTTPServer(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
