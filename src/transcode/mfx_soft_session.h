#ifndef QUILLON_TRANSCODE_MFX_SOFT_SESSION_H
#define QUILLON_TRANSCODE_MFX_SOFT_SESSION_H

// The state behind one session of the software runtime: at most one
// decoder, one video processor and one encoder (JPEG or H.264), each made by its Init call
// and dropped by its Close call. The components live in their own sources;
// each supplies the deleter of its opaque record.

#include "transcode/mfx_api.h"

#include <cstring>
#include <memory>

namespace trov {
namespace mfx_soft {

struct decoder_t;
struct decoder_deleter_t { void operator()(decoder_t* p) const; };
struct vpp_t;
struct vpp_deleter_t { void operator()(vpp_t* p) const; };
struct jpeg_encoder_t;
struct jpeg_encoder_deleter_t { void operator()(jpeg_encoder_t* p) const; };
struct avc_encoder_t;
struct avc_encoder_deleter_t { void operator()(avc_encoder_t* p) const; };

struct session_t
{
  std::unique_ptr<decoder_t, decoder_deleter_t> decoder_;
  std::unique_ptr<vpp_t, vpp_deleter_t> vpp_;
  std::unique_ptr<jpeg_encoder_t, jpeg_encoder_deleter_t> encoder_;
  std::unique_ptr<avc_encoder_t, avc_encoder_deleter_t> avc_encoder_;
};

/// The sync point every finished call hands out: the runtime does its work
/// before an asynchronous call returns, so there is nothing to wait for.
mfxSyncPoint done_sync_point();

/// The largest picture width and height the runtime accepts.
constexpr mfxU32 max_picture_size = 8192;

/// Clears `par` but for its extension-buffer list, which stays the
/// caller's.
inline void clear_but_ext_list(mfxVideoParam& par)
{
  mfxExtBuffer** const ext = par.ExtParam;
  mfxU16 const num_ext = par.NumExtParam;
  std::memset(&par, 0, sizeof par);
  par.ExtParam = ext;
  par.NumExtParam = num_ext;
}

/// A Query's answer when a record is missing: MFX_ERR_NULL_PTR without the
/// output record; without the input record, the question is which fields a
/// caller may set, and `mark` sets those to 1 in the output record.
template<typename Mark>
mfxStatus answer_without_input(mfxVideoParam* out, Mark mark)
{
  if(out == nullptr)
    return MFX_ERR_NULL_PTR;
  mark(*out);
  return MFX_ERR_NONE;
}

/// What an Init checks before it makes its component: MFX_ERR_NULL_PTR
/// without parameters, MFX_ERR_UNDEFINED_BEHAVIOR when the session holds
/// one already in `slot`; MFX_ERR_NONE to go on.
template<typename Component>
mfxStatus check_init(mfxVideoParam const* par, Component const& slot)
{
  if(par == nullptr)
    return MFX_ERR_NULL_PTR;
  if(slot)
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  return MFX_ERR_NONE;
}

/// A Close: drops the component in `slot`; MFX_ERR_NOT_INITIALIZED when
/// there is none.
template<typename Component>
mfxStatus close_component(Component& slot)
{
  if(!slot)
    return MFX_ERR_NOT_INITIALIZED;
  slot.reset();
  return MFX_ERR_NONE;
}

} // namespace mfx_soft
} // namespace trov

#endif
