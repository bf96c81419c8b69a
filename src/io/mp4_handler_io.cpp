/*
 * Serves byte ranges of a resource as views into blocks that a handler keeps in a list. A request
 * is resolved against the resource's size, looked up in the list, fetched through
 * create_io_cached_ranges when no block covers it, and, for http and https, checked against what
 * was asked before the new blocks join the list. A view shares ownership of its block, so it stays
 * valid when the list drops that block. Writing takes the same path, then copies into the view and
 * flushes it. Content-Range lines are parsed separately at the end.
 */
#include "io/mp4_handler_io.h"

#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "io/http_redact.h"
#include "io/output_bucket.h"

#include <algorithm>
#include <cstring>

namespace trov {

io_cached_range::io_cached_range(uint64_t offset, uint32_t size)
  : offset_(offset), size_(size)
{
}

io_cached_range::~io_cached_range() = default;

io_buf::io_buf(io_cached_range_ptr range, uint64_t offset, uint32_t size)
  : range_(std::move(range)), offset_(offset), size_(size)
{
}

uint8_t* io_buf::data() const
{
  // A view at offset 150 of a block that starts at 100 begins 50 bytes into the block's data.
  return range_->data() + (offset_ - range_->offset_);
}

} // namespace trov

namespace {

char const* mode_name(uint32_t mode)
{
  switch(mode)
  {
  case trov::io_mode_read: return "R";
  case trov::io_mode_write: return "W";
  case trov::io_mode_read_write: return "RW";
  default: return "INVALID";
  }
}

// True when [offset, offset + size) lies inside the cached range; written
// without sums so that no position near 2^64 wraps.
bool covers(trov::io_cached_range const& range, uint64_t offset, uint32_t size)
{
  if(offset == trov_handler_io_t::OFFSET_END)
    return range.offset_ == trov_handler_io_t::OFFSET_END &&
           range.size_ >= size;
  if(range.offset_ == trov_handler_io_t::OFFSET_END || offset < range.offset_)
    return false;
  // For a block of 50 bytes at 100, a request for 30 bytes at 120 skips 20 and just fits the 30
  // that remain; 31 bytes do not.
  uint64_t const skip = offset - range.offset_;
  return skip <= range.size_ && size <= range.size_ - skip;
}

// "bytes first-last", "bytes first-" (to the end) or "the last n bytes".
std::string range_text(uint64_t offset, uint32_t size)
{
  if(offset == trov_handler_io_t::OFFSET_END)
    return "the last " + trov::to_decimal_u32(size) + " bytes";
  if(size == UINT32_MAX)
    return "bytes " + trov::to_decimal_u64(offset) + "-";
  // The last position is inclusive, so 500 bytes from 0 read "bytes 0-499". A size of 0 must not
  // get here, as the subtraction would name a position before the first.
  return "bytes " + trov::to_decimal_u64(offset) + "-" +
         trov::to_decimal_u64(offset + size - 1);
}

// What an origin answered: its ranges, with the resource's length once known.
std::string answered_text(trov::io_cached_ranges_t const& fetched, uint64_t total)
{
  std::string text;
  for(auto const& range : fetched)
  {
    if(range->size_ == 0)
      continue;
    text += text.empty() ? "" : ", ";
    text += range_text(range->offset_, range->size_);
    if(total != trov_handler_io_t::SIZE_UNKNOWN)
      text += "/" + trov::to_decimal_u64(total);
  }
  return text.empty() ? "no bytes" : text;
}

// A range that asks nothing of a resource of known length: what reading it
// says is not the origin's answer's to tell.
bool past_the_end(trov_handler_io_t const& handler, trov::io_range_t const& range)
{
  return handler.size_ != trov_handler_io_t::SIZE_UNKNOWN &&
         (handler.size_ == 0 ||
          (range.offset != trov_handler_io_t::OFFSET_END && range.offset >= handler.size_));
}

// An origin that answers other bytes than the ones asked (a 206 whose
// Content-Range is not the Range sent) answers wrongly: the server cannot
// serve from it, and says what the origin sent for what it was asked.
void check_answered(trov_handler_io_t const& handler, trov::io_ranges_t const& asked,
                    trov::io_cached_ranges_t const& fetched)
{
  if(!handler.url().is_http() && !handler.url().is_https())
    return;
  for(trov::io_range_t range : asked)
  {
    // When reading, resolve_range would throw for such a range; get_io_buf meets that error when
    // it resolves the range itself.
    if(past_the_end(handler, range))
      continue;
    // The resource's length may be known only now.
    handler.resolve_range(range.offset, range.size);
    // A single block must hold the whole range. Two neighbours that cover it only together do not
    // count, since a view points into one block.
    bool const covered = std::any_of(
      fetched.begin(), fetched.end(),
      [&range](trov::io_cached_range_ptr const& made) {
        return covers(*made, range.offset, range.size);
      });
    if(!covered)
      throw trov::exception(
        TROV_502, "The origin " + trov::redact_http_text(handler.url().to_string()) +
                    " answered " + answered_text(fetched, handler.size_) + " when asked for " +
                    range_text(range.offset, range.size));
  }
}

} // namespace

trov_handler_io_t::trov_handler_io_t(mp4_process_context_t* context,
                                     trov::url_t const& url, uint32_t flags)
  : context_(context),
    url_(url),
    flags_(flags),
    size_(SIZE_UNKNOWN),
    total_reads_(0),
    total_read_(0),
    total_writes_(0),
    total_written_(0)
{
}

trov_handler_io_t::~trov_handler_io_t()
{
  hold_range(nullptr);
}

// Takes over the caller's reference to `view`, which may be null, and releases the one held
// before. The destructor calls it with null to give up the last.
void trov_handler_io_t::hold_range(trov::bucket_iobf_t* view)
{
  trov::bucket_iobf_t* const old = held_range_;
  held_range_ = view;
  if(old != nullptr)
    old->release();
}

trov_result trov_handler_io_t::set_option(char const* /*name*/,
                                          char const* /*value*/)
{
  return TROV_OK;
}

trov_result trov_handler_io_t::stat(char const* name, std::string& value)
{
  // A null name is treated as an empty one: it matches no key, gives TROV_NOP and leaves `value`
  // untouched.
  std::string const key = name != nullptr ? name : "";
  if(key == "total_reads")
    value = trov::to_decimal_u32(total_reads_);
  else if(key == "total_read")
    value = trov::to_decimal_u64(total_read_);
  else if(key == "total_writes")
    value = trov::to_decimal_u32(total_writes_);
  else if(key == "total_written")
    value = trov::to_decimal_u64(total_written_);
  else if(key == "effective_url")
    value = url_.to_string();
  else
    return TROV_NOP;
  return TROV_OK;
}

uint64_t trov_handler_io_t::size() const
{
  TROV_ASSERT(size_ != SIZE_UNKNOWN);
  return size_;
}

// Turns "the last n bytes" and "up to the end" into a plain offset and size once the length is
// known; before that they pass unchanged, so callers may resolve again after a fetch. With a
// length of 1000, the last 200 become 800 and 200, the last 5000 become 0 and 1000, and "from 900"
// gets size 100. Resolving a resolved range changes nothing.
void trov_handler_io_t::resolve_range(uint64_t& offset, uint32_t& size) const
{
  TROV_ASSERT(offset != OFFSET_END || size != UINT32_MAX);

  if(size_ != SIZE_UNKNOWN)
  {
    uint64_t const total = size_;
    if(offset == OFFSET_END)
    {
      if(size > total)
        size = static_cast<uint32_t>(total);
      offset = total - size;
    }
    else if(size == UINT32_MAX)
    {
      uint64_t const rest = offset < total ? total - offset : 0;
      // An error rather than a cut: a size is 32 bits wide, and a shortened range would pass for
      // the whole rest.
      if(rest > UINT32_MAX)
        throw trov::exception(TROV_403, "Range too large to map");
      size = static_cast<uint32_t>(rest);
    }
    else if(mode() == trov::io_mode_read)
    {
      if(offset >= total)
        size = 0;
      else if(size > total - offset)
        size = static_cast<uint32_t>(total - offset);
    }
  }

  // Reached by a request for no bytes and by a read that starts at or after the end.
  if(size == 0)
    throw trov::exception(TROV_500, "Invalid range");
}

trov::io_cached_range_ptr trov_handler_io_t::find_cached_range(
  uint64_t offset, uint32_t size) const
{
  for(auto const& range : cached_ranges_)
  {
    if(covers(*range, offset, size))
      return range;
  }
  return trov::io_cached_range_ptr();
}

void trov_handler_io_t::prefetch(trov::io_ranges_t& io_ranges)
{
  // Has to precede the resolving below, which may replace the UINT32_MAX that marks a request for
  // the whole resource. Such a request must be the only one.
  for(auto const& range : io_ranges)
  {
    if(range.offset == 0 && range.size == UINT32_MAX)
      TROV_ASSERT(io_ranges.size() == 1);
  }
  for(auto& range : io_ranges)
    resolve_range(range.offset, range.size);

  trov::io_ranges_t missing;
  for(auto const& range : io_ranges)
  {
    if(!find_cached_range(range.offset, range.size))
      missing.push_back(range);
  }

  // A signed URL carries its credentials: the log sees them masked.
  if(!missing.empty() && trov::log_enabled(context_, trov::log_level_trace))
  {
    std::string const shown_url = trov::redact_http_text(url_.to_string());
    std::string text;
    for(auto const& range : missing)
    {
      if(!text.empty())
        text += '\n';
      text += "MAP(";
      text += shown_url;
      text += ',';
      text += mode_name(mode());
      text += ") ";
      text += trov::to_decimal_u64(range.offset);
      text += ',';
      text += range.size == UINT32_MAX ? std::string("EOF")
                                       : trov::to_decimal_u32(range.size);
    }
    context_->log_trace(text);
  }

  // Called even when nothing is missing, so an implementation has to cope with an empty list.
  trov::io_cached_ranges_t fetched = create_io_cached_ranges(missing);
  check_answered(*this, missing, fetched);

  bool const reading = mode() == trov::io_mode_read;
  for(auto& range : fetched)
  {
    // Keep at most two ranges that nobody but the list holds, besides the
    // newest; ranges still viewed by an io_buf are never dropped here.
    std::size_t unreferenced = 0;
    // A use count of 1 means that only the list holds the block. Erasing starts at the front, so
    // the oldest go first: with three such blocks held, one is dropped and the new one makes three
    // again.
    for(auto const& entry : cached_ranges_)
    {
      if(entry.use_count() == 1)
        ++unreferenced;
    }
    for(auto iter = cached_ranges_.begin();
        unreferenced > 2 && iter != cached_ranges_.end();)
    {
      if(iter->use_count() == 1)
      {
        iter = cached_ranges_.erase(iter);
        --unreferenced;
      }
      else
        ++iter;
    }

    // Counts fetched blocks, not requests: one met from the list adds nothing. Any mode other than
    // plain reading counts as writing, at the moment the block is made.
    if(reading)
    {
      ++total_reads_;
      total_read_ += range->size_;
    }
    else
    {
      ++total_writes_;
      total_written_ += range->size_;
    }
    cached_ranges_.push_back(std::move(range));
  }
}

trov::io_buf_ptr trov_handler_io_t::get_io_buf(uint64_t offset, uint64_t len64)
{
  // UINT64_MAX asks for everything up to the end and becomes the 32-bit mark for that. A length of
  // exactly UINT32_MAX is therefore read the same way.
  TROV_ASSERT(len64 == UINT64_MAX || len64 <= UINT32_MAX);
  uint32_t size =
    len64 == UINT64_MAX ? UINT32_MAX : static_cast<uint32_t>(len64);

  trov::io_ranges_t io_ranges{ trov::io_range_t{ offset, size } };
  prefetch(io_ranges);

  // Needed again because prefetch resolved its own copy, and the fetch may have been what made the
  // length known: "from 0 to the end" of 700 bytes becomes size 700 only here.
  resolve_range(offset, size);
  trov::io_cached_range_ptr io_cached_range = find_cached_range(offset, size);
  // Outside http and https nothing has compared the fetched blocks with the request, so a block
  // that does not cover it is caught here.
  TROV_ASSERT(io_cached_range.get() != 0);

  return std::make_shared<trov::io_buf>(std::move(io_cached_range), offset,
                                        size);
}

void trov_handler_io_t::sync()
{
}

void trov_handler_io_t::start_sync(uint64_t, uint64_t)
{
}

void trov_handler_io_t::write(uint64_t offset, uint8_t const* data, uint32_t size)
{
  // UINT32_MAX would ask get_io_buf for "up to the end".
  TROV_ASSERT(size < UINT32_MAX);
  // An empty write is no error here, whereas resolve_range would throw for size 0.
  if(size == 0)
    return;
  trov::io_buf_ptr buf = get_io_buf(offset, size);
  std::memcpy(buf->data(), data, size);
  flush(buf);
}

namespace {

bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// Reads "Content-Range: bytes 0-499/1234" as 0, 499 and 1234. The outputs are set only after the
// last check, so a returned TROV_415 leaves them as they were; a total of "*" succeeds and leaves
// `total` alone.
trov_result parse_content_range(std::string const& line, uint64_t& first,
                                uint64_t& last, uint64_t& total)
{
  constexpr std::size_t name_length = 14; // "Content-Range:"
  // The header name is skipped by its length and not compared, so the caller must already have
  // recognised the line.
  if(line.size() < name_length)
    return TROV_415;

  char const* pos = line.data() + name_length;
  char const* end = line.data() + line.size();
  while(pos != end && is_space(*pos))
    ++pos;
  // The header line may still carry its CR LF.
  while(end != pos && is_space(end[-1]))
    --end;

  if(end - pos < 6 || !trov::iequals(std::string_view(pos, 6), "bytes "))
    return TROV_415;
  pos += 6;

  char const* dash = std::find(pos, end, '-');
  if(dash == end)
    return TROV_415;
  char const* slash = std::find(dash + 1, end, '/');
  if(slash == end)
    return TROV_415;

  uint64_t const range_first = trov::parse_uint64(pos, dash);
  uint64_t const range_last = trov::parse_uint64(dash + 1, slash);
  if(range_last < range_first)
    return TROV_415;

  char const* rest = slash + 1;
  bool const total_known = !(end - rest == 1 && *rest == '*');
  uint64_t range_total = 0;
  if(total_known)
  {
    range_total = trov::parse_uint64(rest, end);
    // The last position is inclusive, so the total must be greater: 0-499/500 passes, 0-499/499
    // does not.
    if(range_total <= range_last)
      return TROV_415;
  }

  // Keeps the length, last - first + 1, within 32 bits. Comparing the difference avoids the
  // addition, which could wrap for a range over all 64-bit positions.
  if(range_last - range_first >= UINT64_C(0xFFFFFFFF))
    return TROV_415;

  first = range_first;
  last = range_last;
  if(total_known)
    total = range_total;
  return TROV_OK;
}
