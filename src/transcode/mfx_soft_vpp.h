#ifndef QUILLON_TRANSCODE_MFX_SOFT_VPP_H
#define QUILLON_TRANSCODE_MFX_SOFT_VPP_H

// The software runtime's video processor, over libswscale: it scales the
// input surface's crop rectangle into the output surface's crop rectangle
// (NV12 to NV12) and carries the time stamp over. Output pixels outside
// the rectangle are left as they were.

#include "transcode/mfx_soft_session.h"

namespace trov {
namespace mfx_soft {

mfxStatus vpp_query(session_t& s, mfxVideoParam* in, mfxVideoParam* out);
mfxStatus vpp_query_io_surf(session_t& s, mfxVideoParam* par,
                            mfxFrameAllocRequest request[2]);
mfxStatus vpp_init(session_t& s, mfxVideoParam* par);
mfxStatus vpp_close(session_t& s);
mfxStatus vpp_run_frame_async(session_t& s, mfxFrameSurface1* in, mfxFrameSurface1* out,
                              mfxExtVppAuxData* aux, mfxSyncPoint* syncp);

} // namespace mfx_soft
} // namespace trov

#endif
