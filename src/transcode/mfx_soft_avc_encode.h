#ifndef QUILLON_TRANSCODE_MFX_SOFT_AVC_ENCODE_H
#define QUILLON_TRANSCODE_MFX_SOFT_AVC_ENCODE_H

// The software runtime's H.264 encoder, over libx264: CAVLC, no B
// pictures, closed GOPs whose IDR pictures come where the caller asks for
// them (and the first picture), VBR at the target and maximum rates, one
// thread. Pictures held back by the encoder's look-ahead come out as later
// surfaces arrive, and all of them on a drain (a null surface).

#include "transcode/mfx_soft_session.h"

namespace trov {
namespace mfx_soft {

mfxStatus avc_encode_query(session_t& s, mfxVideoParam* in, mfxVideoParam* out);
mfxStatus avc_encode_query_io_surf(session_t& s, mfxVideoParam* par,
                                   mfxFrameAllocRequest* request);
mfxStatus avc_encode_init(session_t& s, mfxVideoParam* par);
/// The started parameters; an mfxExtCodingOptionSPSPPS in the list receives
/// the SPS and PPS (each behind a 4-byte start code), the coding-option
/// buffers the options in force.
mfxStatus avc_encode_get_video_param(session_t& s, mfxVideoParam* par);
mfxStatus avc_encode_close(session_t& s);
mfxStatus avc_encode_frame_async(session_t& s, mfxEncodeCtrl* ctrl,
                                 mfxFrameSurface1* surface, mfxBitstream* bs,
                                 mfxSyncPoint* syncp);

} // namespace mfx_soft
} // namespace trov

#endif
