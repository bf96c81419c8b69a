#ifndef QUILLON_MP4_LOAD_MP4_SCANNER_H
#define QUILLON_MP4_LOAD_MP4_SCANNER_H

// The first step of reading a stored MP4 held as a bucket chain: one walk
// over the top-level boxes that remembers where the boxes the loaders need
// lie, and whole-box reads that share the chain's bytes. The walk reads
// box preambles only and stops as soon as the movie box and the start of
// the media are known, so a scan costs a handful of small reads whatever
// the size of the file.

#include "io/output_buckets.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct mp4_process_context_t;

namespace trov {

class stored_file_index_t;

class mp4_scanner_t
{
public:
  /// A box header: type, size (0: runs to the end of the file) and header
  /// size (8 or 16; 0 while not read).
  struct box_preamble_t
  {
    uint32_t type_ = 0;
    uint64_t size_ = 0;
    uint32_t header_size_ = 0;
  };

  /// A position of a top-level box. Its preamble is read on first
  /// dereference. Must not outlive its scanner.
  class const_iterator
  {
  public:
    const_iterator() = default;
    const_iterator(mp4_scanner_t const* scanner, uint64_t offset)
      : scanner_(scanner), offset_(offset)
    {
    }

    box_preamble_t const& operator*() const;
    box_preamble_t const* operator->() const { return &**this; }
    const_iterator& operator++();

    bool operator==(const_iterator const& o) const { return offset_ == o.offset_; }
    bool operator!=(const_iterator const& o) const { return offset_ != o.offset_; }

    uint64_t offset() const { return offset_; }
    /// The offset after the box (the end of the file for size 0).
    uint64_t end_offset() const;

  private:
    mp4_scanner_t const* scanner_ = nullptr;
    uint64_t offset_ = 0;
    mutable box_preamble_t preamble_;
  };

  /// Scans `buckets`, which the scanner owns from the start (it is freed
  /// also when the scan fails). Throws TROV_MISSING_FTYP, TROV_MISSING_MOOV,
  /// TROV_PREMATURE_END_OF_BOX, TROV_MISSING_PREAMBLE, TROV_415 and the
  /// ftyp_i checks (see the .cpp).
  mp4_scanner_t(mp4_process_context_t& context, unique_buckets_ptr buckets);

  mp4_scanner_t(mp4_scanner_t const&) = delete;
  mp4_scanner_t& operator=(mp4_scanner_t const&) = delete;

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const;

  /// The whole box at `it` (header included), sharing the scanned bytes.
  unique_buckets_ptr read(const_iterator const& it) const;

  /// [offset, offset + size) of the scanned bytes, shared.
  unique_buckets_ptr copy_range(uint64_t offset, uint64_t size) const;

  /// Fails with TROV_PREMATURE_END_OF_BOX "Missing <n> bytes" when the box
  /// at `it` runs past the end of the scanned bytes.
  void check_inside(const_iterator const& it) const;

  /// The offsets of the top-level moof boxes after the movie box, each box
  /// on the way checked as above.
  std::vector<uint64_t> find_moofs() const;

  /// The process cache's index of this version of the file, its movie box
  /// read into the cache now when it holds none (see
  /// track_index_cache_t::find); null without a movie box.
  std::shared_ptr<stored_file_index_t const> find_cached_index() const;

  /// A compatible brand of the ftyp (the major brand is not consulted);
  /// false without an ftyp.
  bool has_brand(uint32_t brand) const;

  /// Parses up to 16 preamble bytes; see the .cpp for the failures.
  static box_preamble_t parse_preamble(uint8_t const* data, uint64_t count);

  mp4_process_context_t& context_;
  unique_buckets_ptr buckets_;
  uint64_t filesize_ = UINT64_MAX;
  /// What names this version of the scanned resource (trov::
  /// get_source_identity of the chain as it was given); empty when the
  /// chain is not one whole resource whose changes can be told, and then
  /// nothing derived from it may be kept beyond the request.
  std::string source_identity_;

  const_iterator ftyp_;
  const_iterator uuid_;
  const_iterator bloc_;
  const_iterator moov_;
  const_iterator styp_;
  const_iterator prft_;
  const_iterator emsg_;
  const_iterator sidx_;
  const_iterator moof_;
  const_iterator mdat_;
  const_iterator mfra_;

private:
  void scan();
  bool mfra_counted_ = false;
  // Finds the mfra of a fragmented file by its mfro; the movie box read for
  // it (when no cached copy exists) is checked with
  // check_movie_samples first.
  void find_mfra();
};

} // namespace trov

#endif
