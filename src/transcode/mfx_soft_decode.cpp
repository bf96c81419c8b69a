#include "transcode/mfx_soft_decode.h"

// Placeholder until the component lands: every call is unsupported.

namespace trov {
namespace mfx_soft {

struct decoder_t
{
};

void decoder_deleter_t::operator()(decoder_t* p) const
{
  delete p;
}

mfxStatus decode_header(session_t&, mfxBitstream*, mfxVideoParam*)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus decode_query(session_t&, mfxVideoParam*, mfxVideoParam*)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus decode_query_io_surf(session_t&, mfxVideoParam*, mfxFrameAllocRequest*)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus decode_init(session_t&, mfxVideoParam*)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus decode_close(session_t&)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus decode_frame_async(session_t&, mfxBitstream*, mfxFrameSurface1*, mfxFrameSurface1**, mfxSyncPoint*)
{
  return MFX_ERR_UNSUPPORTED;
}

} // namespace mfx_soft
} // namespace trov
