/*
 * Makes, reads and shortens data URLs. Extraction is one pass from left to right over the URL's
 * path: a position moves past the media type, the parameters and the comma, and the rest is the
 * payload, copied or base64-decoded into a stream buffer. The fingerprint of a URL runs that
 * extraction into memory and hashes the result, so it fails on the same malformed input.
 */
#include "io/mp4_data_url.h"

#include "core/mp4_exception.h"
#include "core/mp4_hash.h"
#include "core/mp4_util.h"
#include "io/corebuf.h"

#include <cstddef>
#include <iterator>
#include <string>

namespace trov {

namespace {

// RFC 2045 token bytes: printable ASCII without space and tspecials.
bool is_token_byte(char c)
{
  unsigned char const u = static_cast<unsigned char>(c);
  if(u < 0x21 || u > 0x7E)
    return false;
  switch(c)
  {
  case '"': case '(': case ')': case ',': case '/': case ':': case ';':
  case '<': case '=': case '>': case '?': case '@': case '[': case '\\':
  case ']':
    return false;
  default:
    return true;
  }
}

[[noreturn]] void syntax_error(char const* text)
{
  throw exception(TROV_400, text);
}

// Reads a non-empty token at `pos`.
std::string read_token(std::string const& path, std::size_t& pos)
{
  // On return `pos` is at the first byte after the token, which may be the end of the path, so
  // callers test for that before reading there.
  std::size_t const first = pos;
  while(pos != path.size() && is_token_byte(path[pos]))
    ++pos;
  if(pos == first)
    syntax_error("RFC2045 token expected in data URL");
  return path.substr(first, pos - first);
}

// An output iterator into a stream buffer (or nowhere) that notices when the
// buffer refuses a byte.
class sink_iterator
{
public:
  using iterator_category = std::output_iterator_tag;
  using value_type = void;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = void;

  explicit sink_iterator(std::streambuf* sink) : sink_(sink) { }

  sink_iterator& operator=(uint8_t byte)
  {
    put(reinterpret_cast<char const*>(&byte), 1);
    return *this;
  }
  // Dereferencing and stepping do nothing: the assignment alone writes the byte.
  sink_iterator& operator*() { return *this; }
  sink_iterator& operator++() { return *this; }
  sink_iterator& operator++(int) { return *this; }

  void put(char const* data, std::size_t size)
  {
    // With a null sink the decoder still runs over the whole text, which is how a payload is
    // validated without being stored.
    if(sink_ == nullptr || size == 0)
      return;
    std::streamsize const n = static_cast<std::streamsize>(size);
    // A short count would otherwise leave a truncated payload unnoticed.
    if(sink_->sputn(data, n) != n)
      throw exception(TROV_500, "data_url_extract: the sink refused the payload");
  }

private:
  std::streambuf* sink_;
};

} // namespace

url_t create_data_url(uint8_t const* first, uint8_t const* last)
{
  url_t url;
  url.scheme_ = "data";
  url.scheme_defined_ = true;
  url.path_ = ";base64," + base64_encode_to_string(first, last);
  return url;
}

void data_url_extract(url_t const& url, std::streambuf* sink)
{
  TROV_ASSERT(url.is_data());

  std::string const& path = url.path_;
  std::size_t pos = 0;

  // Media type: type "/" subtype.
  if(pos != path.size() && is_token_byte(path[pos]))
  {
    read_token(path, pos);
    if(pos == path.size() || path[pos] != '/')
      syntax_error("'/' expected in data URL");
    ++pos;
    read_token(path, pos);
  }

  // Parameters; a bare "base64" ends them.
  bool base64 = false;
  // For "text/plain;charset=utf-8;base64,QUJD" the first round skips "charset=utf-8" and stops at
  // the next ';', the second finds the bare "base64" and leaves the loop at the ',', and "QUJD"
  // decodes to "ABC".
  while(pos != path.size() && path[pos] == ';')
  {
    ++pos;
    std::string const attribute = read_token(path, pos);
    if(pos != path.size() && path[pos] == '=')
    {
      // The value is skipped without being checked, and may be empty. An attribute "base64"
      // followed by '=' lands here too and does not switch decoding on.
      std::size_t const end = path.find_first_of(";,", pos + 1);
      if(end == std::string::npos)
        syntax_error("',' expected in data URL");
      pos = end;
      continue;
    }
    if(attribute != "base64")
      syntax_error("<attribute>=<value> expected in data URL");
    base64 = true;
    break;
  }

  if(pos == path.size() || path[pos] != ',')
    syntax_error("',' expected in data URL");
  ++pos;

  char const* const first = path.data() + pos;
  char const* const last = path.data() + path.size();
  sink_iterator out(sink);
  if(base64)
    base64_decode(first, last, out);
  else
    out.put(first, static_cast<std::size_t>(last - first));
}

url_t data_url_fingerprint(uint8_t const* first, uint8_t const* last)
{
  sha256_t digest;
  digest.update(first, static_cast<std::size_t>(last - first));
  uint8_t hash[sha256_t::DIGEST_LENGTH];
  digest.final(hash);

  url_t result;
  result.scheme_ = "data";
  result.scheme_defined_ = true;
  // The path starts with a comma, so the short form is itself a well-formed data URL, with its
  // text as a plain payload.
  result.path_ = ",size:" + to_decimal_u64(static_cast<uint64_t>(last - first)) +
                 ",sha256:" + encode(hash, hash + sizeof hash);
  return result;
}

url_t data_url_fingerprint(url_t const& url)
{
  if(!url.is_data())
    return url;

  corebuf payload;
  data_url_extract(url, &payload);
  uint8_t const* const first =
    reinterpret_cast<uint8_t const*>(payload.data());
  return data_url_fingerprint(first, first + payload.size());
}

} // namespace trov
