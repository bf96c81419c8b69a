#ifndef QUILLON_MP4_LOAD_FRAGMENT_BOUNDARIES_H
#define QUILLON_MP4_LOAD_FRAGMENT_BOUNDARIES_H

// Where the fragments of a stored track begin and end, read from the file's
// own index boxes (the movie's sample table and edit list, a segment index,
// a fragment random-access table) without loading its samples, and the
// lookups of a fragment by number or by time in such a boundary list.
//
// A boundary list is ascending, in the track's media timescale: every time
// but the last starts a fragment, the last ends the last fragment.

#include "core/mp4_types.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_index.h"
#include "mp4/mp4_views_movie.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace trov {

using time_span_t = std::pair<uint64_t, uint64_t>;

/// From the leading empty edit (0 without one) to that plus the summed stts
/// durations, in the media timescale.
time_span_t get_track_span_from_moov(moov_i const& moov, trak_i const& trak);

/// The earliest presentation time to that plus every subsegment duration,
/// in the sidx timescale.
time_span_t get_track_span_from_sidx(sidx_i const& sidx);

/// The base media decode time to that plus the summed sample durations.
time_span_t get_fragment_samples_span(fragment_samples_t const& fragment_samples);

/// The tfra of `track_id`; TROV_MISSING_TFRA without one.
tfra_i find_tfra(mfra_i const& mfra, uint32_t track_id);

/// One start per movie fragment: the time of the first entry of each run
/// of entries that share a moof offset.
std::vector<uint64_t> get_tfra_times(tfra_i const& tfra);

/// The start of the first sample and of every later sync sample of a
/// progressive track (every sample without stss), after the leading empty
/// edit.
std::vector<uint64_t> get_sync_sample_times(moov_i const& moov,
                                            trak_i const& trak);

/// The presentation time of every reference of a segment index.
std::vector<uint64_t> get_sidx_times(sidx_i const& sidx);

/// The index boxes of a stored file as its scanner finds them: the first
/// moov, mfra and sidx, and the box at a file offset (the moof that a
/// fragment random-access entry points to). Views refer into the scanner's
/// bytes, which must outlive this record.
struct stored_track_index_t
{
  moov_i const* moov_ = nullptr;
  /// Null when the file has none.
  mfra_i const* mfra_ = nullptr;
  sidx_i const* sidx_ = nullptr;
  std::function<box_reader::box_t(uint64_t offset)> box_at_;
  /// The offsets of the top-level moof boxes of a fragmented file that has
  /// neither an mfra nor a sidx to find them by.
  std::vector<uint64_t> moof_offsets_;

  bool is_fragmented() const { return moov_->mvex_ != moov_->end(); }
  bool has_fragment_index() const { return mfra_ != nullptr || sidx_ != nullptr; }
};

/// One start per movie fragment of `track_id` among the moof boxes at
/// `moof_offsets_` (the tfdt time, else where the fragment before ended),
/// then the end of the last one.
std::vector<uint64_t> get_moof_times(stored_track_index_t const& index, uint32_t track_id);

/// The span of a stored track, from the first source that exists: the
/// fragment random-access table of a fragmented file, its segment index,
/// or the movie's sample table.
time_span_t get_track_span(stored_track_index_t const& index, uint32_t track_id);

/// The time of the first tfra entry to the end of the last movie fragment
/// (its first entry's time plus the track's sample durations in that moof);
/// (0, 0) without entries.
time_span_t get_fragment_duration(stored_track_index_t const& index,
                                  tfra_i const& tfra);

/// The fragment starts of a stored track: sync samples of a progressive
/// file, one start per movie fragment from the mfra, the references of the
/// sidx, or the sync samples of the movie.
std::vector<uint64_t> get_fragment_start_times(stored_track_index_t const& index,
                                               uint32_t track_id);

/// The boundary list of a stored track (starts, then the end of its span)
/// and its media timescale. Fails with TROV_415 when the list runs
/// backwards (a damaged tfra or sidx). The scan of the file has checked
/// that the samples of the movie box lie inside it (see
/// movie_sample_bytes.h).
std::pair<std::vector<uint64_t>, uint32_t> get_fragment_times(
  stored_track_index_t const& index, uint32_t track_id);

/// The grid of `target_duration` over the span of a stored track.
std::vector<uint64_t> get_track_grid_times(stored_track_index_t const& index,
                                           uint32_t track_id, uint32_t timescale,
                                           frac32_t const& target_duration);

/// The most points make_grid_times gives: a fine grid over a long span
/// fails rather than take the memory and time it would. The same bound as
/// a grid of a live track (max_fragment_grid_entries), which the callers
/// that know the request check first, naming its option.
constexpr uint64_t max_grid_times = 100000;

/// floor(timescale * k * x / y), point k of the grid of target_duration
/// (x / y seconds), exact; UINT64_MAX when beyond 64 bits.
uint64_t grid_point(uint64_t k, uint32_t timescale,
                    frac32_t const& target_duration);

/// The least k whose grid point lies after `time`, computed rather than
/// searched, so that a fine grid costs no more than a coarse one;
/// UINT64_MAX when beyond 64 bits. A zero target duration or timescale
/// fails the check "timescale != 0 && target_duration.x_ != 0".
uint64_t grid_index_after(uint64_t time, uint32_t timescale,
                          frac32_t const& target_duration);

/// start + grid_point(k) for k = 0, 1, ... while below `end` (a point that
/// repeats, for a grid finer than a tick, is listed once), then `end`. A
/// zero target duration or timescale fails rather than loop; a grid of
/// more than max_grid_times points fails with TROV_400, the fragment length
/// being too short for the span.
std::vector<uint64_t> make_grid_times(uint64_t start, uint64_t end,
                                      uint32_t timescale,
                                      frac32_t const& target_duration);

/// The n-th time of a boundary list when it starts a fragment;
/// TROV_FRAGMENT_NOT_FOUND otherwise.
uint64_t find(std::vector<uint64_t> const& index, uint64_t n);

/// The first start not below `time` (already in the list's `timescale`)
/// when it converts to exactly `requested_time` in `requested_timescale`;
/// TROV_FRAGMENT_NOT_FOUND otherwise.
uint64_t find_by_fragment_time(std::vector<uint64_t> const& index,
                               uint64_t time, uint32_t timescale,
                               uint64_t requested_time,
                               uint32_t requested_timescale);

} // namespace trov

#endif
