/*
 * Builds the table of Media SDK entry points that runs on software components instead of a driver.
 * init_ex allocates a session_t and hands its address out as the opaque handle; later calls turn
 * the handle back into that record, and close deletes it. Decode, encode and VPP calls go through
 * guarded, which rejects a null handle and turns exceptions into statuses, then on to the
 * component functions, which keep their state in the session. Encode calls are routed once more,
 * by the codec in the parameters or by the encoder already started. Sync points carry no state,
 * since one shared token stands for finished work.
 */
#include "transcode/mfx_soft_runtime.h"

#include "transcode/mfx_soft_decode.h"
#include "transcode/mfx_soft_encode_util.h"
#include "transcode/mfx_soft_session.h"
#include "transcode/mfx_soft_vpp.h"

#include <new>

// The records the session calls exchange, as the SDK's headers lay them out.
static_assert(sizeof(mfxInitParam) == 80, "mfxInitParam layout");
static_assert(sizeof(mfxVersion) == 4, "mfxVersion layout");

namespace trov {
namespace mfx_soft {

namespace {

// The one sync point of the runtime; its address is the token.
char done_token;

// Sessions are the runtime's own records behind the SDK's opaque handle.
session_t* session_of(mfxSession session)
{
  // Undoes the cast made in init_ex, so the handle must have come from there and not have been
  // closed yet.
  return reinterpret_cast<session_t*>(session);
}

// The table's entries are C calls: no exception may leave them. A failed
// allocation is the SDK's memory status, anything else an unknown error.
template<typename F>
mfxStatus guarded(mfxSession session, F&& f)
{
  // Tested before the handle is dereferenced, so a null session is reported ahead of any bad
  // argument. Otherwise the status of f passes through unchanged.
  if(session == nullptr)
    return MFX_ERR_INVALID_HANDLE;
  try
  {
    return f(*session_of(session));
  }
  catch(std::bad_alloc const&)
  {
    return MFX_ERR_MEMORY_ALLOC;
  }
  catch(...)
  {
    return MFX_ERR_UNKNOWN;
  }
}

// The version the runtime reports: the software API level sessions ask for.
constexpr mfxU16 runtime_major = 1;
// Both the limit init_ex puts on a requested version and the answer of query_version, so raising
// it changes the two together.
constexpr mfxU16 runtime_minor = 19;

mfxStatus init_ex(mfxInitParam par, mfxSession* session)
{
  // The handle is cleared right after this test, so a caller whose request is refused below is
  // left with null and not a stale pointer.
  if(session == nullptr)
    return MFX_ERR_NULL_PTR;
  *session = nullptr;
  // The low byte names the implementation; the higher bits, which ask for a kind of acceleration,
  // are ignored. 0x0201 becomes 1, which is MFX_IMPL_SOFTWARE.
  mfxIMPL const base = par.Implementation & 0xff;
  if(base != MFX_IMPL_SOFTWARE && base != MFX_IMPL_AUTO)
    return MFX_ERR_UNSUPPORTED;
  // A request is a minimum: 1.19 and 1.8 pass, 1.20 and 2.0 are refused.
  if(par.Version.Major > runtime_major ||
     (par.Version.Major == runtime_major && par.Version.Minor > runtime_minor))
    return MFX_ERR_UNSUPPORTED;
  // There is no session for guarded to work on yet, so a failed allocation has to come back as
  // null here and not as an exception.
  session_t* s = new(std::nothrow) session_t();
  if(s == nullptr)
    return MFX_ERR_MEMORY_ALLOC;
  *session = reinterpret_cast<mfxSession>(s);
  return MFX_ERR_NONE;
}

mfxStatus init(mfxIMPL impl, mfxVersion* ver, mfxSession* session)
{
  // Zeroed, so a null ver asks for version 0.0, which passes the version check in init_ex whatever
  // this runtime reports.
  mfxInitParam par{};
  par.Implementation = impl;
  if(ver != nullptr)
    par.Version = *ver;
  return init_ex(par, session);
}

mfxStatus close(mfxSession session)
{
  if(session == nullptr)
    return MFX_ERR_INVALID_HANDLE;
  // Components still held by the session's owning pointers, such as the encoder jpeg_init moves
  // in, are freed with it. The handle dangles from here on.
  delete session_of(session);
  return MFX_ERR_NONE;
}

mfxStatus query_impl(mfxSession session, mfxIMPL* impl)
{
  // The answer is software even for a session opened with MFX_IMPL_AUTO, as the request is not
  // looked up again.
  return guarded(session, [&](session_t&) {
    if(impl == nullptr)
      return MFX_ERR_NULL_PTR;
    *impl = MFX_IMPL_SOFTWARE;
    return MFX_ERR_NONE;
  });
}

mfxStatus query_version(mfxSession session, mfxVersion* version)
{
  return guarded(session, [&](session_t&) {
    if(version == nullptr)
      return MFX_ERR_NULL_PTR;
    version->Major = runtime_major;
    version->Minor = runtime_minor;
    return MFX_ERR_NONE;
  });
}

mfxStatus sync_operation(mfxSession session, mfxSyncPoint syncp, mfxU32)
{
  // The wait time is unnamed because nothing waits: a call hands out the token once its work is
  // done. Any other non-null sync point is unknown here.
  return guarded(session, [&](session_t&) {
    if(syncp == nullptr)
      return MFX_ERR_NULL_PTR;
    return syncp == done_sync_point() ? MFX_ERR_NONE : MFX_ERR_NOT_FOUND;
  });
}

// DECODE

mfxStatus decode_query_entry(mfxSession session, mfxVideoParam* in, mfxVideoParam* out)
{
  // Capturing by reference is sound in these entries because guarded runs the lambda before it
  // returns and does not keep it.
  return guarded(session, [&](session_t& s) { return decode_query(s, in, out); });
}

mfxStatus decode_header_entry(mfxSession session, mfxBitstream* bs, mfxVideoParam* par)
{
  return guarded(session, [&](session_t& s) { return decode_header(s, bs, par); });
}

mfxStatus decode_query_io_surf_entry(mfxSession session, mfxVideoParam* par,
                                     mfxFrameAllocRequest* request)
{
  return guarded(session, [&](session_t& s) {
    return decode_query_io_surf(s, par, request);
  });
}

mfxStatus decode_init_entry(mfxSession session, mfxVideoParam* par)
{
  return guarded(session, [&](session_t& s) { return decode_init(s, par); });
}

mfxStatus decode_close_entry(mfxSession session)
{
  return guarded(session, [&](session_t& s) { return decode_close(s); });
}

mfxStatus decode_frame_async_entry(mfxSession session, mfxBitstream* bs,
                                   mfxFrameSurface1* work, mfxFrameSurface1** out,
                                   mfxSyncPoint* syncp)
{
  return guarded(session, [&](session_t& s) {
    return decode_frame_async(s, bs, work, out, syncp);
  });
}

// ENCODE: the codec of the parameters chooses the encoder for the calls
// that carry them; the others go to whichever encoder Init started.

bool is_avc(mfxVideoParam const* par)
{
  // A null record matches no codec, so callers may pass their pointer on before checking it.
  return par != nullptr && par->mfx.CodecId == MFX_CODEC_AVC;
}

bool is_jpeg(mfxVideoParam const* par)
{
  return par != nullptr && par->mfx.CodecId == MFX_CODEC_JPEG;
}

bool encoder_started(session_t const& s)
{
  // The two encoders are held in separate members, so both must be looked at to tell whether
  // encoding is under way.
  return s.encoder_ != nullptr || s.avc_encoder_ != nullptr;
}

// The encoder `par` names; null for a codec this runtime does not encode.
encode_entries_t const* encoder_asked(mfxVideoParam const* par)
{
  if(is_avc(par))
    return &avc_encode_entries;
  if(is_jpeg(par))
    return &jpeg_encode_entries;
  // Also reached for a null par, which callers have to tell apart if they want a different status
  // for it.
  return nullptr;
}

// The encoder the session's Init started: H.264 when it has one, else
// JPEG (whose calls answer for a session without an encoder).
encode_entries_t const& started_encoder(session_t const& s)
{
  // The order decides nothing as long as encode_init_entry keeps a session to one encoder. With
  // neither started, the JPEG calls find encoder_ empty and return their own not-started status.
  return s.avc_encoder_ ? avc_encode_entries : jpeg_encode_entries;
}

mfxStatus encode_query_entry(mfxSession session, mfxVideoParam* in, mfxVideoParam* out)
{
  return guarded(session, [&](session_t& s) {
    // Without input, the output record's codec says which is asked about.
    // (JPEG unless it names H.264).
    mfxVideoParam const* asked = in != nullptr ? in : out;
    // Only the input's codec counts when there is an input; what the output record held before is
    // ignored.
    if(is_avc(asked))
      return avc_encode_entries.query(s, in, out);
    // With a null input this test is skipped, so an output naming some other codec, or a null
    // output, still reaches the JPEG query, which handles missing records itself.
    if(in != nullptr && !is_jpeg(in))
      return MFX_ERR_UNSUPPORTED;
    return jpeg_encode_entries.query(s, in, out);
  });
}

mfxStatus encode_query_io_surf_entry(mfxSession session, mfxVideoParam* par,
                                     mfxFrameAllocRequest* request)
{
  return guarded(session, [&](session_t& s) {
    if(encode_entries_t const* const entries = encoder_asked(par))
      return entries->query_io_surf(s, par, request);
    // encoder_asked gives null in both cases, so the missing record is separated from the
    // unsupported codec here.
    return par == nullptr ? MFX_ERR_NULL_PTR : MFX_ERR_UNSUPPORTED;
  });
}

mfxStatus encode_init_entry(mfxSession session, mfxVideoParam* par)
{
  return guarded(session, [&](session_t& s) {
    if(par == nullptr)
      return MFX_ERR_NULL_PTR;
    // Has to cover both encoders, because jpeg_init looks only at encoder_. Without it a session
    // running H.264 could gain a JPEG encoder too, and started_encoder would go on choosing H.264.
    // It also comes before the codec test, so a second Init gets this status whatever codec it
    // names.
    if(encoder_started(s))
      return MFX_ERR_UNDEFINED_BEHAVIOR;
    if(encode_entries_t const* const entries = encoder_asked(par))
      return entries->init(s, par);
    return MFX_ERR_UNSUPPORTED;
  });
}

mfxStatus encode_close_entry(mfxSession session)
{
  return guarded(session, [&](session_t& s) {
    return started_encoder(s).close(s);
  });
}

mfxStatus encode_get_video_param_entry(mfxSession session, mfxVideoParam* par)
{
  return guarded(session, [&](session_t& s) {
    // The codec in par is not consulted, since the record is there to be filled in.
    return started_encoder(s).get_video_param(s, par);
  });
}

mfxStatus encode_frame_async_entry(mfxSession session, mfxEncodeCtrl* ctrl,
                                   mfxFrameSurface1* surface, mfxBitstream* bs,
                                   mfxSyncPoint* syncp)
{
  return guarded(session, [&](session_t& s) {
    return started_encoder(s).encode_frame_async(s, ctrl, surface, bs, syncp);
  });
}

// VPP

mfxStatus vpp_query_entry(mfxSession session, mfxVideoParam* in, mfxVideoParam* out)
{
  return guarded(session, [&](session_t& s) { return vpp_query(s, in, out); });
}

mfxStatus vpp_query_io_surf_entry(mfxSession session, mfxVideoParam* par,
                                  mfxFrameAllocRequest request[2])
{
  return guarded(session, [&](session_t& s) {
    // The array parameter is really a pointer, so its length of two is a promise by the caller
    // that nothing here checks.
    return vpp_query_io_surf(s, par, request);
  });
}

mfxStatus vpp_init_entry(mfxSession session, mfxVideoParam* par)
{
  return guarded(session, [&](session_t& s) { return vpp_init(s, par); });
}

mfxStatus vpp_close_entry(mfxSession session)
{
  return guarded(session, [&](session_t& s) { return vpp_close(s); });
}

mfxStatus vpp_run_frame_async_entry(mfxSession session, mfxFrameSurface1* in,
                                    mfxFrameSurface1* out, mfxExtVppAuxData* aux,
                                    mfxSyncPoint* syncp)
{
  return guarded(session, [&](session_t& s) {
    return vpp_run_frame_async(s, in, out, aux, syncp);
  });
}

// Calls the pipeline never makes.

mfxStatus set_handle_unsupported(mfxSession, mfxHandleType, mfxHDL)
{
  // These stubs bypass guarded, so even a null session gets this status and not
  // MFX_ERR_INVALID_HANDLE.
  return MFX_ERR_UNSUPPORTED;
}

// Fills the Reset slot of decode, encode and VPP alike, as the three share a signature. An encoder
// takes new parameters through Close and another Init.
mfxStatus reset_unsupported(mfxSession, mfxVideoParam*)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus vpp_get_video_param_unsupported(mfxSession, mfxVideoParam*)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus vpp_stat_unsupported(mfxSession, mfxVPPStat*)
{
  return MFX_ERR_UNSUPPORTED;
}

mfxStatus vpp_run_ex_unsupported(mfxSession, mfxFrameSurface1*, mfxFrameSurface1*,
                                 mfxFrameSurface1**, mfxSyncPoint*)
{
  return MFX_ERR_UNSUPPORTED;
}

} // namespace

// Outside the unnamed namespace because the components hand this value out, as
// jpeg_encode_frame_async does. Only the address matters, so the token is shared by all sessions
// and stays valid after one is closed.
mfxSyncPoint done_sync_point()
{
  return reinterpret_cast<mfxSyncPoint>(&done_token);
}

} // namespace mfx_soft

mfx_api_t create_soft_mfx_api()
{
  using namespace mfx_soft;
  // Nothing is zeroed explicitly here, so a member added to mfx_api_t needs its own assignment
  // below.
  mfx_api_t api;
  api.MFXInit = init;
  api.MFXInitEx = init_ex;
  api.MFXClose = close;
  api.MFXQueryIMPL = query_impl;
  api.MFXQueryVersion = query_version;
  api.MFXVideoCORE_SetHandle = set_handle_unsupported;
  api.MFXVideoCORE_SyncOperation = sync_operation;
  api.MFXVideoDECODE_Query = decode_query_entry;
  api.MFXVideoDECODE_DecodeHeader = decode_header_entry;
  api.MFXVideoDECODE_QueryIOSurf = decode_query_io_surf_entry;
  api.MFXVideoDECODE_Init = decode_init_entry;
  api.MFXVideoDECODE_Reset = reset_unsupported;
  api.MFXVideoDECODE_Close = decode_close_entry;
  api.MFXVideoDECODE_DecodeFrameAsync = decode_frame_async_entry;
  api.MFXVideoENCODE_Query = encode_query_entry;
  api.MFXVideoENCODE_QueryIOSurf = encode_query_io_surf_entry;
  api.MFXVideoENCODE_Init = encode_init_entry;
  api.MFXVideoENCODE_Reset = reset_unsupported;
  api.MFXVideoENCODE_Close = encode_close_entry;
  api.MFXVideoENCODE_GetVideoParam = encode_get_video_param_entry;
  api.MFXVideoENCODE_EncodeFrameAsync = encode_frame_async_entry;
  api.MFXVideoVPP_Query = vpp_query_entry;
  api.MFXVideoVPP_QueryIOSurf = vpp_query_io_surf_entry;
  api.MFXVideoVPP_Init = vpp_init_entry;
  api.MFXVideoVPP_Reset = reset_unsupported;
  api.MFXVideoVPP_Close = vpp_close_entry;
  api.MFXVideoVPP_GetVideoParam = vpp_get_video_param_unsupported;
  api.MFXVideoVPP_GetVPPStat = vpp_stat_unsupported;
  api.MFXVideoVPP_RunFrameVPPAsync = vpp_run_frame_async_entry;
  api.MFXVideoVPP_RunFrameVPPAsyncEx = vpp_run_ex_unsupported;
  return api;
}

} // namespace trov
