#ifndef QUILLON_TRANSCODE_VIDEO_FACTORY_H
#define QUILLON_TRANSCODE_VIDEO_FACTORY_H

// The first and last stages of a video transcode, chosen by the sample
// entry's own code (never the original code of a protected entry), and the
// media-SDK session they share: AVC ('avc1') is decoded; AVC and JPEG
// ('jpeg') are encoded.

#include "core/mp4_options.h"
#include "core/mp4_process_context.h"
#include "input/mp4_sample_source.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "transcode/mfx_session.h"
#include "transcode/video_frame_source.h"

#include <cstdint>

namespace trov {

/// The engine a request asks for: 0 (transcode_auto, the default), 1
/// (transcode_sw) or 2 (transcode_hw).
enum transcode_mode_t : uint32_t
{
  transcode_mode_auto = 0,
  transcode_mode_sw = 1,
  transcode_mode_hw = 2
};

/// The engine of the last of the arguments `transcode_auto`, `transcode_sw`
/// and `transcode_hw` among the request's option pairs (names compared
/// exactly, values ignored); transcode_mode_auto without any.
uint32_t get_transcode_mode(mp4_options_t const& options);

/// A new session for `context` on the engine of `engine_mode` (hardware for
/// mode 2 only; auto opens the software runtime like mode 1). Fails as
/// mfx_session_impl_t does, leaving nothing behind.
mfx_session_ptr make_mfx_session(mp4_process_context_t* context,
                                 uint32_t engine_mode);

namespace video {

/// The decoder of sample entry 1 of `sample_source`'s track (moved in).
/// Fails with TROV_500 "sample_source != nullptr" without a source, and
/// with TROV_NOT_IMPLEMENTED "input_codec=\"<code>\" not implemented" for a
/// code other than avc1 (avc3 included).
frame_source_ptr create_decoder(mfx_session_ptr session,
                                unique_sample_source_ptr sample_source);

/// The encoder at the end of `input` (moved in) for `target_entry`; the
/// quality goes to the JPEG encoder. Fails with TROV_NOT_IMPLEMENTED
/// "output_codec=\"<code>\" not implemented" for a code other than avc1 and
/// jpeg, and as the chosen encoder does.
unique_sample_source_ptr create_encoder(mfx_session_ptr session,
                                        frame_source_ptr input,
                                        video_sample_entry_t const& target_entry,
                                        uint32_t quality);

} // namespace video
} // namespace trov

#endif
