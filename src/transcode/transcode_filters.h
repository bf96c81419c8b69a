#ifndef QUILLON_TRANSCODE_TRANSCODE_FILTERS_H
#define QUILLON_TRANSCODE_TRANSCODE_FILTERS_H

// The filters of an in-process transcode, appended in list order to the
// chain built so far: the first configuration sits next to the decoder and
// the last one feeds the encoder. Each track kind takes only its own
// filters; the others are refused as the client's mistake (TROV_400).

#include "mp4/entry/mp4_sample_entry.h"
#include "transcode/audio_buffer.h"
#include "transcode/mfx_session.h"
#include "transcode/pipeline_config.h"
#include "transcode/video_frame.h"
#include "transcode/video_frame_source.h"

#include <cstdint>

namespace trov {

/// `tail` with every configured filter appended; only the samplerate
/// filter is taken. Fails (TROV_500 "tail") without a tail.
audio::unique_filter_ptr append_audio_filters(audio::unique_filter_ptr tail,
                                              audio::session_ptr session,
                                              uint32_t playout_channels,
                                              filter_configs_t const& filter_configs);

/// `tail` with every configured filter appended; the samplerate and color
/// logo filters are refused. `input_entry` (borrowed) sizes the default
/// logo. Fails (TROV_500 "tail") without a tail.
video::frame_source_ptr append_video_filters(video::frame_source_ptr tail,
                                             mfx_session_ptr session,
                                             video_sample_entry_t const& input_entry,
                                             filter_configs_t const& filter_configs);

namespace video {

/// The built-in grayscale logo scaled for a picture `width` wide with
/// pixel aspect ratio `pixel_aspect` (horizontal : vertical spacing); the
/// height is not used. Unscaled for widths 1152-1408 with square pixels.
frame_t make_default_logo(mfx_session_ptr session, uint32_t width, uint32_t height,
                          frac32_t pixel_aspect);

} // namespace video

} // namespace trov

#endif
