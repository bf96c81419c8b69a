/*
 * Opens the SDK's shared library at run time and fills an mfx_api_t with the addresses of its
 * entry points. The table and the library travel together: the pointers are valid only while the
 * library stays loaded, so the table carries a shared owner of it.
 */
#include "transcode/mfx_hw_dispatcher.h"

#include "transcode/dynamic_library.h"

namespace trov {

namespace {

// F is deduced from the table's field, so the untyped address takes exactly the signature that
// field declares.
template<typename F>
void bind(dynamic_library_t const& library, char const* name, F& entry)
{
  entry = reinterpret_cast<F>(library.get_function(name));
}

} // namespace

mfx_api_t load_mfx_dispatcher()
{
  auto library = std::make_shared<dynamic_library_t>(mfx_dispatcher_library_name);
  mfx_api_t api;
// One name gives both the symbol and the field, so they cannot differ: MFXClose becomes
// bind(*library, "MFXClose", api.MFXClose).
#define TROV_BIND_MFX(name) bind(*library, #name, api.name)
  TROV_BIND_MFX(MFXInit);
  TROV_BIND_MFX(MFXInitEx);
  TROV_BIND_MFX(MFXClose);
  TROV_BIND_MFX(MFXQueryIMPL);
  TROV_BIND_MFX(MFXQueryVersion);
  TROV_BIND_MFX(MFXVideoCORE_SetHandle);
  TROV_BIND_MFX(MFXVideoCORE_SyncOperation);
  TROV_BIND_MFX(MFXVideoDECODE_Query);
  TROV_BIND_MFX(MFXVideoDECODE_DecodeHeader);
  TROV_BIND_MFX(MFXVideoDECODE_QueryIOSurf);
  TROV_BIND_MFX(MFXVideoDECODE_Init);
  TROV_BIND_MFX(MFXVideoDECODE_Reset);
  TROV_BIND_MFX(MFXVideoDECODE_Close);
  TROV_BIND_MFX(MFXVideoDECODE_DecodeFrameAsync);
  TROV_BIND_MFX(MFXVideoENCODE_Query);
  TROV_BIND_MFX(MFXVideoENCODE_QueryIOSurf);
  TROV_BIND_MFX(MFXVideoENCODE_Init);
  TROV_BIND_MFX(MFXVideoENCODE_Reset);
  TROV_BIND_MFX(MFXVideoENCODE_Close);
  TROV_BIND_MFX(MFXVideoENCODE_GetVideoParam);
  TROV_BIND_MFX(MFXVideoENCODE_EncodeFrameAsync);
  TROV_BIND_MFX(MFXVideoVPP_Query);
  TROV_BIND_MFX(MFXVideoVPP_QueryIOSurf);
  TROV_BIND_MFX(MFXVideoVPP_Init);
  TROV_BIND_MFX(MFXVideoVPP_Reset);
  TROV_BIND_MFX(MFXVideoVPP_Close);
  TROV_BIND_MFX(MFXVideoVPP_GetVideoParam);
  TROV_BIND_MFX(MFXVideoVPP_GetVPPStat);
  TROV_BIND_MFX(MFXVideoVPP_RunFrameVPPAsync);
  TROV_BIND_MFX(MFXVideoVPP_RunFrameVPPAsyncEx);
#undef TROV_BIND_MFX
  // Moved only after the last binding, because each one dereferences library, which is null from
  // here on.
  api.owner_ = std::move(library);
  return api;
}

} // namespace trov
