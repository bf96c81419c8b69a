/*
 * Opens and closes a media-SDK session and forwards decode, encode and VPP calls to it through the
 * function table. Construction creates the session first and then asks it what implementation it
 * got; a failure in either step throws. Later calls don't throw on a bad status: they pass it to
 * the caller, and the log is their only other effect. Debug lines come before a call, after it or
 * both, and log_status adds the status text at the status's own level. The wrappers keep no record
 * of which component is initialised, so the order of init, frame calls and close is up to the
 * caller.
 */
#include "transcode/mfx_session.h"

#include "core/mp4_exception.h"
#include "transcode/mfx_dump.h"
#include "transcode/mfx_status.h"

#include <sstream>
#include <string>
#include <utility>

namespace trov {

namespace {

// With sync_max_calls this bounds a wait at about 10 x 1000 ms, or ten seconds.
constexpr mfxU32 sync_wait_ms = 1000;
constexpr int sync_max_calls = 10;

// Hardware sessions ask for API 1.11, software ones for 1.19.
constexpr mfxU16 hardware_api_minor = 11;
constexpr mfxU16 software_api_minor = 19;
// The only mode that selects hardware; 0 (auto) and 1 both open a software session.
constexpr uint32_t hardware_engine_mode = 2;

// Indexed by the base type, so the order is part of the meaning: 2 is "hardware" and 8 is
// "runtime".
constexpr char const* implementation_names[] = {
  "auto", "software", "hardware", "auto_any", "hardware_any",
  "hardware2", "hardware3", "hardware4", "runtime",
};

mfxSession create_session(mp4_process_context_t const* context, mfx_api_t const& api,
                          uint32_t engine_mode)
{
  if(log_enabled(context, log_level_debug))
    context->log_debug("MFXInitEx");
  bool const hardware = engine_mode == hardware_engine_mode;
  mfxInitParam par{};
  par.Implementation = hardware ? MFX_IMPL_HARDWARE_ANY : MFX_IMPL_SOFTWARE;
  par.Version.Major = 1;
  par.Version.Minor = hardware ? hardware_api_minor : software_api_minor;
  par.GPUCopy = MFX_GPUCOPY_OFF;
  mfxSession session = nullptr;
  mfx_check_status(api.MFXInitEx(par, &session), "Can't initialize Media SDK");
  // A success status with a null handle would otherwise surface only in some later call.
  TROV_ASSERT_WHERE(TROV_500, session != nullptr, "trov::create_session");
  return session;
}

uint32_t query_implementation(mp4_process_context_t const* context,
                              mfx_api_t const& api, mfxSession session)
{
  mfxIMPL impl = 0;
  mfx_check_status(api.MFXQueryIMPL(session, &impl), "Can't query implementation");
  mfxVersion version{};
  mfx_check_status(api.MFXQueryVersion(session, &version), "Can't query version");
  // The low byte is the base type and the higher bits tell how it is reached: 0x0302 gives 2,
  // named "hardware".
  uint32_t const base_type = impl & 0xff;
  if(log_enabled(context, log_level_info))
    context->log_info("Intel QuickSync (" + mfx_implementation_name(base_type) + " " +
                      std::to_string(version.Major) + "." +
                      std::to_string(version.Minor) + ")");
  return base_type;
}

// The after line of a wrapper: its name, "(", the argument note, "): " and
// the status text, with an optional dump below it.
template<typename Dump>
void log_after(mp4_process_context_t const* context, char const* head, mfxStatus status,
               Dump dump)
{
  // Checked before any text is built, so the dump doesn't run at all when debug logging is off.
  if(!log_enabled(context, log_level_debug))
    return;
  std::ostringstream os;
  os << head << mfx_status_string(status);
  dump(os);
  context->log_debug(os.str());
}

void log_after(mp4_process_context_t const* context, char const* head, mfxStatus status)
{
  log_after(context, head, status, [](std::ostream&) {});
}

// The before line of an init or query: its head, a new line and the
// parameter dump.
void log_before_param(mp4_process_context_t const* context, char const* head,
                      mfxVideoParam const* par, mfx_param_view_t view,
                      mfx_param_direction_t direction)
{
  // The dump can be long, so the level is tested first. With a null par the line is the head
  // alone.
  if(!log_enabled(context, log_level_debug))
    return;
  std::ostringstream os;
  os << head << '\n';
  if(par != nullptr)
    dump_mfx_video_param(os, *par, view, direction);
  context->log_debug(os.str());
}

void log_before(mp4_process_context_t const* context, char const* line)
{
  if(log_enabled(context, log_level_debug))
    context->log_debug(line);
}

} // namespace

std::string mfx_implementation_name(uint32_t base_type)
{
  // Nine names cover 0 to 8; a base type of 9 comes back as "9" instead of reading past the array.
  if(base_type < std::size(implementation_names))
    return implementation_names[base_type];
  return std::to_string(base_type);
}

mfx_session_impl_t::mfx_session_impl_t(mp4_process_context_t* context,
                                       uint32_t engine_mode)
  : mfx_session_impl_t(context, engine_mode, create_mfx_api(engine_mode))
{
}

// The table is moved into api_ before the body runs, so the session is opened through the member
// that will also close it.
mfx_session_impl_t::mfx_session_impl_t(mp4_process_context_t* context,
                                       uint32_t engine_mode, mfx_api_t api)
  : context_(context), api_(std::move(api)), session_(nullptr), implementation_(0)
{
  session_ = create_session(context_, api_, engine_mode);
  // The destructor doesn't run for an object whose constructor throws, so a failed query has to
  // close the session here. If create_session itself throws, there is no session to close.
  try
  {
    implementation_ = query_implementation(context_, api_, session_);
  }
  catch(...)
  {
    // The session is open: close it before the table goes.
    api_.MFXClose(session_);
    throw;
  }
}

// A constructed object has an open session, so no null test is needed. The members are destroyed
// after this body, which keeps the table, and the library it may own, alive during MFXClose.
mfx_session_impl_t::~mfx_session_impl_t()
{
  log_before(context_, "MFXClose");
  api_.MFXClose(session_);
}

void mfx_session_impl_t::log_status(mfxStatus status) const
{
  // A negative level marks a status that is not logged.
  int const level = mfx_status_log_level(status);
  if(level >= 0 && log_enabled(context_, level))
    context_->log(level, mfx_status_string(status));
}

mfxStatus mfx_session_impl_t::sync_operation(mfxSyncPoint syncp)
{
  mfxStatus status = MFX_ERR_NONE;
  int calls = 0;
  // Only MFX_WRN_IN_EXECUTION repeats the wait; success, an error or another warning ends it at
  // once. If the tenth call still reports it, that warning is returned, and the caller must not
  // take the output as finished.
  do
  {
    status = api_.MFXVideoCORE_SyncOperation(session_, syncp, sync_wait_ms);
    ++calls;
    log_after(context_, "MFXVideoCORE_SyncOperation(): ", status);
    log_status(status);
  } while(status == MFX_WRN_IN_EXECUTION && calls < sync_max_calls);
  return status;
}

// Uses plain log_status, so at debug level the status text can appear twice: in the after line and
// alone.
mfxStatus mfx_session_impl_t::decode_header(mfxBitstream* bs, mfxVideoParam* par)
{
  mfxStatus const status = api_.MFXVideoDECODE_DecodeHeader(session_, bs, par);
  log_after(context_, "MFXVideoDECODE_DecodeHeader(): ", status);
  log_status(status);
  return status;
}

mfxStatus mfx_session_impl_t::decode_query(mfxVideoParam* in, mfxVideoParam* out)
{
  mfxStatus const status = api_.MFXVideoDECODE_Query(session_, in, out);
  log_after(context_, "MFXVideoDECODE_Query(): ", status);
  log_status(status);
  return status;
}

namespace {

// The statuses that the after line already shows at debug level go to
// log_status only below it.
void log_status_below_debug(mfx_session_impl_t const& session, mfxStatus status)
{
  if(!log_enabled(session.get_context(), log_level_debug))
    session.log_status(status);
}

// The lambda keeps the pointer, not a copy of the request. That is enough because log_after runs
// it before returning; it must not be stored for later.
auto request_dump(mfxFrameAllocRequest const* request)
{
  return [request](std::ostream& os) {
    os << '\n';
    if(request != nullptr)
      dump_mfx_frame_alloc_request(os, *request);
  };
}

auto param_dump(mfxVideoParam const* par, mfx_param_direction_t direction)
{
  return [par, direction](std::ostream& os) {
    os << '\n';
    if(par != nullptr)
      dump_mfx_video_param(os, *par, mfx_param_view_t::codec, direction);
  };
}

} // namespace

// The request is dumped after the call because the SDK fills it in. The dump doesn't depend on the
// status, so after a failure it shows whatever the request then holds.
mfxStatus mfx_session_impl_t::decode_query_io_surf(mfxVideoParam* par,
                                                   mfxFrameAllocRequest* request)
{
  mfxStatus const status = api_.MFXVideoDECODE_QueryIOSurf(session_, par, request);
  log_after(context_, "MFXVideoDECODE_QueryIOSurf(): ", status, request_dump(request));
  log_status_below_debug(*this, status);
  return status;
}

// The parameters are logged before the call, so the log shows what was asked for even if the call
// never returns. There is no after line, so log_status is called at debug level too; otherwise the
// outcome would be missing there.
mfxStatus mfx_session_impl_t::decode_init(mfxVideoParam* par)
{
  log_before_param(context_, "MFXVideoDECODE_Init: ", par, mfx_param_view_t::codec,
                   mfx_param_direction_t::decode);
  mfxStatus const status = api_.MFXVideoDECODE_Init(session_, par);
  log_status(status);
  return status;
}

// The call only queues work: the picture in *surface_out is complete once sync_operation has
// succeeded on *syncp.
mfxStatus mfx_session_impl_t::decode_frame_async(mfxBitstream* bs,
                                                 mfxFrameSurface1* surface_work,
                                                 mfxFrameSurface1** surface_out,
                                                 mfxSyncPoint* syncp)
{
  mfxStatus const status =
    api_.MFXVideoDECODE_DecodeFrameAsync(session_, bs, surface_work, surface_out, syncp);
  log_after(context_,
            bs == nullptr ? "MFXVideoDECODE_DecodeFrameAsync(flush): "
                          : "MFXVideoDECODE_DecodeFrameAsync(): ",
            status);
  log_status_below_debug(*this, status);
  return status;
}

mfxStatus mfx_session_impl_t::decode_close()
{
  mfxStatus const status = api_.MFXVideoDECODE_Close(session_);
  log_after(context_, "MFXVideoDECODE_Close(): ", status);
  log_status(status);
  return status;
}

// The input is dumped before the call because in and out may be the same record, which the SDK
// would then overwrite with its corrections.
mfxStatus mfx_session_impl_t::encode_query(mfxVideoParam* in, mfxVideoParam* out)
{
  log_before_param(context_, "MFXVideoENCODE_Query: ", in, mfx_param_view_t::codec,
                   mfx_param_direction_t::encode);
  mfxStatus const status = api_.MFXVideoENCODE_Query(session_, in, out);
  log_after(context_, "MFXVideoENCODE_Query(): ", status);
  log_status_below_debug(*this, status);
  return status;
}

mfxStatus mfx_session_impl_t::encode_query_io_surf(mfxVideoParam* par,
                                                   mfxFrameAllocRequest* request)
{
  mfxStatus const status = api_.MFXVideoENCODE_QueryIOSurf(session_, par, request);
  log_after(context_, "MFXVideoENCODE_QueryIOSurf(): ", status, request_dump(request));
  log_status_below_debug(*this, status);
  return status;
}

mfxStatus mfx_session_impl_t::encode_init(mfxVideoParam* par)
{
  log_before_param(context_, "MFXVideoENCODE_Init: ", par, mfx_param_view_t::codec,
                   mfx_param_direction_t::encode);
  mfxStatus const status = api_.MFXVideoENCODE_Init(session_, par);
  log_status(status);
  return status;
}

// Here par is the output, so it is dumped after the call, unlike in encode_init.
mfxStatus mfx_session_impl_t::encode_get_video_param(mfxVideoParam* par)
{
  mfxStatus const status = api_.MFXVideoENCODE_GetVideoParam(session_, par);
  log_after(context_, "MFXVideoENCODE_GetVideoParam(): ", status,
            param_dump(par, mfx_param_direction_t::encode));
  log_status_below_debug(*this, status);
  return status;
}

// As with decoding, the bytes in bs are ready only after a successful sync_operation on *syncp.
// The surface must stay unchanged while the encoder still uses it.
mfxStatus mfx_session_impl_t::encode_frame_async(mfxEncodeCtrl* ctrl,
                                                 mfxFrameSurface1* surface,
                                                 mfxBitstream* bs, mfxSyncPoint* syncp)
{
  mfxStatus const status =
    api_.MFXVideoENCODE_EncodeFrameAsync(session_, ctrl, surface, bs, syncp);
  log_after(context_,
            surface == nullptr ? "MFXVideoENCODE_EncodeFrameAsync(flush): "
                               : "MFXVideoENCODE_EncodeFrameAsync(): ",
            status);
  log_status_below_debug(*this, status);
  return status;
}

mfxStatus mfx_session_impl_t::encode_close()
{
  mfxStatus const status = api_.MFXVideoENCODE_Close(session_);
  log_after(context_, "MFXVideoENCODE_Close() ", status);
  log_status_below_debug(*this, status);
  return status;
}

// The VPP wrappers log no after line, so their outcome goes through log_status at every level.
mfxStatus mfx_session_impl_t::vpp_query(mfxVideoParam* in, mfxVideoParam* out)
{
  log_before(context_, "MFXVideoVPP_Query");
  mfxStatus const status = api_.MFXVideoVPP_Query(session_, in, out);
  log_status(status);
  return status;
}

// The SDK writes two requests, request[0] for the input surfaces and request[1] for the output, so
// the caller must pass room for both.
mfxStatus mfx_session_impl_t::vpp_query_io_surf(mfxVideoParam* par,
                                                mfxFrameAllocRequest request[2])
{
  log_before(context_, "MFXVideoVPP_QueryIOSurf");
  mfxStatus const status = api_.MFXVideoVPP_QueryIOSurf(session_, par, request);
  log_status(status);
  return status;
}

// The one init that dumps the VPP view of the parameters; the codec view belongs to the decoder
// and encoder.
mfxStatus mfx_session_impl_t::vpp_init(mfxVideoParam* par)
{
  log_before_param(context_, "MFXVideoVPP_Init: ", par, mfx_param_view_t::vpp,
                   mfx_param_direction_t::decode);
  mfxStatus const status = api_.MFXVideoVPP_Init(session_, par);
  log_status(status);
  return status;
}

// Has no debug line of its own, so a frame whose status has a negative log level leaves no trace
// in the log.
mfxStatus mfx_session_impl_t::vpp_run_frame_async(mfxFrameSurface1* in,
                                                  mfxFrameSurface1* out,
                                                  mfxExtVppAuxData* aux,
                                                  mfxSyncPoint* syncp)
{
  mfxStatus const status = api_.MFXVideoVPP_RunFrameVPPAsync(session_, in, out, aux, syncp);
  log_status(status);
  return status;
}

// Closes only the VPP component; the session stays open for the decoder and encoder that share it.
mfxStatus mfx_session_impl_t::vpp_close()
{
  log_before(context_, "MFXVideoVPP_Close");
  mfxStatus const status = api_.MFXVideoVPP_Close(session_);
  log_status(status);
  return status;
}

} // namespace trov
