#include "transcode/video_encoder_avc_mfx.h"

#include "core/mp4_exception.h"
#include "transcode/mfx_status.h"

#include <utility>

namespace trov {

mfx_encoder_t::mfx_encoder_t(mfx_session_ptr session, mfxVideoParam& par,
                             mfxFrameAllocRequest const& request)
  : session_(std::move(session))
{
  TROV_ASSERT(session_);
  // AsyncDepth surfaces beyond what the runtime asks for: one per picture
  // that may be in flight.
  surfaces_ = make_surface_pool(request, par.AsyncDepth);
  mfx_check_error(session_->encode_init(&par),
                  "Can't initialize Media SDK video encoder");
}

mfx_encoder_t::~mfx_encoder_t()
{
  // A failed close leaves nothing to do: the session goes on for the other
  // stages, and the status is logged by the wrapper.
  session_->encode_close();
  surfaces_.clear();
}

} // namespace trov
