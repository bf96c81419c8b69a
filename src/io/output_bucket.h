#ifndef QUILLON_IO_OUTPUT_BUCKET_H
#define QUILLON_IO_OUTPUT_BUCKET_H

// One link of a bucket chain and the implementations it selects bytes of.
//
// A link (bucket_t) is a plain record in a circular doubly linked chain: an
// offset and a size within a counted implementation (trov::bucket_base_t).
// Links are cheap to split, share and move; bytes are copied only when a
// consumer needs them contiguous. The implementation decides where the
// bytes live: a heap block, a range of a resource behind an I/O handler, a
// buffer the handler already fetched, a pulled stream, or the output of a
// transform that has not run yet.

#include "core/mp4_exception.h"
#include "io/mp4_handler_io.h"

#include <cstdint>
#include <memory>
#include <string>

struct bucket_t;

/// A deferred transform behind XFRM links (the sample encryption and
/// decryption and the avc1-to-avc3 rewriting). Shared by atomically counted
/// pointers; runs when a link over it is first read or split.
class xfrm_func_t
{
public:
  virtual ~xfrm_func_t();

  /// The number of bytes the transform produces.
  virtual uint64_t size() const = 0;

  /// Writes exactly size() bytes to `destination`; returns 0, or a result
  /// code on failure.
  virtual trov_result read(uint8_t* destination) = 0;
};

/// A pull source behind a stream link.
class bucket_stream_reader_t
{
public:
  /// Places up to `size` bytes in `buffer` and returns their number; 0 means
  /// the stream has ended.
  virtual uint32_t read(uint8_t* buffer, uint32_t size) = 0;

  virtual ~bucket_stream_reader_t();
};

namespace trov {

/// Kinds of implementation: the big-endian reading of four ASCII letters.
constexpr uint32_t bucket_kind_heap = 0x48454150; // HEAP
constexpr uint32_t bucket_kind_file = 0x46494C45; // FILE
constexpr uint32_t bucket_kind_http = 0x48545450; // HTTP
constexpr uint32_t bucket_kind_strm = 0x5354524D; // STRM
constexpr uint32_t bucket_kind_iobf = 0x494F4246; // IOBF
constexpr uint32_t bucket_kind_xfrm = 0x5846524D; // XFRM

/// The size of the read buffer of a stream implementation, and so the
/// largest heap link one stream read produces.
constexpr uint32_t bucket_stream_buffer_size = 65536;

/// The counted implementation behind links. The count is a plain integer:
/// a chain and what it refers to belong to one request and one thread.
/// Some kinds change in place (FILE to IOBF on first read, XFRM to HEAP on
/// first read or split); every link sharing the implementation sees it.
class bucket_base_t
{
public:
  bucket_base_t();

  bucket_base_t(bucket_base_t const&) = delete;
  bucket_base_t& operator=(bucket_base_t const&) = delete;

  virtual ~bucket_base_t();

  /// The kind's four-character code.
  virtual uint32_t kind() const = 0;

  /// Sets `*data` to the bytes `bucket` selects and `*size` to their number.
  virtual void read(bucket_t* bucket, uint8_t const** data, uint64_t* size) = 0;

  /// Sets `*data` to the writable start of the block and, when `capacity`
  /// is given, the block's capacity.
  virtual void write(bucket_t* bucket, uint8_t** data, uint64_t* capacity) = 0;

  /// A new implementation of the same kind over the same bytes (count 1).
  virtual bucket_base_t* clone() const = 0;

  /// Splits `bucket` at `size` bytes: a new link over this implementation
  /// with the rest is inserted after it. Does nothing when `size` exceeds
  /// the link.
  virtual void split(bucket_t* bucket, uint64_t size);

  /// One more link refers to the implementation.
  void add_ref() { ++refcount_; }

  /// One link less; the implementation deletes itself at 0.
  void release();

  /// True when exactly one link refers to it.
  bool unique() const { return refcount_ == 1; }

  uint32_t refcount_;
};

/// A heap block, 16-byte aligned and owned.
class bucket_heap_t : public bucket_base_t
{
public:
  /// Allocates `size` bytes (std::bad_alloc on failure) and copies them from
  /// `source` when one is given.
  bucket_heap_t(void const* source, uint64_t size);
  ~bucket_heap_t() override;

  uint32_t kind() const override;
  void read(bucket_t* bucket, uint8_t const** data, uint64_t* size) override;
  void write(bucket_t* bucket, uint8_t** data, uint64_t* capacity) override;
  bucket_base_t* clone() const override;

  /// Capacity of the block.
  uint64_t size_;
  uint8_t* data_;
};

/// A view of a buffer that an I/O handler mapped or fetched.
class bucket_iobf_t : public bucket_base_t
{
public:
  explicit bucket_iobf_t(io_buf_ptr io_buf);

  uint32_t kind() const override;
  void read(bucket_t* bucket, uint8_t const** data, uint64_t* size) override;
  void write(bucket_t* bucket, uint8_t** data, uint64_t* capacity) override;
  bucket_base_t* clone() const override;

  io_buf_ptr io_buf_;
};

/// A range of a resource behind an I/O handler (FILE, HTTP, or STRM over a
/// standard stream). Nothing is fetched until a link over it is read; then
/// it becomes an IOBF implementation over the fetched buffer. A read-only
/// handler holds a view of the largest range fetched for more than one link
/// needed; a link whose bytes lie inside it is re-pointed to that view when
/// it is first read, so the bytes are neither asked for nor viewed again.
class bucket_file_t : public bucket_base_t
{
public:
  /// The handler is not owned. `size` UINT64_MAX means up to the end.
  bucket_file_t(trov_handler_io_t* handler_io, uint64_t offset,
                uint64_t size);

  uint32_t kind() const override;
  void read(bucket_t* bucket, uint8_t const** data, uint64_t* size) override;
  void write(bucket_t* bucket, uint8_t** data, uint64_t* capacity) override;
  bucket_base_t* clone() const override;

  /// True while nothing has been fetched (the kind is FILE, HTTP or STRM).
  bool is_unread() const { return !iobf_; }

  trov_handler_io_t* handler_io_;
  uint64_t offset_;
  uint64_t size_;
  uint32_t kind_;

private:
  // The handler's held range when it holds all the bytes of `bucket`, else
  // null.
  bucket_iobf_t* held_range_holding(bucket_t const& bucket) const;

  // Lets the handler hold the range just fetched when it holds more than
  // the link of `link_size` bytes needs and no less than the range held.
  void hold_fetched_range(uint64_t link_size);

  // What the implementation became on its first read.
  std::unique_ptr<bucket_iobf_t> iobf_;
};

/// A pulled stream: each read turns the link into a heap link of the next
/// chunk, with a new stream link for the rest behind it.
class bucket_stream_t : public bucket_base_t
{
public:
  /// Takes the reader over; a null reader is an assertion failure.
  explicit bucket_stream_t(std::unique_ptr<bucket_stream_reader_t> reader);
  ~bucket_stream_t() override;

  uint32_t kind() const override;
  void read(bucket_t* bucket, uint8_t const** data, uint64_t* size) override;
  void write(bucket_t* bucket, uint8_t** data, uint64_t* capacity) override;
  bucket_base_t* clone() const override;

  std::unique_ptr<bucket_stream_reader_t> reader_;
  std::unique_ptr<uint8_t[]> buffer_;
};

/// The output of a transform, produced on the first read or split; from
/// then on it is a heap block.
class bucket_xfrm_t : public bucket_base_t
{
public:
  explicit bucket_xfrm_t(std::shared_ptr<xfrm_func_t> xfrm_func);

  uint32_t kind() const override;
  void read(bucket_t* bucket, uint8_t const** data, uint64_t* size) override;
  void write(bucket_t* bucket, uint8_t** data, uint64_t* capacity) override;
  bucket_base_t* clone() const override;
  void split(bucket_t* bucket, uint64_t size) override;

  std::shared_ptr<xfrm_func_t> xfrm_func_;

private:
  // Runs the transform once; afterwards heap_ holds its output.
  void materialise();

  std::unique_ptr<bucket_heap_t> heap_;
};

/// Where the bytes of a link lie as they are stored in a regular local file,
/// for sending them straight from the file rather than reading them through
/// the link. Valid while the link's handler lives.
struct file_range_t
{
  /// The handler the link reads through: links of one handler lie in one
  /// file.
  trov_handler_io_t const* handler_;
  /// The path the handler opened.
  char const* path_;
  /// The first byte in the file.
  uint64_t offset_;
  /// The number of bytes, at least 1.
  uint64_t size_;
};

/// True, with `range` set, when `link` selects bytes of a regular local file
/// exactly as stored: an unread FILE link of known, non-zero size behind a
/// file handler (read-based or memory-mapped) opened read-only, within the
/// file's size when the handler opened it. False for any other link (heap,
/// fetched, transformed, remote or stream bytes, a device, a file open for
/// writing), whose bytes must be read through the link.
bool get_file_range(bucket_t const& link, file_range_t& range);

/// A new read-only descriptor of the file at `range`'s path when it is still
/// the very version its handler opened (device, inode, size, modification
/// and status-change times); the caller closes it. -1 when the path cannot
/// be opened or names another version (replaced, rewritten, truncated): the
/// bytes must then be read through the link. Opening never waits for a
/// FIFO's peer, and the descriptor is not inherited across exec.
int open_file_range_source(file_range_t const& range);

/// The same for the file at `path` and the version (file_t::get_version)
/// it must still have; -1 also for an empty version.
int open_file_version(char const* path, std::string const& version);

} // namespace trov

/// One link of a chain: a byte range of an implementation. A link that
/// belongs to no chain points to itself; the head link of a chain has no
/// implementation.
struct bucket_t
{
  /// An unlinked link without implementation (the head of a chain).
  bucket_t();

  /// An unlinked link that takes over one reference to `data`.
  bucket_t(uint64_t offset, uint64_t size, trov::bucket_base_t* data);

  /// Releases the implementation reference and unlinks the link.
  ~bucket_t();

  bucket_t(bucket_t const&) = delete;
  bucket_t& operator=(bucket_t const&) = delete;

  /// Links come from, and go back to, a bounded list of free ones kept per
  /// thread: an answer made afresh makes and drops hundreds of them (a
  /// few per sample), each of which the allocator would otherwise see.
  static void* operator new(std::size_t size);
  static void operator delete(void* link, std::size_t size) noexcept;

  /// A link over a new heap block of `size` bytes, copied from `source`
  /// when it is given.
  static bucket_t* heap_create(void const* source, uint64_t size);

  /// A link of `size` bytes over a new range [offset, offset + size) of the
  /// handler's resource; size UINT64_MAX means up to the end.
  static bucket_t* file_create(trov_handler_io_t* handler, uint64_t offset,
                               uint64_t size);

  /// A link of unknown size over a new stream that takes the reader over.
  static bucket_t* stream_create(std::unique_ptr<bucket_stream_reader_t> reader);

  /// A link selecting [offset, offset + size) of a transform's output.
  static bucket_t* xfrm_create(uint64_t offset, uint64_t size,
                               std::shared_ptr<xfrm_func_t> xfrm_func);

  /// A new unlinked link over this link's implementation.
  bucket_t* slice_create(uint64_t offset, uint64_t size) const;

  /// The bytes the link selects (both outputs cleared first).
  void read(uint8_t const** data, uint64_t* size);

  /// The implementation's writable block and its capacity.
  void write(uint8_t** data, uint64_t* capacity);

  /// Splits the link at `size` bytes; the rest follows in a new link.
  void split(uint64_t size);

  /// The link's size, reading the link when it is unknown.
  uint64_t establish_size();

  bucket_t* next() const { return next_; }
  bucket_t* prev() const { return prev_; }
  uint64_t offset() const { return offset_; }
  uint64_t size() const { return size_; }

  /// The implementation, or null for a head link.
  trov::bucket_base_t* bucket_base() const { return data_; }

  /// The implementation's kind; 0 for a head link.
  uint32_t kind() const;

  /// Unlinks the link from its chain; it then points to itself.
  void remove();

  /// Unlinks the link and inserts it before `position`.
  void link_before(bucket_t* position);

  /// Unlinks the link and inserts it after `position`.
  void link_after(bucket_t* position);

  /// Re-points the link to `data`, taking over one reference to it and
  /// releasing the old one.
  void set_bucket_base(trov::bucket_base_t* data);

  /// Moves the links of the chain of `source_head` that stand before `end`
  /// (all of them when `end` is the head) to the end of the chain of
  /// `destination_head`, in order.
  static void move_list_to_tail(bucket_t* source_head, bucket_t* end,
                                bucket_t* destination_head);

  bucket_t* prev_;
  bucket_t* next_;
  uint64_t offset_;
  /// UINT64_MAX when unknown.
  uint64_t size_;
  trov::bucket_base_t* data_;
};

// Entry points for the web-server glue. They never throw.
extern "C" {

/// The next link.
bucket_t* bucket_next(bucket_t* bucket);

/// The link's size (UINT64_MAX when unknown).
uint64_t bucket_size(bucket_t const* bucket);

/// bucket_t::read: returns 0, the code of a trov::exception, or TROV_500
/// for any other std::exception.
trov_result bucket_read(bucket_t* bucket, uint8_t const** data,
                        uint64_t* size);

/// Unlinks the link; it becomes a chain of its own.
void bucket_remove(bucket_t* bucket);

/// Destroys the link (nothing for null).
void bucket_free(bucket_t* bucket);

/// bucket_t::heap_create; null when memory is exhausted.
bucket_t* bucket_heap_create(void const* data, uint64_t size);

} // extern "C"

#endif
