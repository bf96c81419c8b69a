#ifndef QUILLON_IO_BUCKET_WRITER_H
#define QUILLON_IO_BUCKET_WRITER_H

// Appending to and consuming from bucket chains.

#include "io/output_buckets.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace trov {

/// Appends to the end of a chain. Small writes fill heap blocks that the
/// chain shares piece by piece; ranges of links and of resources are
/// appended as references, joined with their neighbours where they touch
/// or nearly touch.
class bucket_writer
{
public:
  /// Gap between two ranges of one resource up to which they are joined.
  static constexpr uint64_t max_join_gap = 8192;
  /// Largest span that joined ranges of one resource may cover.
  static constexpr uint64_t max_join_span = 0x400000;

  /// A writer at the end of `buckets`; new heap blocks hold at least
  /// `min_block_size` bytes (0 allowed).
  bucket_writer(buckets_t* buckets, uint64_t min_block_size);

  /// Destroys the pending heap link; the block lives on in the chain.
  ~bucket_writer();

  bucket_writer(bucket_writer const&) = delete;
  bucket_writer& operator=(bucket_writer const&) = delete;

  /// The chain must be empty; sets the written count to 0.
  void reset();

  /// The chain's size when the writer was made plus every length appended.
  uint64_t written() const { return written_; }

  /// Copies [first, last) into heap blocks.
  void write_bytes(uint8_t const* first, uint8_t const* last)
  {
    copy_bytes(first, static_cast<uint64_t>(last - first));
  }

  /// write_bytes of the characters [first, last) of a contiguous range.
  template<typename Iterator>
  void write_range(Iterator first, Iterator last)
  {
    static_assert(sizeof(*first) == 1, "bucket_writer writes bytes");
    if(first != last)
      copy_bytes(reinterpret_cast<uint8_t const*>(&*first),
                 static_cast<uint64_t>(std::distance(first, last)));
  }

  /// write_bytes of `size` characters.
  void write_chars(char const* text, std::size_t size)
  {
    copy_bytes(reinterpret_cast<uint8_t const*>(text), size);
  }

  /// write_bytes of a byte vector.
  void write_vector(std::vector<uint8_t> const& bytes)
  {
    copy_bytes(bytes.data(), bytes.size());
  }

  /// write_bytes of a text.
  void write_string(std::string const& text)
  {
    write_chars(text.data(), text.size());
  }

  /// Reserves `size` contiguous bytes at the end of the output and returns
  /// them for the caller to fill before the chain is read.
  uint8_t* allocate(uint64_t size);

  /// The bytes allocate can still hand out from the pending block, without
  /// starting a new one (0 without a pending block).
  uint64_t available() const { return room(); }

  /// One byte.
  void write_u8(uint8_t value);

  /// The upper-case hexadecimal text of [first, last).
  void write_hex(uint8_t const* first, uint8_t const* last);

  /// The Base64 text (standard alphabet, '=' padding) of [first, last).
  void write_base64(uint8_t const* first, uint8_t const* last);

  /// Appends [offset, offset + size) of another chain without consuming it:
  /// whole links are shared, partial ones sliced.
  void write(buckets_t const* buckets, uint64_t offset, uint64_t size);

  /// Appends [offset, offset + size) of a resource, joined with a range of
  /// the same resource among the last two links when close enough.
  void write_io_range(trov_handler_io_t* handler, uint64_t offset,
                      uint64_t size);

  /// Appends `size` bytes of `bucket` from `offset` within it.
  void append_slice(bucket_t const* bucket, uint64_t offset, uint64_t size);

  /// Moves the link to the end of the chain.
  void write_bucket(bucket_t* bucket);

  /// Moves every link of `buckets` to the end, in order.
  void write_all_buckets(buckets_t* buckets);

  /// Moves the first `size` bytes of `buckets` to the end (fails like
  /// buckets_move when it holds fewer).
  void write_buckets_prefix(buckets_t* buckets, uint64_t size);

  /// write_all_buckets, then frees the emptied chain.
  void write_owned_buckets(unique_buckets_ptr buckets);

private:
  // Copies `size` bytes into heap blocks.
  void copy_bytes(uint8_t const* data, uint64_t size);

  // Lengthens the last link by `size` when the piece at `offset` of
  // `bucket` follows it in the same implementation; false otherwise.
  bool extend_last_link(bucket_t const* bucket, uint64_t offset, uint64_t size);

  // Starts a new heap block of at least `size` bytes.
  void new_block(uint64_t size);

  // Room left in the pending block (0 without one).
  uint64_t room() const;

  // The writable start of the pending block.
  uint8_t* block() const;

  bucket_t* head_;
  uint64_t min_block_size_;
  uint64_t written_;
  bucket_t* pending_;
  // The pending block's bytes and capacity, kept so that the many small
  // allocations of a packetiser cost no virtual call.
  uint8_t* block_data_ = nullptr;
  uint64_t block_capacity_ = 0;
};

/// Consumes a chain from the front.
class bucket_reader
{
public:
  explicit bucket_reader(buckets_t* buckets) : buckets_(buckets) {}

  /// Copies the first `size` bytes into `destination` and removes them.
  /// Fails with the "Unexpected EOF" assertion when the chain runs out;
  /// the bytes copied before stay removed.
  void read(uint8_t* destination, uint64_t size);

  /// Removes the first `size` bytes (trov::buckets_skip).
  void skip(uint64_t size);

  buckets_t* buckets_;
};

} // namespace trov

#endif
