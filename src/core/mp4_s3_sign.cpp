/*
 * Signs GET requests to S3 with either signature version, as query arguments or as headers. Each
 * version builds a text from the request and computes a keyed MAC over it: version 2 from the
 * resource and a date or expiry, version 4 from a hash of the canonical request, under a key
 * derived for one day, region and service. The server rebuilds that text from what it receives, so
 * the helpers for host, path and arguments must match the request byte for byte. The version 4
 * entry points reorder the URL's arguments, and both URL-signing forms append to them.
 */
#include "core/mp4_s3_sign.h"

#include "core/mp4_exception.h"
#include "core/mp4_hash.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace trov {

namespace {

// Matches a query argument by its name (the signing checks read as
// "std::find_if(..., name_equals(\"X-Amz-Signature\")) == ...").
struct name_equals
{
  explicit name_equals(char const* name) : name_(name) { }

  bool operator()(std::pair<std::string, std::string> const& arg) const
  {
    return arg.first == name_;
  }

  // Borrowed, not copied: the text must outlive the predicate, as the string literals passed here
  // do.
  char const* name_;
};

bool is_s3_unreserved(unsigned char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

std::string format_tm(std::tm const& tm, char const* format)
{
  // The longest format gives 16 characters for a four-digit year. strftime returns 0 when the text
  // and its terminator do not fit, and the assertion then fails before the buffer is used.
  char buffer[20];
  std::size_t const rc = std::strftime(buffer, sizeof buffer, format, &tm);
  TROV_ASSERT(rc != 0);
  return std::string(buffer, rc);
}

// The sub-resources that version 2 signs as part of the resource.
bool is_v2_subresource(std::string const& name)
{
  // Matching is exact and case-sensitive. An argument that is not listed stays out of the version
  // 2 signature, so a change here changes the signed text.
  static char const* const names[] = {
    "acl",
    "cors",
    "delete",
    "lifecycle",
    "location",
    "logging",
    "notification",
    "partNumber",
    "policy",
    "requestPayment",
    "response-cache-control",
    "response-content-disposition",
    "response-content-encoding",
    "response-content-language",
    "response-content-type",
    "response-expires",
    "restore",
    "tagging",
    "torrent",
    "uploadId",
    "uploads",
    "versionId",
    "versioning",
    "versions",
    "website",
  };
  for(char const* subresource : names)
  {
    if(name == subresource)
      return true;
  }
  return false;
}

std::string sha256_hex(std::string const& text)
{
  sha256_t digest;
  digest.update(text.data(), text.size());
  uint8_t out[sha256_t::DIGEST_LENGTH];
  digest.final(out);
  return encode(out, out + sizeof out, encode_lower_case);
}

std::string hmac_sha256_bytes(std::string const& key, std::string const& data)
{
  hmac_sha256 mac(key);
  mac.update(data);
  uint8_t out[hmac_sha256::DIGEST_LENGTH];
  mac.final(out);
  // The digest is raw bytes and may contain zeros, so the length is passed; the result can then
  // serve as the key of a further MAC.
  return std::string(reinterpret_cast<char const*>(out), sizeof out);
}

std::string trim_spaces(std::string const& text)
{
  std::size_t first = 0;
  std::size_t last = text.size();
  while(first != last && (text[first] == ' ' || text[first] == '\t'))
    ++first;
  while(last != first && (text[last - 1] == ' ' || text[last - 1] == '\t'))
    --last;
  return text.substr(first, last - first);
}

} // namespace

// ---------------------------------------------------------------------------
// Times
// ---------------------------------------------------------------------------

std::tm get_tm(uint64_t now)
{
  std::tm tm{};
  std::time_t const seconds = static_cast<std::time_t>(now);
  // A count above INT64_MAX does not fit a signed 64-bit time, so it takes the same failure path
  // as a gmtime_r error. The fields are in UTC, as the Z in get_longdate requires.
  std::tm const* const nowp =
    now <= static_cast<uint64_t>(INT64_MAX) ? ::gmtime_r(&seconds, &tm)
                                             : nullptr;
  TROV_ASSERT(nowp != nullptr);
  return tm;
}

std::string get_date(std::tm const& tm)
{
  return format_tm(tm, "%Y%m%d");
}

std::string get_longdate(std::tm const& tm)
{
  return format_tm(tm, "%Y%m%dT%H%M%SZ");
}

// ---------------------------------------------------------------------------
// Building blocks
// ---------------------------------------------------------------------------

std::string s3_uri_encode(std::string_view text, bool keep_slash)
{
  static char const digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for(char ch : text)
  {
    // Taken as unsigned so that a byte from 0x80 up gives two indices within 0 to 15: 0xE9 becomes
    // %E9. Without keep_slash, "a/b c" becomes a%2Fb%20c.
    unsigned char const c = static_cast<unsigned char>(ch);
    if(is_s3_unreserved(c) || (keep_slash && c == '/'))
      out += ch;
    else
    {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string s3_request_path(url_t const& url)
{
  // Printing the URL and cutting off its front keeps the path in the form to_string gives it. With
  // scheme https and authority media.host the cut is 5 + 1 + 2 + 10 = 18 characters.
  url_t path_only = url;
  path_only.args_.clear();
  path_only.fragment_.clear();
  std::string printed = path_only.to_string();

  std::size_t prefix = 0;
  if(url.scheme_defined_)
    prefix += url.scheme_.size() + 1;
  if(url.authority_defined_)
    prefix += 2 + url.authority_.size();
  printed.erase(0, std::min(prefix, printed.size()));
  return printed.empty() ? std::string("/") : printed;
}

std::string s3_v2_canonical_resource(url_t const& url)
{
  // Version 2 signs the bucket as part of the path, taken from the first label of the host:
  // authority media.host, path /k and arguments acl and x=1 give /media/k?acl. An authority
  // without a dot is used whole.
  std::string const bucket =
    url.authority_.substr(0, url.authority_.find('.'));
  std::string resource = "/" + bucket + s3_request_path(url);

  std::vector<std::pair<std::string, std::string>> subresources;
  for(auto const& arg : url.args_)
  {
    if(is_v2_subresource(arg.first))
      subresources.push_back(arg);
  }
  std::stable_sort(subresources.begin(), subresources.end(),
                   [](auto const& lhs, auto const& rhs) {
                     return lhs.first < rhs.first;
                   });
  char separator = '?';
  for(auto const& arg : subresources)
  {
    resource += separator;
    resource += arg.first;
    // An argument without a value is signed as its bare name, where version 4 writes "acl=".
    if(!arg.second.empty())
    {
      resource += '=';
      resource += arg.second;
    }
    separator = '&';
  }
  return resource;
}

std::string s3_v2_sign(std::string const& secret_key,
                       std::string const& string_to_sign)
{
  hmac mac(secret_key);
  mac.update(string_to_sign);
  uint8_t out[hmac::DIGEST_LENGTH];
  mac.final(out);
  return base64_encode_to_string(out, out + sizeof out);
}

std::string s3_v2_signature(url_t const& url,
                            std::optional<std::string> const& amz_date,
                            uint64_t expires, std::string const& secret_key)
{
  // After the method come empty lines for the MD5 and the content type, then the date line. That
  // line holds the expiry for a signed URL, or stays empty when x-amz-date follows on a line of
  // its own; `expires` is then ignored.
  std::string string_to_sign = "GET\n\n\n";
  if(amz_date)
    string_to_sign += "\nx-amz-date:" + *amz_date;
  else
    string_to_sign += to_decimal_u64(expires);
  string_to_sign += '\n';
  string_to_sign += s3_v2_canonical_resource(url);
  return s3_v2_sign(secret_key, string_to_sign);
}

void s3_sort_args(url_args_t& args)
{
  // Version 4 orders arguments by their encoded text, which can differ from the plain order: '/'
  // is a higher byte than '-', but its encoded form %2F sorts before it. Sorting indices lets each
  // argument be encoded once and moved once.
  std::vector<std::pair<std::string, std::string>> keys;
  keys.reserve(args.size());
  for(auto const& arg : args)
    keys.emplace_back(s3_uri_encode(arg.first, false),
                      s3_uri_encode(arg.second, false));

  std::vector<std::size_t> order(args.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&keys](std::size_t lhs, std::size_t rhs) {
                     return keys[lhs] < keys[rhs];
                   });

  url_args_t sorted;
  sorted.reserve(args.size());
  for(std::size_t index : order)
    sorted.push_back(std::move(args[index]));
  args = std::move(sorted);
}

std::string s3_canonical_query(url_t const& url)
{
  // Arguments are written in the order they have, so s3_sort_args must have run before.
  std::string query;
  for(auto const& arg : url.args_)
  {
    if(!query.empty())
      query += '&';
    query += s3_uri_encode(arg.first, false);
    query += '=';
    query += s3_uri_encode(arg.second, false);
  }
  return query;
}

std::string s3_host(url_t const& url)
{
  std::string host = url.authority_.substr(url.authority_.rfind('@') + 1);
  // The client leaves a default port out of the Host it sends.
  std::string const default_port =
    url.is_https() ? ":443" : url.is_http() ? ":80" : "";
  // The colon is part of the comparison, so under https host:443 loses its port and host:8443
  // keeps it. The size test keeps an authority that is nothing but a port from becoming empty.
  if(!default_port.empty() && host.size() > default_port.size() &&
     host.compare(host.size() - default_port.size(), default_port.size(),
                  default_port) == 0)
    host.erase(host.size() - default_port.size());
  return host;
}

std::string s3_canonical_uri(url_t const& url)
{
  if(url.path_.empty())
    return "/";
  // Encodes path_ itself, so a '%' in it becomes %25; slashes stay as separators.
  return s3_uri_encode(url.path_, true);
}

std::string s3_v4_canonical_request(url_t const& url,
                                    s3_headers_t const& headers,
                                    std::string const& payload_hash)
{
  // Names go to lower case before the sort, because the order must be that of the signed text. One
  // sorted list yields both the header lines and the names joined by ';', so the two agree.
  s3_headers_t canonical;
  canonical.reserve(headers.size());
  for(auto const& header : headers)
  {
    std::string name = to_lower_ascii(header.first);
    canonical.emplace_back(std::move(name), trim_spaces(header.second));
  }
  std::stable_sort(canonical.begin(), canonical.end(),
                   [](auto const& lhs, auto const& rhs) {
                     return lhs.first < rhs.first;
                   });

  std::string request = "GET\n";
  request += s3_canonical_uri(url);
  request += '\n';
  request += s3_canonical_query(url);
  request += '\n';
  std::string signed_headers;
  for(auto const& header : canonical)
  {
    request += header.first;
    request += ':';
    request += header.second;
    request += '\n';
    if(!signed_headers.empty())
      signed_headers += ';';
    signed_headers += header.first;
  }
  request += '\n';
  request += signed_headers;
  request += '\n';
  request += payload_hash;
  return request;
}

std::string s3_v4_canonical_request(bool query_form, url_t const& url,
                                    std::string const& longdate)
{
  std::string const host = s3_host(url);
  // The query form signs the host alone, as its date is already among the arguments. The header
  // form signs the three names that make_s3_v4_signature lists in its Authorization value and
  // returns; the two places have to change together.
  if(query_form)
    return s3_v4_canonical_request(url, { { "host", host } },
                                   "UNSIGNED-PAYLOAD");
  return s3_v4_canonical_request(
    url,
    { { "host", host },
      { "x-amz-content-sha256", s3_empty_payload_sha256 },
      { "x-amz-date", longdate } },
    s3_empty_payload_sha256);
}

std::string s3_v4_string_to_sign(std::string const& longdate,
                                 std::string const& scope,
                                 std::string const& canonical_request)
{
  return "AWS4-HMAC-SHA256\n" + longdate + "\n" + scope + "\n" +
         sha256_hex(canonical_request);
}

std::string s3_v4_signing_key(std::string const& secret_key,
                              std::string const& date,
                              std::string const& region,
                              std::string const& service)
{
  // Each MAC keys the next, so the result holds for one date, region and service. They must equal
  // the parts of the scope in the string to sign, or the server derives another key.
  std::string const k1 = hmac_sha256_bytes("AWS4" + secret_key, date);
  std::string const k2 = hmac_sha256_bytes(k1, region);
  std::string const k3 = hmac_sha256_bytes(k2, service);
  return hmac_sha256_bytes(k3, "aws4_request");
}

std::string s3_v4_sign(std::string const& signing_key,
                       std::string const& string_to_sign)
{
  std::string const mac = hmac_sha256_bytes(signing_key, string_to_sign);
  uint8_t const* const bytes = reinterpret_cast<uint8_t const*>(mac.data());
  return encode(bytes, bytes + mac.size(), encode_lower_case);
}

// ---------------------------------------------------------------------------
// Signing a URL
// ---------------------------------------------------------------------------

void add_s3_v2_signature(url_t& url, std::string const& secret_key,
                         std::string const& access_key, uint64_t now)
{
  TROV_ASSERT(std::find_if(url.args_.begin(), url.args_.end(), name_equals("AWSAccessKeyId")) == url.args_.end());

  uint64_t const expires = now + s3_presign_expiry;
  // The signed expiry and the Expires argument must be the same number. The arguments added below
  // are not sub-resources, so they take no part in the signature.
  std::string const signature =
    s3_v2_signature(url, std::nullopt, expires, secret_key);
  url.args_.emplace_back("AWSAccessKeyId", access_key);
  url.args_.emplace_back("Expires", to_decimal_u64(expires));
  url.args_.emplace_back("Signature", signature);
}

s3_headers_t get_s3_v2_headers(url_t const& url, std::string const& secret_key,
                               std::string const& access_key, uint64_t now)
{
  TROV_ASSERT(std::find_if(url.args_.begin(), url.args_.end(), name_equals("AWSAccessKeyId")) == url.args_.end());

  std::string const date = get_longdate(get_tm(now));
  // The date is signed in place of an expiry, hence the 0, and has to go out unchanged as
  // x-amz-date.
  std::string const signature = s3_v2_signature(url, date, 0, secret_key);
  return { { "Authorization", "AWS " + access_key + ":" + signature },
           { "x-amz-date", date } };
}

s3_headers_t make_s3_v4_signature(bool query_form, url_t& url,
                                  std::string const& secret_key,
                                  std::string const& access_key,
                                  std::string const& region, uint64_t now)
{
  TROV_ASSERT(std::find_if(url.args_.begin(), url.args_.end(), name_equals("X-Amz-Signature")) == url.args_.end());

  std::tm const tm = get_tm(now);
  std::string const date = get_date(tm);
  std::string const longdate = get_longdate(tm);
  std::string const scope = date + "/" + region + "/s3/aws4_request";
  std::string const credential = access_key + "/" + scope;

  if(query_form)
  {
    // These must be in place before the sort and the canonical request, because version 4 signs
    // them too.
    url.args_.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
    url.args_.emplace_back("X-Amz-Credential", credential);
    url.args_.emplace_back("X-Amz-Date", longdate);
    url.args_.emplace_back("X-Amz-Expires", to_decimal_u32(s3_presign_expiry));
    url.args_.emplace_back("X-Amz-SignedHeaders", "host");
  }
  // The header form needs this as well, since the canonical query follows the order of the URL's
  // arguments.
  s3_sort_args(url.args_);

  std::string const canonical_request =
    s3_v4_canonical_request(query_form, url, longdate);
  std::string const signature = s3_v4_sign(
    s3_v4_signing_key(secret_key, date, region, "s3"),
    s3_v4_string_to_sign(longdate, scope, canonical_request));

  if(query_form)
  {
    // Added last, since a signature cannot cover itself; this argument therefore stands outside
    // the sorted order.
    url.args_.emplace_back("X-Amz-Signature", signature);
    return s3_headers_t();
  }
  return { { "Authorization",
             "AWS4-HMAC-SHA256 Credential=" + credential +
               ",SignedHeaders=host;x-amz-content-sha256;x-amz-date,"
               "Signature=" +
               signature },
           { "x-amz-content-sha256", s3_empty_payload_sha256 },
           { "x-amz-date", longdate } };
}

void add_s3_v4_signature(url_t& url, std::string const& secret_key,
                         std::string const& access_key,
                         std::string const& region, uint64_t now)
{
  make_s3_v4_signature(true, url, secret_key, access_key, region, now);
}

s3_headers_t get_s3_v4_headers(url_t& url, std::string const& secret_key,
                               std::string const& access_key,
                               std::string const& region, uint64_t now)
{
  // Adds no arguments, but may reorder those of `url`, so the caller should send the URL as it is
  // after this call.
  return make_s3_v4_signature(false, url, secret_key, access_key, region, now);
}

} // namespace trov
