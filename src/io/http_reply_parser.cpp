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

// The longest line of a multipart body's framing (a delimiter or a part
// header): a line without end is no reply to wait for.
constexpr std::size_t max_multipart_line = 16384;

// The bytes of delimiters and part headers that a multipart body may carry
// besides twice its parts: far more than any server's framing.
constexpr uint64_t max_multipart_framing = uint64_t(1) << 20;

// The bytes that the reply to `asked` may keep: the span of the ranges of
// known place (a server may join them), the length of each range at the end,
// and the document bound for a whole resource or a range open to the end.
uint64_t budget_of(io_ranges_t const& asked)
{
  if(asked.empty())
    return http_reply_parser_t::max_document_size;
  uint64_t budget = 0;
  uint64_t first = UINT64_MAX;
  uint64_t last = 0;
  uint64_t placed = 0;
  bool open = false;
  for(io_range_t const& range : asked)
  {
    if(range.offset == trov_handler_io_t::OFFSET_END)
      budget += range.size;
    else if(range.size == UINT32_MAX)
      open = true;
    else
    {
      first = std::min(first, range.offset);
      last = std::max(last, range.offset + range.size);
      placed += range.size;
    }
  }
  // Ranges that overlap are each kept whole from a 200.
  if(first < last)
    budget += std::max(last - first, placed);
  if(open)
    budget += http_reply_parser_t::max_document_size;
  return budget;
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
    failed_(false),
    budget_(max_document_size),
    kept_(0),
    position_(0),
    satisfied_(false)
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
  asked_.clear();
  budget_ = max_document_size;
  kept_ = 0;
  position_ = 0;
  satisfied_ = false;
}

void http_reply_parser_t::expect(io_ranges_t const& asked)
{
  asked_ = asked;
  budget_ = budget_of(asked);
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
    caching_ = caching_headers_t();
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
  else
    keep_caching_header(line);
}

void http_reply_parser_t::keep_caching_header(std::string_view line)
{
  struct named_t
  {
    std::string_view name;
    std::string caching_headers_t::*field;
  };
  static named_t const names[] = {
    {"etag:", &caching_headers_t::etag_},
    {"cache-control:", &caching_headers_t::cache_control_},
    {"expires:", &caching_headers_t::expires_},
    {"date:", &caching_headers_t::date_},
    {"age:", &caching_headers_t::age_},
  };
  for(named_t const& name : names)
  {
    if(!istarts_with(line, name.name))
      continue;
    char const* const end = line.data() + line.size();
    char const* const value = trim_left(line.data() + name.name.size(), end);
    std::string& field = caching_.*name.field;
    // Directives may come in several Cache-Control lines; they add up.
    if(!field.empty() && name.field == &caching_headers_t::cache_control_)
      field += ", ";
    else
      field.clear();
    field.append(value, trim_right(value, end));
    return;
  }
}

std::size_t http_reply_parser_t::fail()
{
  failed_ = true;
  return 0;
}

std::size_t http_reply_parser_t::fail_bound(std::string const& what)
{
  error_ = std::make_exception_ptr(
    exception(TROV_502, "The origin sent " + what + ": more than the " +
                          to_decimal_u64(budget_) + " bytes asked for"));
  return fail();
}

bool http_reply_parser_t::keep(io_cached_range_http& range, char const* data,
                               std::size_t size, std::size_t& taken)
{
  uint64_t const room = budget_ - std::min(budget_, kept_);
  std::size_t const offered =
    size > room ? static_cast<std::size_t>(room) : size;
  taken = range.append(reinterpret_cast<uint8_t const*>(data), offered);
  kept_ += taken;
  // Refused: bytes the range still wanted, past the bound.
  return offered == size || taken < offered || range.complete();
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
        // outcome, whatever the page's headers claim, and the page (which
        // may never end) is not read.
        mode_ = mode_t::discard;
        satisfied_ = true;
        return 0;
      }
      return on_body_data(data, size);
    case mode_t::single_range:
      return append_single(data, size);
    case mode_t::multipart_line:
    case mode_t::multipart_data:
      // Framing without end (part headers, one after the other) keeps no
      // range but is no reply either.
      position_ += size;
      if(position_ > 2 * budget_ + max_multipart_framing)
        return fail_bound("a multipart body of " + to_decimal_u64(position_) +
                          " bytes");
      if(mode_ == mode_t::multipart_line)
        return on_multipart_data(data, size) ? size : fail();
      return on_multipart_range_data(data, size) ? size : fail();
    case mode_t::windows:
      return on_windows_data(data, size);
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
    position_ = 0;
    return on_body(data, size);
  }

  // A server that ignores Range answers with the whole resource.
  if(status_ == 200 && content_range_line_.empty() && !asked_.empty())
  {
    if(!start_windows())
    {
      error_ = std::make_exception_ptr(exception(
        TROV_502, "The origin answered a range at the end of a resource of "
                  "unknown length with the whole resource"));
      return fail();
    }
    mode_ = mode_t::windows;
    return on_windows_data(data, size);
  }

  io_cached_range_http_ptr range;
  if(!content_range_line_.empty())
  {
    uint64_t first = 0;
    uint64_t last = 0;
    if(parse_content_range(content_range_line_, first, last, resource_size_) !=
       TROV_OK)
      return fail();
    if(last - first + 1 > budget_)
      return fail_bound("a range of " + to_decimal_u64(last - first + 1) +
                        " bytes");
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
    if(length > budget_)
      return fail_bound("a body of " + to_decimal_u64(length) + " bytes");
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
  std::size_t taken = 0;
  if(!keep(*io_cached_ranges_.back(), data, size, taken))
    return fail_bound("a longer body");
  // More bytes than the range declared: the reply cannot be placed.
  if(taken != size)
    failed_ = true;
  return taken;
}

bool http_reply_parser_t::start_windows()
{
  uint64_t length = resource_size_;
  if(!content_length_line_.empty())
  {
    constexpr std::size_t name_length = 15; // "Content-Length:"
    char const* end = content_length_line_.data() + content_length_line_.size();
    char const* value = trim_left(content_length_line_.data() + name_length, end);
    length = parse_uint64(value, trim_right(value, end));
    resource_size_ = length;
  }
  bool const known = length != trov_handler_io_t::SIZE_UNKNOWN;
  for(io_range_t const& asked : asked_)
  {
    uint64_t offset = asked.offset;
    uint64_t size = asked.size;
    if(offset == trov_handler_io_t::OFFSET_END)
    {
      // The place of a range at the end needs the resource's length.
      if(!known)
        return false;
      size = std::min<uint64_t>(size, length);
      offset = length - size;
    }
    else if(known)
    {
      // A range open to the end ends at the resource's end (its size kept
      // below the mark of an unknown size).
      uint64_t const rest = offset < length ? length - offset : 0;
      size = std::min<uint64_t>(size == UINT32_MAX ? UINT32_MAX - 1 : size, rest);
    }
    io_cached_ranges_.push_back(std::make_shared<io_cached_range_http>(
      offset, static_cast<uint32_t>(size)));
  }
  return true;
}

std::size_t http_reply_parser_t::on_windows_data(char const* data,
                                                 std::size_t size)
{
  if(satisfied_)
    return 0;
  uint64_t const begin = position_;
  uint64_t const end = begin + size;
  bool done = true;
  for(auto const& range : io_cached_ranges_)
  {
    if(range->complete())
      continue;
    uint64_t const first = range->offset_ + range->write_position();
    if(first >= begin && first < end)
    {
      std::size_t const skip = static_cast<std::size_t>(first - begin);
      std::size_t taken = 0;
      if(!keep(*range, data + skip, size - skip, taken))
        return fail_bound("a longer body");
    }
    done = done && range->complete();
  }
  position_ = end;
  // Everything asked for is here: the rest of the resource is not read,
  // unless its end is what tells its length. Skipped bytes take no memory,
  // but a body without end is no resource.
  if(done && resource_size_ != trov_handler_io_t::SIZE_UNKNOWN)
    satisfied_ = true;
  else if(position_ > max_document_size)
  {
    error_ = std::make_exception_ptr(exception(
      TROV_502, "The origin answered a range with a whole resource of unknown "
                "length longer than " + to_decimal_u64(max_document_size) +
                " bytes"));
    return fail();
  }
  return size;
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
  if(!keep(*range, data, size, taken))
  {
    fail_bound("a longer part");
    return false;
  }
  return true;
}

bool http_reply_parser_t::on_multipart_data(char const* data, std::size_t size)
{
  std::size_t pos = 0;
  while(pos != size)
  {
    line_.push_back(data[pos++]);
    if(line_.size() > max_multipart_line)
    {
      fail_bound("a multipart line without end");
      return false;
    }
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
  std::size_t taken = 0;
  if(!keep(range, data, size, taken))
  {
    fail_bound("a longer part");
    return false;
  }
  if(!range.complete())
    return true;
  line_.clear();
  mode_ = mode_t::multipart_line;
  return on_multipart_data(data + taken, size - taken);
}

void http_reply_parser_t::finish()
{
  if(mode_ == mode_t::windows)
  {
    // A whole resource that ended: ranges past its end get what there was,
    // and its length is known when the whole of it was read.
    if(!satisfied_)
    {
      if(resource_size_ == trov_handler_io_t::SIZE_UNKNOWN)
        resource_size_ = position_;
      for(auto const& range : io_cached_ranges_)
        range->close();
    }
    io_cached_ranges_.erase(
      std::remove_if(io_cached_ranges_.begin(), io_cached_ranges_.end(),
                     [](io_cached_range_http_ptr const& range) {
                       return range->size_known() && range->size_ == 0;
                     }),
      io_cached_ranges_.end());
  }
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
