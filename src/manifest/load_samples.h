#ifndef QUILLON_MANIFEST_LOAD_SAMPLES_H
#define QUILLON_MANIFEST_LOAD_SAMPLES_H

// Loading the samples of one input of a presentation, whatever its format,
// as whole tracks cut to the request's time window: for the outputs that
// need whole tracks. The readers of transport streams and metadata lists
// live in areas above this one and are reached through the registered
// input readers (manifest/input_readers.h).

#include "io/output_buckets.h"
#include "manifest/ism_input.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_writer_options.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct mp4_process_context_t;

namespace trov {

/// One table per loaded track of `input`, in the reader's order, each
/// carrying the input's attributes and cut to the request's time window
/// (start widened back to a sync sample). The reader follows the extension
/// of the input's URL: .ts, .dfxp/.ttml, .srt/.vtt/.webvtt, .meta, and MP4
/// for any other. A transport stream without samples fails with the
/// assertion "No media loaded"; an MP4 whose tracks the filter all refuses
/// gives an empty list.
std::vector<std::shared_ptr<sample_table_t>> load_samples(
  mp4_process_context_t& context, ism_input_t const& input,
  mp4_writer_options_t const& options);

/// Whether `url` names a subtitle file (.ttml, .dfxp, .srt, .vtt, .webvtt),
/// which load_samples reads whole into one subtitle track.
bool is_subtitle_file(url_t const& url);

/// The one track of the subtitle file `input`, whole (the request window
/// is not applied).
sample_table_t load_subtitle_file_samples(mp4_process_context_t& context,
                                          ism_input_t const& input);

/// The request window [begin, end) in microseconds (UINT64_MAX: open) in
/// `timescale` ticks, rounded down, with one microsecond added first below
/// 1 MHz so that a bound that falls on a tick is not lost to rounding. An
/// open start gives 0, an open end UINT64_MAX; a bound beyond 64 bits of
/// ticks saturates to UINT64_MAX.
std::pair<uint64_t, uint64_t> request_window_in_timescale(uint64_t begin, uint64_t end,
                                                          uint32_t timescale);

} // namespace trov

#endif
