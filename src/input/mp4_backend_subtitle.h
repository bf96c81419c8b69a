#ifndef QUILLON_INPUT_MP4_BACKEND_SUBTITLE_H
#define QUILLON_INPUT_MP4_BACKEND_SUBTITLE_H

// Subtitle files (TTML, WebVTT, SRT) given as inputs: the file is read
// whole into one subtitle track, which is cut on a fixed grid of fragments
// like a stored subtitle track, so that segment outputs serve it as they
// serve tracks of MP4 files.

#include "core/delivery.h"
#include "core/mp4_uri.h"
#include "input/mp4_backend.h"
#include "manifest/load_samples.h"
#include "mp4/load/segmenter.h"

#include <memory>
#include <vector>

struct mp4_process_context_t;

namespace trov {

/// The track of the subtitle file of `smil_switch` with every sample, the
/// record's attributes applied.
sample_table_t load_subtitle_file_track(mp4_process_context_t& context,
                                        smil_switch_t const& smil_switch);

/// The fragment boundaries of a subtitle file's track (one period): the
/// manifest's minimum fragment length for `delivery`, or two seconds,
/// as a grid over the track's span, in the track's timescale.
std::vector<segment_times_t> subtitle_file_fragment_times(mp4_process_context_t& context,
                                                          ism_t const& ism,
                                                          sample_table_t const& table,
                                                          delivery_request_t delivery);

/// subtitle_file_fragment_times of the record's subtitle file, from the
/// track kept for this version of it (and its boundaries kept per length)
/// where the file has an identity.
std::vector<segment_times_t> subtitle_input_fragment_times(mp4_process_context_t& context,
                                                           ism_t const& ism,
                                                           smil_switch_t const& smil_switch,
                                                           delivery_request_t delivery);

} // namespace trov

#endif
