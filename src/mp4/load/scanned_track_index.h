#ifndef QUILLON_MP4_LOAD_SCANNED_TRACK_INDEX_H
#define QUILLON_MP4_LOAD_SCANNED_TRACK_INDEX_H

// The index boxes of a scanned MP4 file (its movie box, fragment
// random-access box and first segment index) read once and kept, so that
// the fragment boundaries of its tracks can be computed without loading
// samples.

#include "io/output_buckets.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/mp4_views_fragment.h"

#include <deque>
#include <memory>

namespace trov {

class mp4_scanner_t;

class scanned_track_index_t
{
public:
  /// Reads the moov, and the mfra and first sidx when the file has them.
  /// The scanner must outlive this record.
  explicit scanned_track_index_t(mp4_scanner_t const& scanner);

  scanned_track_index_t(scanned_track_index_t const&) = delete;
  scanned_track_index_t& operator=(scanned_track_index_t const&) = delete;

  /// Views into this record's bytes; the box at a file offset is read from
  /// the scanner on demand and kept here.
  stored_track_index_t const& get() const { return index_; }

  moov_i const& moov() const { return *moov_; }

private:
  mp4_scanner_t const& scanner_;
  unique_buckets_ptr moov_box_;
  unique_buckets_ptr mfra_box_;
  unique_buckets_ptr sidx_box_;
  std::unique_ptr<moov_i> moov_;
  std::unique_ptr<mfra_i> mfra_;
  std::unique_ptr<sidx_i> sidx_;
  std::deque<unique_buckets_ptr> boxes_at_;
  stored_track_index_t index_;
};

} // namespace trov

#endif
