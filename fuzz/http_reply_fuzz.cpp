// Feeds arbitrary reply bytes to the HTTP reply parser as libcurl would: the
// header block line by line, then the body in blocks. The first input byte
// picks the block size (0: the whole body at once), so that lines and part
// data split at every position, and the ranges the request asked for (none,
// placed, overlapping, at the end, open to the end), which bound the reply. What the parser keeps must stay inside its
// ranges; only trov::exception may leave it. The same bytes also go to the
// Content-Range and Content-Type readers and to the log redaction.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "io/http_reply_parser.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_http.h"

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

  std::string const redacted = trov::redact_http_text(reply);
  (void)redacted;
  return 0;
}
