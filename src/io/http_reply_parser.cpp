#include "io/http_reply_parser.h"

#include "core/mp4_time.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace trov {

namespace {

bool ends_with(std::string const& text, char const* tail)
{
  std::size_t const length = std::strlen(tail);
  return text.size() >= length &&
         text.compare(text.size() - length, length, tail) == 0;
}

bool is_success(long status)
{
  return status >= 200 && status <= 299;
}

} // namespace

io_cached_range_http::io_cached_range_http(uint64_t offset, uint32_t size)
  : io_cached_range(offset, size), size_known_(size != UINT32_MAX)
{
  if(size_known_)
    bytes_.reserve(std::min<std::size_t>(size, max_initial_reserve));
}

std::shared_ptr<io_cached_range_http> io_cached_range_http::make_zero_filled(
  uint64_t offset, uint32_t size)
{
  auto range = std::make_shared<io_cached_range_http>(offset, size);
  range->size_known_ = true;
  range->bytes_.assign(size, 0);
  return range;
}

uint8_t* io_cached_range_http::data()
{
  return bytes_.data();
}

std::size_t io_cached_range_http::append(uint8_t const* data, std::size_t size)
{
  // A range of unknown size stops short of UINT32_MAX bytes, the mark of
  // an unknown size.
  uint64_t const limit = size_known_ ? size_ : UINT32_MAX - 1;
  uint64_t const missing = limit - bytes_.size();
  std::size_t const count =
    size > missing ? static_cast<std::size_t>(missing) : size;
  bytes_.insert(bytes_.end(), data, data + count);
  return count;
}

bool io_cached_range_http::complete() const
{
  return size_known_ && bytes_.size() == size_;
}

void io_cached_range_http::close()
{
  size_ = static_cast<uint32_t>(
    std::min<std::size_t>(bytes_.size(), UINT32_MAX));
  size_known_ = true;
}

std::string parse_content_type(std::string const& line)
{
  constexpr std::size_t name_length = 13; // "Content-Type:"
  if(line.size() <= name_length)
    return std::string();
  char const* end = line.data() + line.size();
  char const* first = trim_left(line.data() + name_length, end);
  return std::string(first, std::find(first, end, '/'));
}

http_reply_parser_t::http_reply_parser_t(uint64_t& resource_size)
  : last_modified_(0),
    resource_size_(resource_size),
    mode_(mode_t::first_bytes),
    status_(0),
    failed_(false)
{
}

void http_reply_parser_t::reset()
{
  content_length_line_.clear();
  content_type_line_.clear();
  content_range_line_.clear();
  line_.clear();
  io_cached_ranges_.clear();
  mode_ = mode_t::first_bytes;
  status_ = 0;
  failed_ = false;
  error_ = nullptr;
}

void http_reply_parser_t::on_response_header_line(char const* data,
                                                  std::size_t size)
{
  char const* const end = data + size;
  if(istarts_with(std::string_view(data, size), "HTTP/"))
  {
    // Each response of a chain (interim replies, redirects, the final
    // reply) has header lines of its own: a Content-Length of a redirect
    // must not size the body of the reply it leads to.
    content_length_line_.clear();
    content_type_line_.clear();
    content_range_line_.clear();
    char const* pos = std::find(data, end, ' ');
    pos = trim_left(pos, end);
    long status = 0;
    int digits = 0;
    for(; pos != end && digits != 3 &&
          std::isdigit(static_cast<unsigned char>(*pos));
        ++pos, ++digits)
      status = status * 10 + (*pos - '0');
    status_ = digits == 3 ? status : 0;
    return;
  }
  on_header_line(data, size);
}

void http_reply_parser_t::on_header_line(char const* data, std::size_t size)
{
  char const* first = data;
  char const* last = data + size;
  if(last != first && last[-1] == '\n')
    --last;
  if(last != first && last[-1] == '\r')
    --last;

  std::string_view const line(first, static_cast<std::size_t>(last - first));
  if(istarts_with(line, "content-length:"))
    content_length_line_.assign(first, last);
  else if(istarts_with(line, "content-range:"))
    content_range_line_.assign(first, last);
  else if(istarts_with(line, "content-type:"))
    content_type_line_.assign(first, last);
  else if(istarts_with(line, "last-modified:"))
  {
    char const* value = trim_left(first + 14, last);
    char const* value_end = trim_right(value, last);
    // HTTP allows obsolete date forms besides RFC 1123; a date this system
    // cannot read is no reason to refuse the resource.
    try
    {
      last_modified_ = from_rfc1123(value, value_end);
    }
    catch(exception const&)
    {
    }
  }
}

std::size_t http_reply_parser_t::fail()
{
  failed_ = true;
  return 0;
}

std::size_t http_reply_parser_t::on_body(char const* data, std::size_t size)
{
  if(failed_)
    return 0;
  try
  {
    switch(mode_)
    {
    case mode_t::first_bytes:
      if(status_ != 0 && !is_success(status_))
      {
        // An error page is not the resource: the status decides the
        // outcome, whatever the page's headers claim.
        mode_ = mode_t::discard;
        return size;
      }
      return on_body_data(data, size);
    case mode_t::single_range:
      return append_single(data, size);
    case mode_t::multipart_line:
      return on_multipart_data(data, size) ? size : fail();
    case mode_t::multipart_data:
      return on_multipart_range_data(data, size) ? size : fail();
    case mode_t::discard:
      return size;
    }
  }
  catch(...)
  {
    error_ = std::current_exception();
    return fail();
  }
  return fail();
}

std::size_t http_reply_parser_t::on_body_data(char const* data,
                                              std::size_t size)
{
  // Media types are case-insensitive; a multipart body read as one plain
  // range would put its delimiters into the resource's bytes.
  if(!content_type_line_.empty() &&
     iequals(parse_content_type(content_type_line_), "multipart"))
  {
    mode_ = mode_t::multipart_line;
    line_.clear();
    return on_multipart_data(data, size) ? size : fail();
  }

  io_cached_range_http_ptr range;
  if(!content_range_line_.empty())
  {
    uint64_t first = 0;
    uint64_t last = 0;
    if(parse_content_range(content_range_line_, first, last, resource_size_) !=
       TROV_OK)
      return fail();
    range = std::make_shared<io_cached_range_http>(
      first, static_cast<uint32_t>(last - first + 1));
  }
  else if(!content_length_line_.empty())
  {
    constexpr std::size_t name_length = 15; // "Content-Length:"
    char const* end = content_length_line_.data() + content_length_line_.size();
    char const* value = trim_left(content_length_line_.data() + name_length, end);
    uint64_t const length = parse_uint64(value, trim_right(value, end));
    resource_size_ = length;
    if(length > UINT32_MAX)
      return fail();
    range = std::make_shared<io_cached_range_http>(
      0, static_cast<uint32_t>(length));
  }
  else
    range = std::make_shared<io_cached_range_http>(0, UINT32_MAX);

  io_cached_ranges_.push_back(range);
  mode_ = mode_t::single_range;
  return append_single(data, size);
}

std::size_t http_reply_parser_t::append_single(char const* data,
                                               std::size_t size)
{
  std::size_t const taken = io_cached_ranges_.back()->append(
    reinterpret_cast<uint8_t const*>(data), size);
  // More bytes than the range declared: the reply cannot be placed.
  if(taken != size)
    failed_ = true;
  return taken;
}

bool http_reply_parser_t::start_multipart_range(char const* data,
                                                std::size_t size,
                                                std::size_t& taken)
{
  if(content_range_line_.empty())
    return false;
  uint64_t first = 0;
  uint64_t last = 0;
  if(parse_content_range(content_range_line_, first, last, resource_size_) !=
     TROV_OK)
    return false;
  auto range = std::make_shared<io_cached_range_http>(
    first, static_cast<uint32_t>(last - first + 1));
  io_cached_ranges_.push_back(range);
  taken = range->append(reinterpret_cast<uint8_t const*>(data), size);
  return true;
}

bool http_reply_parser_t::on_multipart_data(char const* data, std::size_t size)
{
  std::size_t pos = 0;
  while(pos != size)
  {
    line_.push_back(data[pos++]);
    if(line_.size() <= 2 || !ends_with(line_, "\r\n"))
      continue;

    // Every line after the first starts with the CR LF that ended the one
    // before: the CR LF that precedes a delimiter in the body.
    std::string const line = line_.substr(0, line_.size() - 2);
    line_ = "\r\n";

    if(line.size() > 3 && line.compare(0, 4, "\r\n--") == 0)
    {
      if(ends_with(line, "--"))
      {
        mode_ = mode_t::discard;
        return true;
      }
      content_type_line_.clear();
      content_range_line_.clear();
    }
    else if(ends_with(line, "\r\n"))
    {
      std::size_t taken = 0;
      if(!start_multipart_range(data + pos, size - pos, taken))
        return false;
      pos += taken;
      if(!io_cached_ranges_.back()->complete())
      {
        mode_ = mode_t::multipart_data;
        return true;
      }
      line_.clear();
    }
    else
    {
      // The first line of a body has no CR LF before it and may be short.
      std::size_t const skip = std::min<std::size_t>(2, line.size());
      on_header_line(line.data() + skip, line.size() - skip);
    }
  }
  return true;
}

bool http_reply_parser_t::on_multipart_range_data(char const* data,
                                                  std::size_t size)
{
  io_cached_range_http& range = *io_cached_ranges_.back();
  std::size_t const taken =
    range.append(reinterpret_cast<uint8_t const*>(data), size);
  if(!range.complete())
    return true;
  line_.clear();
  mode_ = mode_t::multipart_line;
  return on_multipart_data(data + taken, size - taken);
}

void http_reply_parser_t::finish()
{
  if(io_cached_ranges_.size() == 1 && !io_cached_ranges_[0]->size_known())
  {
    io_cached_range_http& range = *io_cached_ranges_[0];
    range.close();
    if(resource_size_ == trov_handler_io_t::SIZE_UNKNOWN)
      resource_size_ = range.size_;
  }
  for(auto const& range : io_cached_ranges_)
  {
    if(!range->complete())
      throw exception(TROV_IO_HTTP_ERROR,
                      "Incomplete HTTP reply: received " +
                        to_decimal_u64(range->write_position()) + " of " +
                        to_decimal_u32(range->size_) + " bytes at offset " +
                        to_decimal_u64(range->offset_));
  }
}

io_cached_ranges_t http_reply_parser_t::take_ranges()
{
  io_cached_ranges_t result(io_cached_ranges_.begin(), io_cached_ranges_.end());
  io_cached_ranges_.clear();
  return result;
}

} // namespace trov
