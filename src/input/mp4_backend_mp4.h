#ifndef QUILLON_INPUT_MP4_BACKEND_MP4_H
#define QUILLON_INPUT_MP4_BACKEND_MP4_H

// The backends over a stored MP4 or fragmented MP4 file: fragments cut
// where the file's own index says (sync samples, movie fragments, segment
// index), merged to the manifest's minimum fragment length and split at
// splice points; and the "vod2live" mode, in which a stored presentation
// repeats as an endless live loop.

#include "core/delivery.h"
#include "core/mp4_types.h"
#include "core/mp4_uri.h"
#include "input/mp4_backend.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/load/segmenter.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_views_fragment.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace trov {

/// The fragment boundaries of track `track_id` of a scanned file, one list
/// per period. `minimum_fragment_length` (seconds; numerator 0: none)
/// merges short fragments; without one, a progressive file's track whose
/// every sample is a sync sample gets two seconds. With `splice_media` the
/// splice points of the SCTE-35 messages among `emsgs` (of the types in
/// `time_signal`) split the periods, except for a timed-metadata track.
std::vector<segment_times_t> read_fragment_times(
  mp4_process_context_t& context, mp4_scanner_t const& scanner,
  uint32_t track_id, frac32_t minimum_fragment_length,
  std::vector<emsg_t> const& emsgs, bool splice_media,
  std::set<uint32_t> const& time_signal);

/// Refuses with TROV_400, naming the option, a subtitle track of a stored
/// file that the output's minimum fragment length would cut into more grid
/// slots than max_fragment_grid_entries; any other track passes.
void check_stored_subtitle_grid(ism_t const& ism, delivery_request_t delivery,
                                mp4_scanner_t const& scanner, uint32_t track_id);

/// The fragments of one track of a stored MP4 file. Everything but the
/// samples is read at construction.
class backend_file_mp4 : public fragment_backend
{
public:
  backend_file_mp4(delivery_request_t delivery, ism_t& ism, url_t const& url,
                   uint32_t track_id, mp4_process_context_t& context);

  /// Index i (0-based); in vod2live mode i wraps over the n fragments and
  /// the result moves by (i / n) times the loop's pass (the longest track
  /// of the presentation).
  sample_table_t fragment_by_index(output_track_t& track, uint64_t index) override;

  /// The fragment starting exactly at `time` (output timescale); in
  /// vod2live mode the time wraps over the loop and the result is moved to
  /// the requested time.
  sample_table_t fragment_by_time(output_track_t& track, uint64_t time) override;

  /// The boundaries: fragment i spans [times[i], times[i + 1]).
  std::vector<uint64_t> const& get_times() const { return times_periods_->front(); }

private:
  sample_table_t looped_fragment_by_time(output_track_t& track, uint64_t time,
                                         uint32_t timescale, uint32_t output_timescale);
  sample_table_t load_fragment(output_track_t& track, std::size_t k);

  delivery_request_t delivery_;
  ism_t& ism_;
  url_t url_;
  mp4_process_context_t& context_;
  mp4_scanner_t scanner_;
  uint32_t track_id_;
  trak_t trak_;
  // One list: the periods flattened.
  std::shared_ptr<std::vector<segment_times_t> const> times_periods_;
  std::vector<emsg_t> emsgs_;
  /// vod2live: one pass of the presentation's loop in the track's
  /// timescale, at or after the track's end.
  uint64_t loop_ = 0;
};

/// The samples of one track of a stored MP4 file over a time span.
class timespan_backend_mp4 : public timespan_backend
{
public:
  timespan_backend_mp4(mp4_process_context_t& context, url_t const& url,
                       uint32_t track_id);

  sample_table_t samples_in_timespan(time_span_t timespan,
                                     uint32_t timescale) override;

private:
  mp4_process_context_t& context_;
  url_t url_;
  uint32_t track_id_;
  mp4_scanner_t scanner_;
};

std::unique_ptr<fragment_backend> create_fragment_backend_mp4(
  delivery_request_t delivery, ism_t& ism, url_t const& url, uint32_t track_id,
  mp4_process_context_t& context);

std::unique_ptr<timespan_backend> create_timespan_backend_mp4(
  mp4_process_context_t& context, url_t const& url, uint32_t track_id);

} // namespace trov

#endif
