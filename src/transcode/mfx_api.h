#ifndef QUILLON_TRANSCODE_MFX_API_H
#define QUILLON_TRANSCODE_MFX_API_H

// The table of media-SDK entry points through which a session makes every
// call. The records and constants are the SDK's own (its public headers);
// which implementation stands behind the table is chosen when the session
// is made: the software runtime of this project, the SDK's hardware
// dispatcher loaded at run time, or a scripted stand-in in tests.

#include <mfx/mfxvideo.h>
// After mfxvideo.h, whose records it extends.
#include <mfx/mfxjpeg.h>

#include <memory>

namespace trov {

/// The SDK's entry points, in the SDK's own signatures, in table order.
/// Every entry is set by whoever fills the table; an implementation that
/// does not offer a call fills in one that answers MFX_ERR_UNSUPPORTED.
struct mfx_api_t
{
  mfxStatus (*MFXInit)(mfxIMPL impl, mfxVersion* ver, mfxSession* session) = nullptr;
  mfxStatus (*MFXInitEx)(mfxInitParam par, mfxSession* session) = nullptr;
  mfxStatus (*MFXClose)(mfxSession session) = nullptr;
  mfxStatus (*MFXQueryIMPL)(mfxSession session, mfxIMPL* impl) = nullptr;
  mfxStatus (*MFXQueryVersion)(mfxSession session, mfxVersion* version) = nullptr;
  mfxStatus (*MFXVideoCORE_SetHandle)(mfxSession session, mfxHandleType type,
                                      mfxHDL hdl) = nullptr;
  mfxStatus (*MFXVideoCORE_SyncOperation)(mfxSession session, mfxSyncPoint syncp,
                                          mfxU32 wait) = nullptr;
  mfxStatus (*MFXVideoDECODE_Query)(mfxSession session, mfxVideoParam* in,
                                    mfxVideoParam* out) = nullptr;
  mfxStatus (*MFXVideoDECODE_DecodeHeader)(mfxSession session, mfxBitstream* bs,
                                           mfxVideoParam* par) = nullptr;
  mfxStatus (*MFXVideoDECODE_QueryIOSurf)(mfxSession session, mfxVideoParam* par,
                                          mfxFrameAllocRequest* request) = nullptr;
  mfxStatus (*MFXVideoDECODE_Init)(mfxSession session, mfxVideoParam* par) = nullptr;
  mfxStatus (*MFXVideoDECODE_Reset)(mfxSession session, mfxVideoParam* par) = nullptr;
  mfxStatus (*MFXVideoDECODE_Close)(mfxSession session) = nullptr;
  mfxStatus (*MFXVideoDECODE_DecodeFrameAsync)(mfxSession session, mfxBitstream* bs,
                                               mfxFrameSurface1* surface_work,
                                               mfxFrameSurface1** surface_out,
                                               mfxSyncPoint* syncp) = nullptr;
  mfxStatus (*MFXVideoENCODE_Query)(mfxSession session, mfxVideoParam* in,
                                    mfxVideoParam* out) = nullptr;
  mfxStatus (*MFXVideoENCODE_QueryIOSurf)(mfxSession session, mfxVideoParam* par,
                                          mfxFrameAllocRequest* request) = nullptr;
  mfxStatus (*MFXVideoENCODE_Init)(mfxSession session, mfxVideoParam* par) = nullptr;
  mfxStatus (*MFXVideoENCODE_Reset)(mfxSession session, mfxVideoParam* par) = nullptr;
  mfxStatus (*MFXVideoENCODE_Close)(mfxSession session) = nullptr;
  mfxStatus (*MFXVideoENCODE_GetVideoParam)(mfxSession session,
                                            mfxVideoParam* par) = nullptr;
  mfxStatus (*MFXVideoENCODE_EncodeFrameAsync)(mfxSession session, mfxEncodeCtrl* ctrl,
                                               mfxFrameSurface1* surface,
                                               mfxBitstream* bs,
                                               mfxSyncPoint* syncp) = nullptr;
  mfxStatus (*MFXVideoVPP_Query)(mfxSession session, mfxVideoParam* in,
                                 mfxVideoParam* out) = nullptr;
  mfxStatus (*MFXVideoVPP_QueryIOSurf)(mfxSession session, mfxVideoParam* par,
                                       mfxFrameAllocRequest request[2]) = nullptr;
  mfxStatus (*MFXVideoVPP_Init)(mfxSession session, mfxVideoParam* par) = nullptr;
  mfxStatus (*MFXVideoVPP_Reset)(mfxSession session, mfxVideoParam* par) = nullptr;
  mfxStatus (*MFXVideoVPP_Close)(mfxSession session) = nullptr;
  mfxStatus (*MFXVideoVPP_GetVideoParam)(mfxSession session, mfxVideoParam* par) = nullptr;
  mfxStatus (*MFXVideoVPP_GetVPPStat)(mfxSession session, mfxVPPStat* stat) = nullptr;
  mfxStatus (*MFXVideoVPP_RunFrameVPPAsync)(mfxSession session, mfxFrameSurface1* in,
                                            mfxFrameSurface1* out,
                                            mfxExtVppAuxData* aux,
                                            mfxSyncPoint* syncp) = nullptr;
  mfxStatus (*MFXVideoVPP_RunFrameVPPAsyncEx)(mfxSession session, mfxFrameSurface1* in,
                                              mfxFrameSurface1* surface_work,
                                              mfxFrameSurface1** surface_out,
                                              mfxSyncPoint* syncp) = nullptr;

  /// Whatever must outlive the calls: the loaded dispatcher library, or
  /// nothing for an implementation linked in.
  std::shared_ptr<void> owner_;
};

/// The table for an engine mode: the software runtime for modes 0 and 1,
/// the hardware dispatcher (libmfx, loaded now) for mode 2. Loading the
/// dispatcher may fail as dynamic_library_t fails.
mfx_api_t create_mfx_api(uint32_t engine_mode);

} // namespace trov

#endif
