#ifndef QUILLON_TRANSCODE_XFRM_TRANSCODE_H
#define QUILLON_TRANSCODE_XFRM_TRANSCODE_H

// The samples of one track turned into samples of another description
// through the transcoding pipeline: the filters that the change needs
// (sample-rate conversion for audio; scaling with letterbox or pillarbox
// placement, and on request a logo, for video) between a decoder of the
// source and an encoder of the target entry.

#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/model/mp4_track.h"
#include "transcode/pipeline_config.h"

#include <cstdint>
#include <string>

struct mp4_process_context_t;

namespace trov {

/// Where the built-in logo lives: a file: URL without host that names the
/// transcoder's own logo. Never fetched: the logo filter draws the built-in
/// picture whatever the URL.
extern char const* const builtin_logo_url;

/// The encoded samples of `fragment_samples` (consumed) of `trak` over
/// `timespan` (the track's timescale) as `target` describes them, in
/// `target_timescale`.
sample_table_t xfrm_transcode(mp4_process_context_t& context,
                              fragment_samples_t fragment_samples,
                              trak_t const& trak, timespan_t timespan,
                              sample_entry_t const& target,
                              uint32_t target_timescale);

/// The pipeline of xfrm_transcode: the decoder of `trak` over `timespan`,
/// the filters of make_filter_configs, the encoder of `target` at quality
/// 100.
pipeline_config_t make_transcode_config(mp4_process_context_t& context,
                                        trak_t const& trak,
                                        fragment_samples_t const& fragment_samples,
                                        timespan_t timespan,
                                        sample_entry_t const& target);

/// The filters a change from `trak`'s description to `target` needs:
/// make_filter_configs_audio for a sound track, else
/// make_filter_configs_video.
filter_configs_t make_filter_configs(mp4_process_context_t& context,
                                     fragment_samples_t const& fragment_samples,
                                     trak_t const& trak,
                                     sample_entry_t const& target);

/// A samplerate filter when the rates of the track's first entry and the
/// target differ; none otherwise.
filter_configs_t make_filter_configs_audio(trak_t const& trak,
                                           sample_entry_t const& target);

/// A grayscale logo when the request has a "transcode_logo" argument, and a
/// resize when the size or pixel aspect changes, with the picture placed by
/// its display aspect ratio (filled, letterboxed or pillarboxed; sizes and
/// offsets even). Fails (TROV_500) for an empty `fragment_samples`.
filter_configs_t make_filter_configs_video(mp4_process_context_t& context,
                                           fragment_samples_t const& fragment_samples,
                                           trak_t const& trak,
                                           sample_entry_t const& target);

/// The placement rectangle of a source picture of `source_width` x
/// `source_height` with pixel aspect `source_par` inside a target frame of
/// `target_width` x `target_height` with pixel aspect `target_par`.
resize_filter_config_t place_picture(uint32_t source_width, uint32_t source_height,
                                     frac32_t source_par, uint32_t target_width,
                                     uint32_t target_height, frac32_t target_par);

} // namespace trov

#endif
