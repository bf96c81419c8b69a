#ifndef QUILLON_TRANSCODE_MFX_SESSION_H
#define QUILLON_TRANSCODE_MFX_SESSION_H

// One media-SDK session, made for one transcoded video track and shared by
// that track's decoder, filters and encoder. Every call goes through a
// wrapper that logs the call and its outcome and hands the status back
// unchanged; callers check the statuses they rely on (mfx_status.h).

#include "core/mp4_process_context.h"
#include "transcode/mfx_api.h"

#include <cstdint>
#include <memory>

namespace trov {

class mfx_session_impl_t
{
public:
  /// Fills the table for the engine mode (0 auto, 1 software, 2 hardware),
  /// opens the session and queries its implementation. Fails with TROV_500
  /// "Can't initialize Media SDK: ", "Can't query implementation: " or
  /// "Can't query version: " and the status's text.
  mfx_session_impl_t(mp4_process_context_t* context, uint32_t engine_mode);

  /// The same over a table given by the caller (a scripted runtime in
  /// tests).
  mfx_session_impl_t(mp4_process_context_t* context, uint32_t engine_mode,
                     mfx_api_t api);

  /// Logs "MFXClose" (debug) and closes the session; its status is not
  /// looked at.
  ~mfx_session_impl_t();

  mfx_session_impl_t(mfx_session_impl_t const&) = delete;
  mfx_session_impl_t& operator=(mfx_session_impl_t const&) = delete;

  mp4_process_context_t* get_context() const { return context_; }
  /// The base type (low 8 bits) of the implementation the SDK reported.
  uint32_t implementation() const { return implementation_; }

  /// Waits for the sync point (1000 ms per call); repeats while the status
  /// is MFX_WRN_IN_EXECUTION, at most 10 calls in all.
  mfxStatus sync_operation(mfxSyncPoint syncp);

  mfxStatus decode_header(mfxBitstream* bs, mfxVideoParam* par);
  mfxStatus decode_query(mfxVideoParam* in, mfxVideoParam* out);
  mfxStatus decode_query_io_surf(mfxVideoParam* par, mfxFrameAllocRequest* request);
  mfxStatus decode_init(mfxVideoParam* par);
  /// `bs` null asks the decoder for the frames it still holds.
  mfxStatus decode_frame_async(mfxBitstream* bs, mfxFrameSurface1* surface_work,
                               mfxFrameSurface1** surface_out, mfxSyncPoint* syncp);
  mfxStatus decode_close();

  mfxStatus encode_query(mfxVideoParam* in, mfxVideoParam* out);
  mfxStatus encode_query_io_surf(mfxVideoParam* par, mfxFrameAllocRequest* request);
  mfxStatus encode_init(mfxVideoParam* par);
  mfxStatus encode_get_video_param(mfxVideoParam* par);
  /// `surface` null asks the encoder for the pictures it still holds.
  mfxStatus encode_frame_async(mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface,
                               mfxBitstream* bs, mfxSyncPoint* syncp);
  mfxStatus encode_close();

  mfxStatus vpp_query(mfxVideoParam* in, mfxVideoParam* out);
  mfxStatus vpp_query_io_surf(mfxVideoParam* par, mfxFrameAllocRequest request[2]);
  mfxStatus vpp_init(mfxVideoParam* par);
  mfxStatus vpp_run_frame_async(mfxFrameSurface1* in, mfxFrameSurface1* out,
                                mfxExtVppAuxData* aux, mfxSyncPoint* syncp);
  mfxStatus vpp_close();

  /// Writes the status's text alone at the status's level
  /// (mfx_status_log_level), when the context's level reaches it.
  void log_status(mfxStatus status) const;

private:
  mp4_process_context_t* context_;
  mfx_api_t api_;
  mfxSession session_;
  uint32_t implementation_;
};

using mfx_session_ptr = std::shared_ptr<mfx_session_impl_t>;

/// The name of an implementation's base type: "auto", "software",
/// "hardware", ..., "runtime" (0 to 8), else its decimal text.
std::string mfx_implementation_name(uint32_t base_type);

} // namespace trov

#endif
