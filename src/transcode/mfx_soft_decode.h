#ifndef QUILLON_TRANSCODE_MFX_SOFT_DECODE_H
#define QUILLON_TRANSCODE_MFX_SOFT_DECODE_H

// The software runtime's AVC decoder, over libavcodec. One call of
// decode_frame_async takes one whole access unit (the bitstream's held
// bytes) and hands out at most one decoded picture, copied to the caller's
// NV12 work surface with the time stamp that came in with it; without a
// bitstream it drains the pictures libavcodec still holds.

#include "transcode/mfx_soft_session.h"

namespace trov {
namespace mfx_soft {

mfxStatus decode_header(session_t& s, mfxBitstream* bs, mfxVideoParam* par);
mfxStatus decode_query(session_t& s, mfxVideoParam* in, mfxVideoParam* out);
mfxStatus decode_query_io_surf(session_t& s, mfxVideoParam* par,
                               mfxFrameAllocRequest* request);
mfxStatus decode_init(session_t& s, mfxVideoParam* par);
mfxStatus decode_close(session_t& s);
mfxStatus decode_frame_async(session_t& s, mfxBitstream* bs, mfxFrameSurface1* work,
                             mfxFrameSurface1** out, mfxSyncPoint* syncp);

} // namespace mfx_soft
} // namespace trov

#endif
