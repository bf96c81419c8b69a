#ifndef QUILLON_MP4_LOAD_MP4_LOAD_MOOV_H
#define QUILLON_MP4_LOAD_MP4_LOAD_MOOV_H

// Loading one track of a scanned MP4 into a sample table: the samples of a
// time span from the movie box's sample table and from the fragments that
// follow it, the edit list folded into them, cut to the span, with bucket
// chains that share the file's bytes. Also the data of meta-box items.

#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_records.h"

#include <cstdint>
#include <utility>
#include <vector>

struct mp4_process_context_t;

namespace trov {

class mp4_scanner_t;
struct moov_i;
struct trak_i;
struct sample_table_checkpoints_t;

/// The samples of track `track_id` in `timespan` (media timescale, end
/// exclusive; [0, UINT64_MAX] is the whole track). `source_url` names the
/// scanned file; data references are resolved against it and may not
/// leave its scheme, authority or directory. Throws TROV_MISSING_TRAK for
/// an unknown track and TROV_415 naming the box for damaged tables.
sample_table_t load_track_samples(mp4_process_context_t& context,
                                  mp4_scanner_t const& scanner, uint32_t track_id,
                                  url_t const& source_url,
                                  std::pair<uint64_t, uint64_t> const& timespan);

/// The base media decode time (UINT64_MAX when there is no sample) and the
/// samples in `timespan` of the movie box's sample table of a track.
/// `filesize` bounds the sample data of a self-contained track.
std::pair<uint64_t, std::vector<sample_t>> get_samples_stbl(
  moov_i const& moov, trak_t const& trak, uint32_t track_id,
  std::pair<uint64_t, uint64_t> const& timespan, uint64_t filesize);

/// The same, with the walks over the tables started at `checkpoints` (null:
/// none), which must be create_sample_table_checkpoints of this movie box
/// and track; same result, same failures.
std::pair<uint64_t, std::vector<sample_t>> get_samples_stbl(
  moov_i const& moov, trak_t const& trak, uint32_t track_id,
  std::pair<uint64_t, uint64_t> const& timespan, uint64_t filesize,
  sample_table_checkpoints_t const* checkpoints);

/// Folds the track's edit list into the samples' composition offsets when
/// the edit starts at or before `first_stored_cto`, the composition offset
/// of the track's first stored sample (so that where a read begins does
/// not decide it); else keeps the edit's start.
void remove_edits(mp4_process_context_t& context, trak_t& trak,
                  fragment_samples_t& samples, int32_t first_stored_cto);

/// The data of the items, one range per extent, each in the resource its
/// data reference names (checked like every data reference).
unique_buckets_ptr read_iloc_items(mp4_process_context_t& context, dref_t const& dref,
                                   iloc_t const& iloc, url_t const& source_url);

} // namespace trov

#endif
