#ifndef QUILLON_PROGRESSIVE_MP4_FRAGMENT_FILE_WRITER_H
#define QUILLON_PROGRESSIVE_MP4_FRAGMENT_FILE_WRITER_H

// The movie fragments of a whole fragmented file: every track cut at the
// common boundaries, the fragments of one interval in time order across
// the tracks, each entered in the random-access index.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/load/segmenter.h"
#include "mp4/model/mp4_movie.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_records.h"
#include "mp4/mp4_writer.h"
#include "mp4/mp4_writer_options.h"

#include <cstdint>
#include <vector>

namespace trov {

/// What the fragments of one file share.
struct fragmenter_state_t
{
  fragmenter_state_t(mp4_process_context_t& context, ftyp_t ftyp,
                     mp4_writer_options_t const& options, uint128_t const& iv);

  /// Encrypts what needs it (encrypt_fragment), builds the chunk of
  /// `samples` (consumed) for `trak`, numbers it, enters it in the index
  /// at the writer's count and writes it.
  void write_fragment(bucket_writer& writer, trak_t const& trak,
                      std::vector<bool> const& encrypt, fragment_samples_t samples);

  /// The samples with every run of a description marked in `encrypt`
  /// (by 1-based index) encrypted with the shared IV.
  fragment_samples_t encrypt_fragment(fragment_samples_t samples, trak_t const& trak,
                                      std::vector<bool> const& encrypt);

  mp4_process_context_t& context_;
  ftyp_t ftyp_;
  mp4_writer_options_t options_;
  uint32_t sequence_number_ = 1;
  /// Offsets counted from the first fragment.
  mfra_t mfra_;
  uint128_t iv_;
};

/// Per output track: whether each of its descriptions (1-based index i at
/// element i - 1) is protected in the output but was not in the source,
/// so that its samples are to be encrypted here.
using encrypt_marks_t = std::vector<std::vector<bool>>;

/// New buckets holding every fragment: for each boundary after the first
/// (in `boundary_timescale`) one interval per track up to the first sample
/// that reaches it, then one with the rest; within an interval the tracks
/// in order of their start time (movie order on ties, empty ones written
/// not at all). The tables' samples are consumed.
unique_buckets_ptr write_fragments(fragmenter_state_t& state, moov_t const& moov,
                                   sample_tables_t const& tables,
                                   encrypt_marks_t const& encrypt,
                                   segment_times_t const& boundaries,
                                   uint32_t boundary_timescale);

} // namespace trov

#endif
