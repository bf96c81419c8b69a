// Feeds arbitrary reply bytes to the HTTP reply parser as libcurl would: the
// header block line by line, then the body in blocks. The first input byte
// picks the block size (0: the whole body at once), so that lines and part
// data split at every position, and the ranges the request asked for (none,
// placed, overlapping, at the end, open to the end), which bound the reply. What the parser keeps must stay inside its
// ranges; only trov::exception may leave it. The same bytes also go to the
// Content-Range and Content-Type readers and to the log redaction. What the
// answer says of its resource's version (ETag, Last-Modified) and for how
// long what is made of it may be kept (Cache-Control, Expires, Date, Age)
// is read as the records of a remote document read it: a lifetime stays
// below the longest a header can name, a guess from Last-Modified alone never
// exceeds its cap, and nothing is kept of an answer without a validator.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "io/http_reply_parser.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_http.h"
#include "io/remote_version.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using trov::fuzz::guarded;

namespace {

void check_ranges(trov::http_reply_parser_t const& parser)
{
  for(auto const& range : parser.ranges())
  {
    if(range->size_known() && range->write_position() > range->size_)
      std::abort();
    // Touch every stored byte: out-of-bounds reads show under ASan.
    uint8_t const* data = range->data();
    unsigned sum = 0;
    for(uint64_t i = 0; i != range->write_position(); ++i)
      sum += data[i];
    (void)sum;
  }
}

// The answer's headers as the HTTP handler reports them after its read.
class answered_handler_t : public trov_handler_io_t
{
public:
  answered_handler_t(trov::http_reply_parser_t const& parser, uint64_t size)
    : trov_handler_io_t(nullptr, trov::url_t("http://origin/remote.f4m"), trov::io_mode_read),
      parser_(parser)
  {
    size_ = size;
  }

  trov_result stat(char const* name, std::string& value) override
  {
    std::string const key = name;
    trov::http_reply_parser_t::caching_headers_t const& caching = parser_.caching_;
    if(key == "last_modified")
      value = std::to_string(parser_.last_modified_);
    else if(key == "etag")
      value = caching.etag_;
    else if(key == "cache_control")
      value = caching.cache_control_;
    else if(key == "expires")
      value = caching.expires_;
    else if(key == "date")
      value = caching.date_;
    else if(key == "age")
      value = caching.age_;
    else
      return trov_handler_io_t::stat(name, value);
    return TROV_OK;
  }

  void flush(trov::io_buf_ptr&) override { std::abort(); }
  trov::io_cached_ranges_t create_io_cached_ranges(trov::io_ranges_t const&) override
  {
    std::abort();
  }

private:
  trov::http_reply_parser_t const& parser_;
};

// The longest lifetime a cache header can give: delta seconds are taken
// up to 2^32 ("for ever"), and an Expires date is at most the end of the
// year 9999, so that the time it is fresh until stays inside 64 bits.
constexpr uint64_t longest_lifetime_us = uint64_t(253402300800) * 1000000;

void check_version(trov::http_reply_parser_t const& parser, uint64_t size)
{
  // 2024-01-01, and the first second of 1970 (before every date).
  for(uint64_t now : {uint64_t(1704067200) * 1000000, uint64_t(0)})
  {
    answered_handler_t handler(parser, size);
    trov::remote_version_t const guessed = trov::get_remote_version(handler, now, true);
    trov::remote_version_t const told = trov::get_remote_version(handler, now, false);
    if(guessed.validator_ != told.validator_ || guessed.lifetime_us_ > longest_lifetime_us)
      std::abort();
    if(guessed.validator_.empty() && (guessed.lifetime_us_ != 0 || told.lifetime_us_ != 0))
      std::abort();
    // The guess only ever adds a lifetime where the headers name none.
    if(told.lifetime_us_ != guessed.lifetime_us_ &&
       (told.lifetime_us_ != 0 || guessed.lifetime_us_ > trov::remote_heuristic_lifetime_cap_us))
      std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0)
    return 0;
  std::size_t const block = data[0] % 32;
  constexpr uint64_t at_end = trov_handler_io_t::OFFSET_END;
  trov::io_ranges_t const asked_sets[8] = {
    {}, { { 0, 10 } }, { { 5, 20 } }, { { at_end, 7 } }, { { 3, UINT32_MAX } },
    { { 0, 4 }, { 8, 4 } }, { { 2, 6 }, { 4, 6 } }, { { 0, 1 }, { at_end, 3 } },
  };
  trov::io_ranges_t const& asked = asked_sets[data[0] / 32];
  std::string const reply(reinterpret_cast<char const*>(data) + 1, size - 1);

  std::size_t const head_end = reply.find("\r\n\r\n");
  std::string const head =
    head_end == std::string::npos ? reply : reply.substr(0, head_end + 2);
  std::string const body =
    head_end == std::string::npos ? std::string() : reply.substr(head_end + 4);

  uint64_t resource_size = trov_handler_io_t::SIZE_UNKNOWN;
  trov::http_reply_parser_t parser(resource_size);
  parser.expect(asked);

  std::size_t begin = 0;
  while(begin < head.size())
  {
    std::size_t end = head.find('\n', begin);
    end = end == std::string::npos ? head.size() : end + 1;
    std::string const line = head.substr(begin, end - begin);
    parser.on_response_header_line(line.data(), line.size());

    guarded([&] {
      uint64_t first = 0;
      uint64_t last = 0;
      uint64_t total = 0;
      if(parse_content_range(line, first, last, total) == TROV_OK &&
         (last < first || last - first >= UINT32_MAX))
        std::abort();
    });
    trov::parse_content_type(line);
    begin = end;
  }

  std::size_t pos = 0;
  while(pos < body.size())
  {
    std::size_t const length =
      block == 0 ? body.size() - pos : std::min(block, body.size() - pos);
    std::size_t const taken = parser.on_body(body.data() + pos, length);
    if(taken > length)
      std::abort();
    if(taken != length)
      break;
    pos += length;
  }
  check_ranges(parser);
  if(!parser.failed())
    guarded([&] { parser.finish(); });
  check_ranges(parser);
  check_version(parser, body.size());

  std::string const redacted = trov::redact_http_text(reply);
  (void)redacted;
  return 0;
}
