// Feeds arbitrary sub-request answers (a Content-Range value and a body, as
// the web server's proxy hands them on from a remote server) to the reading
// of what they cover, and that reading, as the download callback reports
// it, to the sub-request I/O handler that asked. Input layout: the offset
// asked for (one byte), the size asked for (one byte, 0: to the end), then
// the Content-Range value up to a '\n' (no '\n': no header) and the body.
// Checks: a range taken is a real one (first <= last < total, or an open
// total) that prints and reads back the same; what the callback reports
// follows from it; only trov::exception leaves the handler, whose bytes lie
// in the body, and an open total leaves the resource's size open.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "io/bucket_writer.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_subreq.h"
#include "io/output_buckets.h"
#include "io/subreq_answer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr std::size_t max_input = 64 * 1024;

struct answer_t
{
  char const* content_range; // null: none
  std::string body;
};

// The glue's download callback, answering from the input.
int32_t download(void* data, char const*, uint64_t* offset, uint32_t* size,
                 uint64_t* total, buckets_t* buckets)
{
  auto const& answer = *static_cast<answer_t const*>(data);
  trov::bucket_writer writer(buckets, 0);
  writer.write_string(answer.body);
  trov::subreq_answer_range_t const range =
    trov::subreq_answer_range(answer.content_range, answer.body.size());
  *offset = range.offset_;
  *size = range.size_;
  *total = range.total_;
  return answer.content_range != nullptr ? 206 : 200;
}

void check_range(std::string const& value)
{
  uint64_t first = 0, last = 0, total = 0;
  if(trov::parse_subreq_content_range(value.c_str(), first, last, total) != 1)
    return;
  bool const open = total == 0;
  if(last < first || (!open && total <= last))
    std::abort();
  std::string const printed = "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                              "/" + (open ? std::string("*") : std::to_string(total));
  uint64_t first2 = 1, last2 = 1, total2 = 1;
  if(trov::parse_subreq_content_range(printed.c_str(), first2, last2, total2) != 1 ||
     first2 != first || last2 != last || total2 != total)
    std::abort();

  trov::subreq_answer_range_t const range = trov::subreq_answer_range(value.c_str(), 0);
  uint64_t const length = last - first; // one less than the range's
  uint32_t const size = length >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length + 1);
  if(range.has_range_ != 1 || range.offset_ != first || range.size_ != size ||
     range.total_ != total)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size < 2 || size > max_input)
    return 0;
  uint64_t const asked_offset = data[0];
  uint32_t const asked_size = data[1];
  std::string const text(reinterpret_cast<char const*>(data) + 2, size - 2);
  std::size_t const line_end = text.find('\n');
  std::string const value = line_end == std::string::npos ? "" : text.substr(0, line_end);
  // A header value is a zero-terminated text.
  if(value.find('\0') != std::string::npos)
    return 0;
  answer_t const answer{ line_end == std::string::npos ? nullptr : value.c_str(),
                         line_end == std::string::npos ? text : text.substr(line_end + 1) };

  if(answer.content_range != nullptr)
    check_range(value);
  else
  {
    trov::subreq_answer_range_t const range = trov::subreq_answer_range(nullptr, answer.body.size());
    if(range.has_range_ != 0 || range.offset_ != 0 || range.size_ != answer.body.size() ||
       range.total_ != answer.body.size())
      std::abort();
  }

  trov::fuzz::run_context_t run;
  run.get().download_callback_ = &download;
  run.get().callback_data_ = const_cast<answer_t*>(&answer);
  std::unique_ptr<trov_handler_io_t> const handler = create_handler_io_subreq(
    &run.get(), trov::url_t("http://origin.test/a.mp4"), {}, trov::io_mode_read);
  trov::fuzz::guarded([&] {
    trov::io_buf_ptr const buf =
      handler->get_io_buf(asked_offset, asked_size == 0 ? UINT64_MAX : asked_size);
    if(buf->size() > answer.body.size())
      std::abort();
    unsigned sum = 0;
    for(uint32_t i = 0; i != buf->size(); ++i)
      sum += buf->data()[i];
    (void)sum;
  });
  uint64_t first = 0, last = 0, total = 0;
  if(answer.content_range != nullptr &&
     trov::parse_subreq_content_range(answer.content_range, first, last, total) == 1 &&
     value.size() >= 2 && value.compare(value.size() - 2, 2, "/*") == 0 &&
     handler->size_ != trov_handler_io_t::SIZE_UNKNOWN)
    std::abort(); // an open total is no size
  return 0;
}
