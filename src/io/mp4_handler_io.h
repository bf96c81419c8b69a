#ifndef QUILLON_IO_MP4_HANDLER_IO_H
#define QUILLON_IO_MP4_HANDLER_IO_H

// The I/O handler protocol: every resource a request reads or writes (a
// local file, an HTTP object, a sub-request, a data: payload) is reached
// through a trov_handler_io_t. Callers ask for byte ranges; the handler makes
// cached ranges for what it has not fetched yet and hands out io_buf views
// that keep their cached range alive.

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

struct mp4_process_context_t;

namespace trov {

class bucket_iobf_t;
class file_handler_base_t;

/// A requested byte range of a resource.
struct io_range_t
{
  /// An offset counted back from the end of the resource.
  static constexpr uint64_t OFFSET_END = UINT64_MAX;

  /// Position in the resource, or OFFSET_END.
  uint64_t offset;
  /// Number of bytes; UINT32_MAX means up to the end.
  uint32_t size;
};

using io_ranges_t = std::vector<io_range_t>;

/// A fetched or mapped range of a resource; one implementation per handler
/// kind. Shared between the handler's list and the io_bufs over it.
class io_cached_range
{
public:
  io_cached_range(uint64_t offset, uint32_t size);
  virtual ~io_cached_range();

  io_cached_range(io_cached_range const&) = delete;
  io_cached_range& operator=(io_cached_range const&) = delete;

  /// The range's first byte.
  virtual uint8_t* data() = 0;

  /// Position in the resource; may be OFFSET_END when the handler fetched a
  /// range counted from the end of a resource of unknown size.
  uint64_t offset_;
  uint32_t size_;
};

using io_cached_range_ptr = std::shared_ptr<io_cached_range>;
using io_cached_ranges_t = std::vector<io_cached_range_ptr>;

/// The cached ranges of `io_ranges`, one each, in their order, as
/// `make_one(io_range)` makes it (how a handler fills a range is its own).
template<typename make_one_t>
io_cached_ranges_t make_each_cached_range(std::vector<io_range_t> const& io_ranges,
                                          make_one_t const& make_one)
{
  io_cached_ranges_t ranges;
  ranges.reserve(io_ranges.size());
  for(io_range_t const& io_range : io_ranges)
    ranges.push_back(make_one(io_range));
  return ranges;
}

/// A view of part of a cached range, handed to callers and buckets. Keeps
/// its cached range alive after the handler has dropped it.
class io_buf
{
public:
  io_buf(io_cached_range_ptr range, uint64_t offset, uint32_t size);

  /// The view's first byte.
  uint8_t* data() const;

  /// The number of bytes of the view.
  uint32_t size() const { return size_; }

  io_cached_range_ptr range_;
  /// Position in the resource.
  uint64_t offset_;
  uint32_t size_;
};

using io_buf_ptr = std::shared_ptr<io_buf>;

/// Open modes of the handler flags (bits 0 and 1).
constexpr uint32_t io_mode_read = 0;
constexpr uint32_t io_mode_write = 1;
constexpr uint32_t io_mode_read_write = 2;
constexpr uint32_t io_mode_mask = 3;
/// Handler flag: do not memory-map the resource.
constexpr uint32_t io_flag_no_mmap = 0x400;

} // namespace trov

/// The base of every I/O handler: one resource named by a URL, its size once
/// known, its cached ranges and its statistics. Used by the thread of its
/// request.
class trov_handler_io_t
{
public:
  static constexpr uint64_t SIZE_UNKNOWN = UINT64_MAX;
  static constexpr uint64_t OFFSET_END = trov::io_range_t::OFFSET_END;

  /// Stores the context (not owned; may be null, then nothing is logged),
  /// the URL and the open flags. Size unknown, no cached range.
  trov_handler_io_t(mp4_process_context_t* context, trov::url_t const& url,
                    uint32_t flags);

  trov_handler_io_t(trov_handler_io_t const&) = delete;
  trov_handler_io_t& operator=(trov_handler_io_t const&) = delete;

  virtual ~trov_handler_io_t();

  /// Sets a handler option; the base ignores every option and returns 0.
  virtual trov_result set_option(char const* name, char const* value);

  /// Answers a statistic: "total_reads", "total_read", "total_writes",
  /// "total_written" (decimal) and "effective_url" (the printed URL) with
  /// 0; any other name with TROV_NOP, leaving `value` unchanged.
  virtual trov_result stat(char const* name, std::string& value);

  /// Writes the buffer's bytes to the resource at its offset. The handler
  /// may release `buf` or replace it by a view of what the resource
  /// answered.
  virtual void flush(trov::io_buf_ptr& buf) = 0;

  /// Writes the `size` bytes at `data` to the resource at `offset` (size
  /// below UINT32_MAX). The base copies them into a buffer of get_io_buf and
  /// flushes it; a handler that can write the caller's bytes as they lie
  /// overrides it to spare that copy.
  virtual void write(uint64_t offset, uint8_t const* data, uint32_t size);

  /// Makes what was written so far durable: on the disk when the call
  /// returns. The base has nothing to make durable (a resource whose writes
  /// are answered by their server, a memory buffer); the file handlers sync
  /// the file's data.
  virtual void sync();

  /// Starts making the `size` bytes written at `offset` durable without
  /// waiting, so that a later sync has less left to wait for; only sync
  /// makes them durable. The base does nothing; the file handlers start
  /// the write-back of the file's pages.
  virtual void start_sync(uint64_t offset, uint64_t size);

  /// New cached ranges that cover the requested (resolved) ranges. Also
  /// called with an empty list.
  virtual trov::io_cached_ranges_t create_io_cached_ranges(
    trov::io_ranges_t const& io_ranges) = 0;

  /// The resource size; asking while it is unknown is an assertion failure.
  uint64_t size() const;

  /// Resolves a requested range against the resource size (see
  /// mp4_handler_io.cpp). Throws TROV_403 "Range too large to map" and
  /// TROV_500 "Invalid range".
  void resolve_range(uint64_t& offset, uint32_t& size) const;

  /// Makes sure every range is covered by a cached range; the ranges are
  /// resolved in place. At most two cached ranges that only the list holds
  /// stay besides the newest. A remote (http, https) resource whose answer
  /// does not cover a range asked throws TROV_502 "The origin <url>
  /// answered <its ranges> when asked for <the range>".
  void prefetch(trov::io_ranges_t& io_ranges);

  /// The oldest cached range that covers the request, or null.
  trov::io_cached_range_ptr find_cached_range(uint64_t offset,
                                              uint32_t size) const;

  /// A view of [offset, offset + len64), fetched when needed. len64 is at
  /// most UINT32_MAX, or UINT64_MAX for up to the end.
  trov::io_buf_ptr get_io_buf(uint64_t offset, uint64_t len64);

  /// This handler as a reader of a stored file (trov::file_handler_base_t),
  /// or null for any other handler. Asked for every link an answer sends,
  /// where a cast through the class hierarchy cost more than the link.
  virtual trov::file_handler_base_t const* as_file_handler() const { return nullptr; }

  /// The URL of the resource.
  trov::url_t const& url() const { return url_; }

  /// The open mode (bits 0 and 1 of the flags).
  uint32_t mode() const { return flags_ & trov::io_mode_mask; }

  /// True when the open mode is write (1).
  bool is_write_only() const { return mode() == trov::io_mode_write; }

  /// A view of the largest range fetched so far that held more than the
  /// link it was fetched for (a range shared by several links, or one the
  /// handler read ahead), or null. A link that lies inside it reads those
  /// bytes from it instead of asking the handler for another view of them.
  trov::bucket_iobf_t* held_range() const { return held_range_; }

  /// Makes `view` the held range, taking over one reference to it and
  /// releasing the one to the view it replaces.
  void hold_range(trov::bucket_iobf_t* view);

  mp4_process_context_t* context_;
  trov::url_t url_;
  uint32_t flags_;
  uint64_t size_;
  std::list<trov::io_cached_range_ptr> cached_ranges_;
  uint32_t total_reads_;
  uint64_t total_read_;
  uint32_t total_writes_;
  uint64_t total_written_;

private:
  trov::bucket_iobf_t* held_range_ = nullptr;
};

/// Parses a Content-Range header line ("Content-Range:" in any letter case,
/// then "bytes first-last/total" or "bytes first-last/*"). Sets first and
/// last, and total unless it is '*'. Returns 0, or TROV_415 for a malformed
/// line (malformed digits throw trov::parse_uint64's TROV_415).
trov_result parse_content_range(std::string const& line, uint64_t& first,
                                uint64_t& last, uint64_t& total);

#endif
