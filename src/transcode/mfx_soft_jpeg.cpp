#include "transcode/mfx_soft_jpeg.h"

// Placeholder until the component lands: every call is unsupported.

namespace trov {
namespace mfx_soft {

struct jpeg_encoder_t
{
};

void jpeg_encoder_deleter_t::operator()(jpeg_encoder_t* p) const
{
  delete p;
}

mfxStatus jpeg_query(session_t&, mfxVideoParam*, mfxVideoParam*)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus jpeg_query_io_surf(session_t&, mfxVideoParam*, mfxFrameAllocRequest*)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus jpeg_init(session_t&, mfxVideoParam*)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus jpeg_get_video_param(session_t&, mfxVideoParam*)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus jpeg_close(session_t&)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus jpeg_encode_frame_async(session_t&, mfxEncodeCtrl*, mfxFrameSurface1*, mfxBitstream*, mfxSyncPoint*)
{
  return MFX_ERR_UNSUPPORTED;
}

} // namespace mfx_soft
} // namespace trov
