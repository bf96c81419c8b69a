#ifndef QUILLON_CORE_MP4_S3_SIGN_H
#define QUILLON_CORE_MP4_S3_SIGN_H

// Signing GET requests for objects in Amazon S3 and S3-compatible stores:
// signature version 2 (HMAC-SHA1) and version 4 (AWS4-HMAC-SHA256), each as
// query-string authentication (a pre-signed URL) or as headers to send.
//
// The canonical forms follow the published algorithms: version 4 encodes
// the key and the query with the S3 rules (every byte but A-Z a-z 0-9 - . _
// ~ as %XX with upper-case digits, '/' kept in the key) and sorts the query
// by the encoded names; version 2 signs the key as the request line carries
// it (url_t::to_string) followed by the sub-resources. Nothing is stored;
// the caller's URL is changed in place by the query forms, and its argument
// order by both version 4 forms.

#include "core/mp4_uri.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trov {

/// Request headers as ordered (name, value) pairs.
using s3_headers_t = std::vector<std::pair<std::string, std::string>>;

/// Seconds that a pre-signed URL stays valid.
constexpr uint32_t s3_presign_expiry = 900;

/// The SHA-256 of no bytes in lower-case hexadecimal: the payload digest of
/// a GET.
inline constexpr char const s3_empty_payload_sha256[] =
  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// ---------------------------------------------------------------------------
// Signing a URL
// ---------------------------------------------------------------------------

/// Version 2, query form: appends ("AWSAccessKeyId", access key),
/// ("Expires", now + 900) and ("Signature", base64 signature) to the URL's
/// arguments. A URL that already holds AWSAccessKeyId fails the check.
void add_s3_v2_signature(url_t& url, std::string const& secret_key,
                         std::string const& access_key, uint64_t now);

/// Version 2, header form: ("Authorization", "AWS <access>:<signature>")
/// and ("x-amz-date", YYYYMMDDTHHMMSSZ). The URL is not changed.
s3_headers_t get_s3_v2_headers(url_t const& url, std::string const& secret_key,
                               std::string const& access_key, uint64_t now);

/// Version 4. Sorts the URL's arguments in place (by encoded name, then
/// encoded value). In query form appends the X-Amz-* arguments, the
/// signature last, and returns an empty list; in header form returns
/// ("Authorization", ...), ("x-amz-content-sha256", empty-payload digest)
/// and ("x-amz-date", YYYYMMDDTHHMMSSZ). A URL that already holds
/// X-Amz-Signature fails the check.
s3_headers_t make_s3_v4_signature(bool query_form, url_t& url,
                                  std::string const& secret_key,
                                  std::string const& access_key,
                                  std::string const& region, uint64_t now);

/// make_s3_v4_signature in query form.
void add_s3_v4_signature(url_t& url, std::string const& secret_key,
                         std::string const& access_key,
                         std::string const& region, uint64_t now);

/// make_s3_v4_signature in header form.
s3_headers_t get_s3_v4_headers(url_t& url, std::string const& secret_key,
                               std::string const& access_key,
                               std::string const& region, uint64_t now);

// ---------------------------------------------------------------------------
// Times
// ---------------------------------------------------------------------------

/// The UTC calendar time of `now` (seconds since 1970); a time the C library
/// cannot break down fails the check "nowp != nullptr".
std::tm get_tm(uint64_t now);

/// "%Y%m%d" (8 characters for years 1000-9999).
std::string get_date(std::tm const& tm);

/// "%Y%m%dT%H%M%SZ" (16 characters for years 1000-9999).
std::string get_longdate(std::tm const& tm);

// ---------------------------------------------------------------------------
// The building blocks of the signatures
// ---------------------------------------------------------------------------

/// `text` encoded with the S3 rules: bytes A-Z, a-z, 0-9, '-', '.', '_' and
/// '~' stay, '/' stays when `keep_slash` is set, every other byte becomes
/// '%' and two upper-case hexadecimal digits.
std::string s3_uri_encode(std::string_view text, bool keep_slash);

/// The path as the request line carries it: the path part of
/// url_t::to_string, "/" when the URL has no path.
std::string s3_request_path(url_t const& url);

/// Version 2 canonical resource: "/" + bucket (the authority up to its first
/// '.') + the request path, then the S3 sub-resources among the arguments
/// (acl, versionId, response-content-type, ...), sorted by name, as
/// "?name" or "?name=value" joined by '&' (values decoded).
std::string s3_v2_canonical_resource(url_t const& url);

/// Base64 of the HMAC-SHA1 of `string_to_sign` keyed with the secret key
/// (28 characters).
std::string s3_v2_sign(std::string const& secret_key,
                       std::string const& string_to_sign);

/// The version 2 signature of a GET of `url`: with `amz_date` the header
/// form ("GET\n\n\n\nx-amz-date:<date>\n<resource>"), without it the query
/// form ("GET\n\n\n<expires>\n<resource>").
std::string s3_v2_signature(url_t const& url,
                            std::optional<std::string> const& amz_date,
                            uint64_t expires, std::string const& secret_key);

/// Sorts the arguments in place by their S3-encoded name, then value (the
/// order of the canonical query, kept when the URL is printed).
void s3_sort_args(url_args_t& args);

/// The canonical query: the arguments in their current order, each as
/// encoded name + "=" + encoded value, joined by '&'.
std::string s3_canonical_query(url_t const& url);

/// The Host header that an HTTP client sends for the URL, which version 4
/// signs: the authority without user information, and without the port
/// when it is the scheme's default (80 for http, 443 for https).
std::string s3_host(url_t const& url);

/// The canonical URI of version 4: the decoded path encoded with the S3
/// rules, '/' kept; "/" when the URL has no path.
std::string s3_canonical_uri(url_t const& url);

/// The version 4 canonical request of a GET of `url` with `headers` signed
/// (names lower-cased and values trimmed here, sorted by name) and the
/// payload digest `payload_hash`. The URL's arguments must already be in
/// canonical order.
std::string s3_v4_canonical_request(url_t const& url,
                                    s3_headers_t const& headers,
                                    std::string const& payload_hash);

/// The canonical request of this system's requests: query form signs only
/// host (s3_host) with "UNSIGNED-PAYLOAD"; header form signs host,
/// x-amz-content-sha256 and x-amz-date with the empty-payload digest.
std::string s3_v4_canonical_request(bool query_form, url_t const& url,
                                    std::string const& longdate);

/// "AWS4-HMAC-SHA256\n" + longdate + "\n" + scope + "\n" + hex SHA-256 of
/// the canonical request.
std::string s3_v4_string_to_sign(std::string const& longdate,
                                 std::string const& scope,
                                 std::string const& canonical_request);

/// The 32-byte signing key: HMAC-SHA256 chain over date, region, service
/// and "aws4_request", starting with the key "AWS4" + secret key.
std::string s3_v4_signing_key(std::string const& secret_key,
                              std::string const& date,
                              std::string const& region,
                              std::string const& service);

/// Lower-case hexadecimal HMAC-SHA256 of the string to sign (64 digits).
std::string s3_v4_sign(std::string const& signing_key,
                       std::string const& string_to_sign);

} // namespace trov

#endif
