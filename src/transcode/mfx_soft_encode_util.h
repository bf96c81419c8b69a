#ifndef QUILLON_TRANSCODE_MFX_SOFT_ENCODE_UTIL_H
#define QUILLON_TRANSCODE_MFX_SOFT_ENCODE_UTIL_H

// The software runtime's encoders and what they share: the table of calls
// each answers, the surface request of an encoder that copies each picture
// before its call returns, the pitch of a surface, and the rule for the
// bytes a caller's bitstream already holds.

#include "transcode/mfx_api.h"
#include "transcode/mfx_soft_session.h"

namespace trov {
namespace mfx_soft {

/// The encode calls of one encoder, for the session to hand on.
struct encode_entries_t
{
  mfxStatus (*query)(session_t& s, mfxVideoParam* in, mfxVideoParam* out);
  mfxStatus (*query_io_surf)(session_t& s, mfxVideoParam* par,
                             mfxFrameAllocRequest* request);
  mfxStatus (*init)(session_t& s, mfxVideoParam* par);
  mfxStatus (*get_video_param)(session_t& s, mfxVideoParam* par);
  mfxStatus (*close)(session_t& s);
  mfxStatus (*encode_frame_async)(session_t& s, mfxEncodeCtrl* ctrl,
                                  mfxFrameSurface1* surface, mfxBitstream* bs,
                                  mfxSyncPoint* syncp);
};

/// The H.264 encoder, over libx264: CAVLC, no B pictures, closed GOPs whose
/// IDR pictures come where the caller asks for them (and the first
/// picture), VBR at the target and maximum rates, one thread. Pictures
/// held back by the encoder's look-ahead come out as later surfaces
/// arrive, and all of them on a drain (a null surface). Its get_video_param
/// fills an mfxExtCodingOptionSPSPPS in the list with the SPS and PPS (each
/// behind a 4-byte start code), the coding-option buffers with the options
/// in force.
extern encode_entries_t const avc_encode_entries;

/// The JPEG encoder, over libjpeg: one baseline 4:2:0 picture per NV12
/// surface (its crop rectangle), written behind the bitstream's held bytes,
/// stamped with the surface's time.
extern encode_entries_t const jpeg_encode_entries;

/// One system-memory surface of the frame description: the picture is
/// taken before the encode call returns, so one is enough.
mfxFrameAllocRequest one_surface_encode_request(mfxFrameInfo const& info);

/// The surface's row pitch in bytes (both halves of the field).
mfxU64 surface_pitch(mfxFrameData const& data);

/// A bitstream a picture can be written into, behind its held bytes: a
/// buffer, and held bytes inside it.
mfxStatus check_encode_bitstream(mfxBitstream const& bs);

} // namespace mfx_soft
} // namespace trov

#endif
