#include "transcode/mfx_soft_vpp.h"

// Placeholder until the component lands: every call is unsupported.

namespace trov {
namespace mfx_soft {

struct vpp_t
{
};

void vpp_deleter_t::operator()(vpp_t* p) const
{
  delete p;
}

mfxStatus vpp_query(session_t&, mfxVideoParam*, mfxVideoParam*)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus vpp_query_io_surf(session_t&, mfxVideoParam*, mfxFrameAllocRequest[2])
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus vpp_init(session_t&, mfxVideoParam*)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus vpp_close(session_t&)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus vpp_run_frame_async(session_t&, mfxFrameSurface1*, mfxFrameSurface1*, mfxExtVppAuxData*, mfxSyncPoint*)
{
  return MFX_ERR_UNSUPPORTED;
}

} // namespace mfx_soft
} // namespace trov
