#ifndef QUILLON_MP4_MODEL_SAMPLE_TABLE_BOUNDS_H
#define QUILLON_MP4_MODEL_SAMPLE_TABLE_BOUNDS_H

// The sample count of a progressive track, checked once against every table
// that claims it before anything is sized by it. A few bytes of a sample
// table can claim billions of samples (a fixed sample size, a single
// time-to-sample run); records, time lists and walks are made per sample,
// so a count the tables do not agree on, or that no file holds, must fail
// as the file's fault instead of as memory or time spent on it. (That the
// samples lie within the file is checked when it is scanned, chunk by
// chunk: movie_sample_bytes.h.)

#include "mp4/mp4_views_stsd.h"

#include <cstdint>

namespace trov {

/// The most samples one track of a progressive file may have (8388608):
/// 23 hours of 100 pictures a second, or 48 hours of AAC at 48 kHz. Each
/// sample becomes a record of its own (under 100 bytes) when the whole
/// track is read.
constexpr uint32_t max_track_samples = uint32_t{1} << 23;

/// The sample count of `stbl` (0 without an stsz), after checking that
/// stsz claims at most max_track_samples, that the time-to-sample runs
/// (when there is an stts) add up to it exactly, and that the chunks of
/// stsc and stco (when there are both, and stco has any) hold at least
/// that many. Fails with
/// TROV_415 "Invalid <box> box: ..." naming the box and the counts.
uint32_t checked_sample_count(stbl_i const& stbl);

} // namespace trov

#endif
