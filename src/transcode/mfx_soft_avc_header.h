#ifndef QUILLON_TRANSCODE_MFX_SOFT_AVC_HEADER_H
#define QUILLON_TRANSCODE_MFX_SOFT_AVC_HEADER_H

// The stream header of H.264 Annex B bytes read into the SDK's video
// parameters, as a decoder's DecodeHeader call reports it: the picture
// (coded size, crop rectangle, frame rate, aspect ratio, picture structure)
// and the profile and level. The runtime always hands out 8-bit NV12, so
// that is the format reported whatever the stream's chroma format and bit
// depth.

#include "transcode/mfx_api.h"

#include <cstdint>

namespace trov {
namespace mfx_soft {

/// Fills par.mfx.FrameInfo, CodecProfile and CodecLevel from the first PPS
/// of [first, last) and the SPS it refers to; the other fields of `par` are
/// left alone. Answers MFX_ERR_MORE_DATA when the bytes hold no SPS or no
/// PPS, and MFX_ERR_UNSUPPORTED when the sets do not parse, the picture is
/// wider or taller than max_picture_size, or the crop rectangle leaves no
/// picture. Never throws.
mfxStatus read_avc_header(uint8_t const* first, uint8_t const* last,
                          mfxVideoParam& par);

} // namespace mfx_soft
} // namespace trov

#endif
