#ifndef QUILLON_TRANSCODE_VIDEO_DECODER_AVC_MFX_H
#define QUILLON_TRANSCODE_VIDEO_DECODER_AVC_MFX_H

// The head of a video transcoding chain: the samples of one AVC track
// (avc1 or avc3) fed to the media SDK's decoder as an Annex B stream, and
// the decoded NV12 frames with their presentation times in the track's
// timescale, strictly increasing, ending with an empty frame at the track's
// end time.

#include "input/mp4_sample_source.h"
#include "transcode/mfx_session.h"
#include "transcode/video_frame_source.h"

namespace trov {
namespace video {

/// Takes ownership of the input. Fails (TROV_500) when it has no sample or
/// its first sample is not a sync sample.
frame_source_ptr create_mfx_avc1_decoder(mfx_session_ptr session,
                                         unique_sample_source_ptr input);

} // namespace video
} // namespace trov

#endif
