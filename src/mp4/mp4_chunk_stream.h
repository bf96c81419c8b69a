#ifndef QUILLON_MP4_MP4_CHUNK_STREAM_H
#define QUILLON_MP4_MP4_CHUNK_STREAM_H

// Cutting a fragmented MP4 that arrives as a stream (a bucket chain whose
// stream links learn their sizes only as data arrives) into chunks that are
// each a complete fragmented MP4: the preamble (the boxes up to and
// including the movie box) followed by one fragment (the styp, prft and emsg
// boxes that lead it, its moof, its mdat and whatever follows up to the next
// fragment). Bytes are moved, never copied; every chunk shares the
// preamble's data.

#include "io/output_buckets.h"

#include <cstdint>
#include <memory>

struct mp4_process_context_t;

namespace trov {

/// The largest box, preamble and chunk (copied preamble included) that a
/// stream may hold: 32 MiB.
constexpr uint64_t mp4_chunk_stream_max_size = 33554432;

/// Takes whole boxes off the front of a bucket chain.
class mp4_box_stream_t
{
public:
  /// One box taken off the stream, with its bytes.
  class box_t
  {
  public:
    /// The end-of-stream marker: size 0, no bytes.
    box_t() = default;
    box_t(uint32_t type, uint64_t size, uint32_t header_size,
          unique_buckets_ptr buckets);

    /// The four-character type; 0 for a box whose 32-bit size is 2 to 7.
    uint32_t type() const { return type_; }
    /// The whole size, header included; 0 at the end of the stream.
    uint64_t size() const { return size_; }
    /// The header bytes taken to read size and type: 4, 8 or 16.
    uint32_t header_size() const { return header_size_; }
    /// True for the end-of-stream marker.
    bool end() const { return size_ == 0; }

    /// The chain that holds the box's bytes, header included.
    buckets_t* buckets() const { return buckets_.get(); }
    /// Hands the chain over.
    unique_buckets_ptr release() { return std::move(buckets_); }

  private:
    uint32_t type_ = 0;
    uint64_t size_ = 0;
    uint32_t header_size_ = 0;
    unique_buckets_ptr buckets_;
  };

  /// Reads from `input`, which is not owned and must outlive the stream.
  /// Fails with "input_ != nullptr" for a null chain.
  explicit mp4_box_stream_t(buckets_t* input);

  /// The next whole box, moved off the front of the input, or the
  /// end-of-stream marker when the input is empty. Fails (code 13) for a box
  /// larger than 32 MiB ("box stream reader error: box size (N) exceeds
  /// maximum (33554432)"), one smaller than the header bytes it needed (a
  /// size field of 0 included: "box stream reader error: box size (N) is
  /// less than preamble size (M)"), and one that the stream ends inside
  /// ("buckets_move(): offset out of range").
  box_t read();

private:
  buckets_t* input_;
};

/// The chunks of a fragmented MP4 stream, one fragment each.
class mp4_chunk_stream_t
{
public:
  /// The source of chunks behind the stream.
  class impl_t
  {
  public:
    /// The next chunk, or null at the end.
    virtual unique_buckets_ptr next() = 0;
    virtual ~impl_t();
  };

  /// Reads the preamble off `input` and chooses how to cut the rest: by
  /// fragments when a box that starts a fragment follows the movie box, or
  /// the whole input as one chunk when none does. Fails (code 13) with "end
  /// of stream expecting moov box" when the stream ends before a moov, and
  /// like mp4_box_stream_t::read and the size limit of every chunk
  /// ("mp4_chunk_stream_t: maximum chunk size 33554432 exceeded").
  /// `context` is used for logging and must outlive the chunk stream.
  mp4_chunk_stream_t(mp4_process_context_t& context, unique_buckets_ptr input);

  ~mp4_chunk_stream_t();

  mp4_chunk_stream_t(mp4_chunk_stream_t const&) = delete;
  mp4_chunk_stream_t& operator=(mp4_chunk_stream_t const&) = delete;

  /// The next chunk as a new chain, or null at the end of the stream. Fails
  /// with "end of stream expecting moof box" when a fragment ends before its
  /// moof. After a failure the stream is not usable.
  unique_buckets_ptr next();

private:
  std::unique_ptr<impl_t> impl_;
};

/// Whether a box of `type` starts a chunk: emsg, moof, prft or styp.
bool starts_chunk(uint32_t type);

} // namespace trov

#endif
