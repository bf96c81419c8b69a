#ifndef QUILLON_IO_BUCKET_GATHER_H
#define QUILLON_IO_BUCKET_GATHER_H

// Pieces of one fetched range, sent one after the other: the samples of one
// track lying between those of another in a stored file, read together in
// one fetch. The link over them selects the pieces as if they were joined;
// a consumer that can send each piece from where it lies in the fetched
// buffer (the web-server glue, as one bucket per piece) does so, anyone
// else reads the link and gets the pieces copied together once.

#include "io/output_bucket.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace trov {

/// The GTHR kind.
constexpr uint32_t bucket_kind_gthr = 0x47544852; // GTHR

/// A piece of the source range: `offset_` counts from the range's start.
struct gather_piece_t
{
  uint64_t offset_;
  uint64_t size_;
};

/// The pieces of one source link, in order. Becomes a heap block of the
/// joined pieces when it is read or split through a link.
class bucket_gather_t : public bucket_base_t
{
public:
  /// Takes the unlinked `source` over; the `count` pieces at `pieces` lie
  /// within it and stay valid while the implementation lives.
  bucket_gather_t(bucket_t* source, std::shared_ptr<gather_piece_t const> pieces,
                  std::size_t count);
  ~bucket_gather_t() override;

  uint32_t kind() const override;
  void read(bucket_t* bucket, uint8_t const** data, uint64_t* size) override;
  void write(bucket_t* bucket, uint8_t** data, uint64_t* capacity) override;
  bucket_base_t* clone() const override;
  void split(bucket_t* bucket, uint64_t size) override;

  /// The pieces' bytes together.
  uint64_t joined_size() const { return joined_size_; }

  /// True until a read or split through a link joined the pieces.
  bool is_apart() const { return !heap_; }

  std::size_t count() const { return count_; }
  gather_piece_t const& piece(std::size_t index) const { return pieces_.get()[index]; }

  /// The bytes of the whole source range, fetched on the first call.
  void read_source(uint8_t const** data, uint64_t* size);

private:
  void materialise();

  bucket_t* source_;
  // The source's bytes once fetched: each piece asks for them.
  uint8_t const* source_data_ = nullptr;
  uint64_t source_size_ = 0;
  std::shared_ptr<gather_piece_t const> pieces_;
  std::size_t count_;
  uint64_t joined_size_;
  std::unique_ptr<bucket_heap_t> heap_;
};

/// A link over all the pieces of `source` (which it takes over).
bucket_t* create_gather_link(bucket_t* source, std::shared_ptr<gather_piece_t const> pieces,
                             std::size_t count);

} // namespace trov

#endif
