#ifndef QUILLON_IO_HTTP_REPLY_PARSER_H
#define QUILLON_IO_HTTP_REPLY_PARSER_H

// Turning the header lines and body blocks of an HTTP reply into cached
// byte ranges: a plain body, one 206 part, or each part of a
// multipart/byteranges body. The HTTP handler feeds it from libcurl's header
// and write callbacks; it knows nothing of the transport, so it can be
// driven (and fuzzed) with bytes alone.

#include "io/mapped_allocator.h"
#include "io/mp4_handler_io.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trov {

/// A byte range of a resource received from an HTTP server, owning its
/// bytes. A range of known size takes at most that many bytes; a range of
/// unknown size grows with what arrives until it is closed.
class io_cached_range_http : public io_cached_range
{
public:
  /// Largest number of bytes reserved before any arrive; a server's
  /// declared size alone never commits more memory than this.
  static constexpr std::size_t max_initial_reserve = std::size_t(1) << 23;

  /// An empty range to be filled by append. A size of UINT32_MAX means that
  /// the size is not known yet.
  io_cached_range_http(uint64_t offset, uint32_t size);

  /// A range of `size` zero bytes, all counted as written: the buffer that
  /// a writer fills before it is flushed.
  static std::shared_ptr<io_cached_range_http> make_zero_filled(
    uint64_t offset, uint32_t size);

  uint8_t* data() override;

  /// Stores as many of the offered bytes as the range still lacks (all of
  /// them for a range of unknown size) and returns that number.
  std::size_t append(uint8_t const* data, std::size_t size);

  /// The number of bytes stored so far.
  uint64_t write_position() const { return bytes_.size(); }

  /// True when the size was given at creation (or fixed by close).
  bool size_known() const { return size_known_; }

  /// True when the size is known and every byte has arrived.
  bool complete() const;

  /// Fixes the size of the range to the bytes received.
  void close();

private:
  // Mapped once large: what a cut-off or finished reply held is given back
  // when the range goes, not kept in the allocator's arena.
  std::vector<uint8_t, mapped_allocator_t<uint8_t>> bytes_;
  bool size_known_;
};

using io_cached_range_http_ptr = std::shared_ptr<io_cached_range_http>;

/// The reply state of one request at a time. reset() before every request;
/// the resource size and the Last-Modified time live on across requests.
///
/// What a reply may bring is bounded by what was asked (expect): the bytes
/// of the ranges asked for, or max_document_size for a whole resource or a
/// range open to its end. An origin that sends more, or an endless body,
/// fails the reply with TROV_502 as soon as the bound is passed, and the
/// transport aborts the transfer instead of reading it to its end. A 200
/// answering ranges is the whole resource from its first byte: only the
/// ranges asked for are kept, and the transfer is stopped once they are
/// complete (satisfied()) when the resource's length is known; without a
/// length the rest is read (and dropped) to learn it, up to
/// max_document_size bytes.
class http_reply_parser_t
{
public:
  /// The most bytes kept of a whole resource (a playlist, a manifest, an
  /// index) or of a range open to the end: far above any such document,
  /// far below what a worker process may hold.
  static constexpr uint64_t max_document_size = uint64_t(64) << 20;

  /// `resource_size` is the handler's resource size (SIZE_UNKNOWN while
  /// unknown), learnt from Content-Range totals and Content-Length values.
  explicit http_reply_parser_t(uint64_t& resource_size);

  /// Forgets the previous reply: header lines, ranges, state and failure.
  /// The next reply is expected to be a whole resource.
  void reset();

  /// The ranges that the next request asks for (after reset); none: the
  /// whole resource. Offsets are OFFSET_END for a range at the end, sizes
  /// UINT32_MAX for a range open to the end.
  void expect(io_ranges_t const& asked);

  /// True when the transfer was stopped on purpose, with nothing more to
  /// read: every range asked for had arrived in a 200 reply, or the status
  /// was an error whose body does not matter. The transport's failure to
  /// write is then no failure of the reply.
  bool satisfied() const { return satisfied_; }

  /// A line of the reply's header block as the transport delivers it (with
  /// its line end). A status line ("HTTP/...") begins a new response (a
  /// redirect, an interim reply or the final one): it forgets the header
  /// lines of the response before and records the status.
  void on_response_header_line(char const* data, std::size_t size);

  /// A header line of the reply or of a multipart part: one trailing LF and
  /// then one trailing CR are removed; Content-Length, Content-Range and
  /// Content-Type lines (names in any letter case) are kept whole, a
  /// Last-Modified date sets last_modified_ (a value that is not an RFC 1123
  /// date is ignored), and the values of ETag, Cache-Control, Expires, Date
  /// and Age set caching_. Every line is accepted.
  void on_header_line(char const* data, std::size_t size);

  /// A block of the reply body; returns the number of bytes taken. Fewer
  /// than offered means that the reply cannot be placed (the transport then
  /// aborts the request): see failed() and error(). Bodies of replies whose
  /// status is not 2xx are taken and dropped.
  std::size_t on_body(char const* data, std::size_t size);

  /// Finishes a reply that the transport received completely: a single
  /// range of unknown size gets the size of what arrived (and, when the
  /// resource size is still unknown, so does the resource, the body being
  /// the whole resource). Throws TROV_IO_HTTP_ERROR when a range of known
  /// size lacks bytes (a truncated reply).
  void finish();

  /// True when the body could not be placed.
  bool failed() const { return failed_; }

  /// The failure raised while the body was parsed (a malformed number of a
  /// Content-Length or Content-Range line), or null when the body simply
  /// did not fit (then the request fails with TROV_IO_HTTP_ERROR).
  std::exception_ptr error() const { return error_; }

  /// The status of the last status line; 0 before one.
  long status() const { return status_; }

  /// The ranges made from the current reply, in the order they arrived.
  std::vector<io_cached_range_http_ptr> const& ranges() const
  {
    return io_cached_ranges_;
  }

  /// Moves the ranges out, leaving none.
  io_cached_ranges_t take_ranges();

  /// The Last-Modified time of the last reply that carried a valid one, in
  /// microseconds since 1970; 0 until then.
  uint64_t last_modified_;

  /// What the last response says of its versions and of how long it may
  /// be kept (values trimmed, as sent; empty when absent). Each status line
  /// forgets them, as a redirect's do not describe the answer it leads to;
  /// reset() keeps them for the caller to read after the request.
  struct caching_headers_t
  {
    std::string etag_;
    std::string cache_control_;
    std::string expires_;
    std::string date_;
    std::string age_;
  };
  caching_headers_t caching_;

  std::string content_length_line_;
  std::string content_type_line_;
  std::string content_range_line_;

private:
  enum class mode_t
  {
    first_bytes,
    single_range,
    multipart_line,
    multipart_data,
    windows,
    discard
  };

  // Keeps the value of a header line that caching_ holds.
  void keep_caching_header(std::string_view line);
  std::size_t on_body_data(char const* data, std::size_t size);
  // Appends to the one range of a plain or 206 body.
  std::size_t append_single(char const* data, std::size_t size);
  // Line mode of the multipart parser; false when the parser fails.
  bool on_multipart_data(char const* data, std::size_t size);
  // Data mode of the multipart parser; false when the parser fails.
  bool on_multipart_range_data(char const* data, std::size_t size);
  // Starts the data of a multipart part; false when the part has no usable
  // Content-Range. `taken` receives the bytes the new range took.
  bool start_multipart_range(char const* data, std::size_t size,
                             std::size_t& taken);
  std::size_t fail();
  // Fails with TROV_502 naming what the origin sent past its bound.
  std::size_t fail_bound(std::string const& what);
  // Appends to `range` within the bound of the reply; false past it.
  bool keep(io_cached_range_http& range, char const* data, std::size_t size,
            std::size_t& taken);
  // A 200 answering ranges: the ranges asked, placed in the resource.
  bool start_windows();
  // Keeps the parts of a body block that fall into the ranges asked.
  std::size_t on_windows_data(char const* data, std::size_t size);

  uint64_t& resource_size_;
  mode_t mode_;
  long status_;
  bool failed_;
  std::exception_ptr error_;
  std::string line_;
  std::vector<io_cached_range_http_ptr> io_cached_ranges_;
  io_ranges_t asked_;
  // The bytes that the ranges of this reply may keep together.
  uint64_t budget_;
  uint64_t kept_;
  // Offset in the resource of the next body byte of a 200 (windows mode).
  uint64_t position_;
  bool satisfied_;
};

/// The main type of a Content-Type header line: after the 13-character name
/// and leading white space, up to the first '/' (or the end).
std::string parse_content_type(std::string const& line);

} // namespace trov

#endif
