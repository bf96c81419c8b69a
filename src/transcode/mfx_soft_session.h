#ifndef QUILLON_TRANSCODE_MFX_SOFT_SESSION_H
#define QUILLON_TRANSCODE_MFX_SOFT_SESSION_H

// The state behind one session of the software runtime: at most one
// decoder, one video processor and one encoder (JPEG or H.264), each made by its Init call
// and dropped by its Close call. The components live in their own sources;
// each supplies the deleter of its opaque record.

#include "transcode/mfx_api.h"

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

} // namespace mfx_soft
} // namespace trov

#endif
