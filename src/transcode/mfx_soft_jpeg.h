#ifndef QUILLON_TRANSCODE_MFX_SOFT_JPEG_H
#define QUILLON_TRANSCODE_MFX_SOFT_JPEG_H

// The software runtime's JPEG encoder, over libjpeg: one baseline 4:2:0
// picture per NV12 surface (its crop rectangle), written behind the
// bitstream's held bytes, stamped with the surface's time.

#include "transcode/mfx_soft_session.h"

namespace trov {
namespace mfx_soft {

mfxStatus jpeg_query(session_t& s, mfxVideoParam* in, mfxVideoParam* out);
mfxStatus jpeg_query_io_surf(session_t& s, mfxVideoParam* par,
                             mfxFrameAllocRequest* request);
mfxStatus jpeg_init(session_t& s, mfxVideoParam* par);
mfxStatus jpeg_get_video_param(session_t& s, mfxVideoParam* par);
mfxStatus jpeg_close(session_t& s);
mfxStatus jpeg_encode_frame_async(session_t& s, mfxEncodeCtrl* ctrl,
                                  mfxFrameSurface1* surface, mfxBitstream* bs,
                                  mfxSyncPoint* syncp);

} // namespace mfx_soft
} // namespace trov

#endif
