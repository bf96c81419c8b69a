#ifndef QUILLON_TRANSCODE_VIDEO_ENCODER_AVC_MFX_H
#define QUILLON_TRANSCODE_VIDEO_ENCODER_AVC_MFX_H

// A started media-SDK encoder with its surface pool, shared by the video
// encoders; and the end of a video transcoding chain whose target track is
// avc1: length-prefixed AVC samples whose sample entry carries the SPS and
// PPS the encoder really produced.

#include "input/mp4_sample_source.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "transcode/mfx_session.h"
#include "transcode/mfx_surface.h"
#include "transcode/video_frame_source.h"

namespace trov {

class mfx_encoder_t
{
public:
  /// AsyncDepth + NumFrameSuggested surfaces from the request's Info, then
  /// MFXVideoENCODE_Init with the parameters (error-only check, "Can't
  /// initialize Media SDK video encoder").
  mfx_encoder_t(mfx_session_ptr session, mfxVideoParam& par,
                mfxFrameAllocRequest const& request);
  /// MFXVideoENCODE_Close (its status ignored), then the surfaces.
  ~mfx_encoder_t();

  mfx_encoder_t(mfx_encoder_t const&) = delete;
  mfx_encoder_t& operator=(mfx_encoder_t const&) = delete;

  mfx_surface_pool_t const& surfaces() const { return surfaces_; }

private:
  mfx_session_ptr session_;
  mfx_surface_pool_t surfaces_;
};

namespace video {

/// Takes ownership of the input. Everything the encoder is told comes from
/// the target entry `enc_params` (an avc1 entry with an avcC whose first
/// SPS gives size, frame rate, aspect ratio, profile, level and reference
/// count; avg_bitrate_ and max_bitrate_ the rates). Frames whose
/// keyframe_ is set become IDR pictures.
unique_sample_source_ptr create_mfx_avc1_encoder(mfx_session_ptr session,
                                                 frame_source_ptr input,
                                                 video_sample_entry_t const& enc_params);

} // namespace video

} // namespace trov

#endif
