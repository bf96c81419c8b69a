#ifndef QUILLON_MP4_HDS_BOOTSTRAP_H
#define QUILLON_MP4_HDS_BOOTSTRAP_H

// HTTP Dynamic Streaming bootstrap boxes: the bootstrap (`abst`) with its
// segment-run (`asrt`) and fragment-run (`afrt`) tables, and the fragment
// random-access box (`afra`) of an F4F fragment. Records, reading, writing,
// and the two lookups every HDS request makes: the segment that holds the
// n-th fragment, and the fragment that covers a time.

#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "mp4/mp4_box_reader.h"

#include <cstdint>
#include <vector>

namespace trov {

struct ftyp_t;

/// A run of segments that all hold the same number of fragments.
struct segment_run_entry_t
{
  uint32_t first_segment_ = 0;
  uint32_t fragments_per_segment_ = 0;
};

/// A segment-run table. A run lasts until the next run's first segment;
/// the last run counts one segment.
struct asrt_t
{
  /// The segment that holds the fragment of zero-based ordinal `ordinal`
  /// (counted over all fragments of the table): 0 with `segment` set, or
  /// TROV_FRAGMENT_NOT_FOUND with `segment` untouched when the table is
  /// empty or no run with fragments holds the ordinal.
  trov_result find_segment(uint32_t ordinal, uint32_t& segment) const;

  /// The number of fragments the table describes.
  uint64_t fragment_count() const;

  /// In ascending first-segment order.
  std::vector<segment_run_entry_t> entries_;
};

/// A run of fragments of one duration; duration 0 makes the entry a marker
/// whose discontinuity indicator tells its kind (0: end of presentation).
struct fragment_run_entry_t
{
  uint32_t first_fragment_ = 0;
  uint64_t first_fragment_timestamp_ = 0;
  uint32_t fragment_duration_ = 0;
  /// Written as 8 bits, and only for a marker.
  uint32_t discontinuity_indicator_ = 0;
};

/// A fragment-run table.
struct afrt_t
{
  /// The fragment that covers time `t` (in the table's timescale): 0 with
  /// `fragment` set, or TROV_FRAGMENT_NOT_FOUND with `fragment` untouched
  /// when the table is empty or `t` lies before its first timestamp.
  trov_result find_fragment(uint64_t t, uint32_t& fragment) const;

  /// The first entry's first fragment; 0 when empty.
  uint32_t first_fragment() const;

  /// Appends a run, unless the last run has the same duration (it goes on).
  void add_fragment(uint32_t first_fragment, uint64_t timestamp,
                    uint32_t duration);

  /// Appends the end-of-presentation marker, unless the last entry is
  /// already a marker.
  void add_end_of_presentation();

  uint32_t timescale_ = 0;
  std::vector<fragment_run_entry_t> entries_;
};

/// A bootstrap.
struct abst_t
{
  /// Before reading.
  abst_t() = default;

  /// An empty bootstrap in `timescale`; versions, times and offset 0.
  explicit abst_t(uint32_t timescale) : timescale_(timescale) {}

  /// The fragments of all segment-run tables.
  uint64_t fragment_count() const;

  uint32_t version_ = 0;
  bool live_ = false;
  /// Never 0 after reading.
  uint32_t timescale_ = 0;
  uint64_t current_media_time_ = 0;
  uint64_t smpte_time_code_offset_ = 0;
  std::vector<asrt_t> segment_run_tables_;
  std::vector<afrt_t> fragment_run_tables_;
};

/// A local random-access point of a fragment.
struct afra_entry_t
{
  uint64_t time_ = 0;
  uint64_t offset_ = 0;
};

/// A random-access point in another fragment.
struct afra_global_entry_t
{
  uint64_t time_ = 0;
  uint32_t segment_ = 0;
  uint32_t fragment_ = 0;
  uint64_t afra_offset_ = 0;
  uint64_t offset_from_afra_ = 0;
};

/// A fragment random-access box.
struct afra_t
{
  uint32_t timescale_ = 0;
  std::vector<afra_entry_t> local_entries_;
  std::vector<afra_global_entry_t> global_entries_;
};

/// The bootstrap in [first, last), which starts with the `abst` box.
/// Fails with TROV_415: "Missing abst box" for an empty range, "Expected
/// abst box" when the first box is another, "Invalid timescale in abst
/// box", and when a count or a text runs past its box.
abst_t abst_read(uint8_t const* first, uint8_t const* last);

/// An `afrt` box. Fails with TROV_415: "Invalid timescale in afrt box", and
/// when a count or a text runs past the box.
afrt_t afrt_read(box_reader::box_t const& box);

/// Fills `afra` from the body of an `afra` box, [first, last) from its
/// version byte. Fails with TROV_415 when the entries run past the body.
void afra_read(uint8_t const* first, uint8_t const* last, afra_t& afra);

/// `abst` with its `asrt` and `afrt` boxes: 44 bytes plus the tables.
uint64_t abst_size(ftyp_t const& mp4_writer, abst_t const& abst);
uint64_t abst_write(ftyp_t const& mp4_writer, abst_t const& abst,
                    memory_writer& writer);

/// `asrt`: 17 bytes and 8 per run.
uint64_t asrt_size(ftyp_t const& mp4_writer, asrt_t const& asrt);
uint64_t asrt_write(ftyp_t const& mp4_writer, asrt_t const& asrt,
                    memory_writer& writer);

/// `afrt`: 21 bytes, 16 per run and 1 per marker.
uint64_t afrt_size(ftyp_t const& mp4_writer, afrt_t const& afrt);
uint64_t afrt_write(ftyp_t const& mp4_writer, afrt_t const& afrt,
                    memory_writer& writer);

/// `afra` with long ids and long offsets: 21 bytes and 16 per local entry,
/// plus 4 and 32 per global entry when there is one.
uint64_t afra_size(ftyp_t const& mp4_writer, afra_t const& afra);
uint64_t afra_write(ftyp_t const& mp4_writer, afra_t const& afra,
                    memory_writer& writer);

} // namespace trov

#endif
