"""S3 request signatures, version 2 and version 4, for GET requests.

Written from the published algorithms with Python's standard library only,
so that the tests have a reference that shares nothing with the signer they
check. It sees only what a server sees: the path and query as sent, which it
decodes and encodes again by the S3 rules, and the header values.

As a program it signs a list of URLs the way the unit tests need:

    python3 s3_signer.py CASES SECRET REGION NOW

CASES holds one "<form>\\t<url>" line per URL, form v4-headers, v4-query,
v2-headers or v2-query; NOW is the signing time in seconds since 1970 for
the header forms (the query forms carry theirs). It prints one signature a
line.
"""

import base64
import hashlib
import hmac
import sys
import time
from urllib.parse import parse_qsl, quote, unquote, urlsplit

# The SHA-256 of an empty payload, as sent in x-amz-content-sha256.
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()

# The header names a version 4 header-form request signs.
V4_SIGNED_HEADERS = "host;x-amz-content-sha256;x-amz-date"


def _bytes(text):
    # Keys and queries may hold bytes that are not UTF-8; keep them as sent.
    return text.encode("utf-8", "surrogateescape")


def _encode(text, safe):
    return quote(text, safe=safe, encoding="utf-8", errors="surrogateescape")


def _hmac_sha256(key, text):
    return hmac.new(key, _bytes(text), hashlib.sha256).digest()


def query_pairs(query):
    """The decoded (name, value) pairs of a query text, in order."""
    return parse_qsl(query, keep_blank_values=True, errors="surrogateescape")


def v4_scope(longdate, region):
    """The credential scope of a version 4 signature made at `longdate`."""
    return "%s/%s/s3/aws4_request" % (longdate[:8], region)


def v4_signature(secret, raw_path, pairs, headers, signed_headers, payload,
                 longdate, scope):
    """The hex signature of a version 4 GET.

    raw_path is the path as sent; pairs are the decoded query pairs that are
    signed; headers maps lower-case header names to values and must hold
    every name of signed_headers (names joined by ';'); payload is the
    payload hash or "UNSIGNED-PAYLOAD".
    """
    path = _encode(unquote(raw_path, errors="surrogateescape"), "/~") or "/"
    query = "&".join(name + "=" + value for name, value in
                     sorted((_encode(n, "~"), _encode(v, "~")) for n, v in pairs))
    canonical_headers = "".join(name + ":" + headers[name].strip() + "\n"
                                for name in signed_headers.split(";"))
    canonical = "\n".join(["GET", path, query, canonical_headers,
                           signed_headers, payload])
    date, region, service, terminator = scope.split("/")
    key = _hmac_sha256(_bytes("AWS4" + secret), date)
    for part in (region, service, terminator):
        key = _hmac_sha256(key, part)
    string_to_sign = "\n".join(["AWS4-HMAC-SHA256", longdate, scope,
                                hashlib.sha256(_bytes(canonical)).hexdigest()])
    return hmac.new(key, _bytes(string_to_sign), hashlib.sha256).hexdigest()


def v2_signature(secret, raw_path, host, stamp):
    """The base64 signature of a version 2 GET of a virtual-hosted bucket.

    host is the Host value (bucket first); stamp is the Expires value of the
    query form, or "\\nx-amz-date:" + the date of the header form.
    """
    bucket = host.split(".")[0]
    string_to_sign = "GET\n\n\n%s\n/%s%s" % (stamp, bucket, raw_path or "/")
    digest = hmac.new(_bytes(secret), _bytes(string_to_sign), hashlib.sha1)
    return base64.b64encode(digest.digest()).decode()


def sign(form, url, secret, region, now):
    """The signature that the URL sent in `form` must carry."""
    parts = urlsplit(url)
    pairs = query_pairs(parts.query)
    longdate = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(now))
    if form == "v4-headers":
        headers = {"host": parts.netloc, "x-amz-content-sha256": EMPTY_SHA256,
                   "x-amz-date": longdate}
        return v4_signature(secret, parts.path, pairs, headers,
                            V4_SIGNED_HEADERS, EMPTY_SHA256, longdate,
                            v4_scope(longdate, region))
    if form == "v4-query":
        sent = dict(pairs)["X-Amz-Date"]
        rest = [(n, v) for n, v in pairs if n != "X-Amz-Signature"]
        return v4_signature(secret, parts.path, rest, {"host": parts.netloc},
                            "host", "UNSIGNED-PAYLOAD", sent,
                            v4_scope(sent, region))
    if form == "v2-headers":
        return v2_signature(secret, parts.path, parts.netloc,
                            "\nx-amz-date:" + longdate)
    if form == "v2-query":
        return v2_signature(secret, parts.path, parts.netloc,
                            dict(pairs)["Expires"])
    raise ValueError("unknown form " + form)


def main(argv):
    cases, secret, region, now = argv[1], argv[2], argv[3], int(argv[4])
    with open(cases, encoding="utf-8", errors="surrogateescape") as lines:
        for line in lines:
            form, url = line.rstrip("\n").split("\t")
            print(sign(form, url, secret, region, now))


if __name__ == "__main__":
    main(sys.argv)
