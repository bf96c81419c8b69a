#ifndef QUILLON_PROGRESSIVE_MOV_INTERLEAVE_H
#define QUILLON_PROGRESSIVE_MOV_INTERLEAVE_H

// The sample tables and the media data of a progressive file: the samples of
// all tracks are taken in half-second steps so that a player reading the
// file front to back finds every track's media near the same place, and
// each take becomes chunks of the output track.

#include "io/bucket_writer.h"
#include "mp4/model/mp4_movie.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/model/mp4_sample_time.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

/// One track being interleaved: its samples (consumed from the front as
/// they are taken) and the ID of its output track in the movie.
struct mov_track_t
{
  std::shared_ptr<sample_table_t> table_;
  uint32_t track_id_ = 0;
};

/// Appends the timing, size and sync entries of the samples to the sample
/// table of `trak` (stts, stsz, ctts, stss), their subs entries when they
/// carry unit lists, their protection records, and their duration to the
/// media's; the chunks are left to the caller.
void mov_append_sample_tables(trak_t& trak, fragment_samples_t const& take);

/// Appends the samples of one take to the sample table of `trak`: stts,
/// stsz, ctts and stss per sample, the subs entries when the samples carry
/// unit lists, and the media duration. Consecutive samples with the same
/// sample description (and, for data kept in a referenced file, contiguous
/// there) form one chunk. A self-contained chunk's bytes are moved from the
/// take's data to `payload` and its offset is its payload position; a chunk
/// of a referenced file keeps the samples' file offset and its bytes are
/// dropped.
void mov_append_samples(trak_t& trak, fragment_samples_t take,
                        bucket_writer& payload);

/// Length of one interleaving step.
constexpr uint64_t mov_step_ms = 500;

/// Takes every sample of `tracks` into the output tracks of `moov`. With
/// `one_step` each track takes all its samples at once, in track order.
/// Otherwise steps of mov_step_ms start at `start` (the earliest first
/// decode time) and in each step every track takes its samples up to the
/// step's end. Steps in which no track has a sample are passed over.
void mov_interleave(moov_t& moov, std::vector<mov_track_t>& tracks,
                    scaled_time_t const& start, bool one_step,
                    bucket_writer& payload);

} // namespace trov

#endif
