// The media-SDK session: opening and querying it, the call wrappers and
// their log lines, status texts, logging and checks, and the sync retry,
// driven through the scripted runtime.

#include "transcode/mfx_internal.h"

#include "transcode/mfx_fake_runtime.h"
#include "transcode/mfx_soft_session.h"
#include "transcode/mfx_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using trov::mfx_api_t;
using trov::mfx_session_impl_t;
using trov_test::mfx_failure_text;
using trov_test::mfx_fake_runtime_t;
using trov_test::mfx_logged_context_t;

bool starts_with(std::string const& text, std::string const& prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(mfx_status, texts)
{
  struct row_t { mfxStatus status; char const* text; };
  row_t const rows[] = {
    { MFX_ERR_NONE, "success" },
    { MFX_ERR_UNKNOWN, "unknown error" },
    { MFX_ERR_UNSUPPORTED, "undeveloped feature" },
    { MFX_ERR_MORE_DATA, "expect more data at input" },
    { MFX_ERR_MORE_SURFACE, "expect more surface at output" },
    { MFX_ERR_INCOMPATIBLE_VIDEO_PARAM, "incompatible video parameters (error)" },
    { MFX_ERR_REALLOC_SURFACE, "bigger output surface required" },
    { MFX_ERR_MORE_DATA_SUBMIT_TASK,
      "return MFX_ERR_MORE_DATA but submit internal asynchronous task" },
    { MFX_WRN_IN_EXECUTION,
      "the previous asynchrous operation is in execution (warning)" },
    { MFX_WRN_DEVICE_BUSY, "hardware device is busy (warning)" },
    { MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, "incompatible video parameters (warning)" },
    { MFX_WRN_INCOMPATIBLE_AUDIO_PARAM, "incompatible audio parameters (warning)" },
    // Values the SDK does not assign.
    { mfxStatus(12), "invalid error code (12)" },
    { mfxStatus(-23), "invalid error code (-23)" },
    { mfxStatus(-9999), "invalid error code (-9999)" },
  };
  for(row_t const& row : rows)
    EXPECT_EQ(trov::mfx_status_string(row.status), row.text) << row.status;
}

TEST(mfx_status, strict_and_error_only_checks)
{
  struct row_t { mfxStatus status; bool strict_fails; bool error_fails; };
  row_t const rows[] = {
    { MFX_ERR_NONE, false, false },
    { MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, true, false },
    { MFX_WRN_IN_EXECUTION, true, false },
    { mfxStatus(12), true, false },
    { MFX_ERR_MORE_DATA, true, true },
    { MFX_ERR_DEVICE_FAILED, true, true },
  };
  for(row_t const& row : rows)
  {
    std::string const expected =
      "Can't do it: " + trov::mfx_status_string(row.status);
    if(row.strict_fails)
      EXPECT_EQ(mfx_failure_text([&] { trov::mfx_check_status(row.status, "Can't do it"); }),
                expected);
    else
      EXPECT_NO_THROW(trov::mfx_check_status(row.status, "Can't do it"));
    if(row.error_fails)
      EXPECT_EQ(mfx_failure_text([&] { trov::mfx_check_error(row.status, "Can't do it"); }),
                expected);
    else
      EXPECT_NO_THROW(trov::mfx_check_error(row.status, "Can't do it"));
  }
}

TEST(mfx_session, software_modes_open_the_software_runtime)
{
  for(uint32_t mode : { 0u, 1u })
  {
    mfx_logged_context_t log(trov::log_level_debug);
    mfx_fake_runtime_t fake;
    {
      mfx_session_impl_t session(&log.context, mode, fake.api());
      EXPECT_EQ(session.implementation(), uint32_t(MFX_IMPL_SOFTWARE));
      EXPECT_EQ(session.get_context(), &log.context);
    }
    ASSERT_TRUE(fake.init_param());
    mfxInitParam const& par = *fake.init_param();
    EXPECT_EQ(par.Implementation, mfxIMPL(MFX_IMPL_SOFTWARE));
    EXPECT_EQ(par.Version.Major, 1);
    EXPECT_EQ(par.Version.Minor, 19);
    EXPECT_EQ(par.GPUCopy, MFX_GPUCOPY_OFF);
    EXPECT_EQ(par.ExternalThreads, 0);
    EXPECT_EQ(par.NumExtParam, 0);
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
      "MFXInitEx", "MFXQueryIMPL", "MFXQueryVersion", "MFXClose" }));
    EXPECT_EQ(log.at(trov::log_level_debug),
              (std::vector<std::string>{ "MFXInitEx", "MFXClose" }));
    EXPECT_EQ(log.at(trov::log_level_info),
              (std::vector<std::string>{ "Intel QuickSync (software 1.19)" }));
  }
}

TEST(mfx_session, the_default_table_of_a_software_mode_is_the_runtime)
{
  mfx_logged_context_t log(trov::log_level_info);
  mfx_session_impl_t session(&log.context, 1);
  EXPECT_EQ(session.implementation(), uint32_t(MFX_IMPL_SOFTWARE));
  EXPECT_TRUE(log.has(trov::log_level_info, "Intel QuickSync (software 1.19)"));
}

TEST(mfx_session, hardware_mode_asks_for_hardware_and_never_falls_back)
{
  mfx_logged_context_t log(trov::log_level_debug);
  mfx_fake_runtime_t fake;
  // The software runtime behind the fake refuses a hardware session.
  EXPECT_EQ(mfx_failure_text([&] { mfx_session_impl_t session(&log.context, 2, fake.api()); }),
            "Can't initialize Media SDK: undeveloped feature");
  ASSERT_TRUE(fake.init_param());
  mfxInitParam const& par = *fake.init_param();
  EXPECT_EQ(par.Implementation, mfxIMPL(MFX_IMPL_HARDWARE_ANY));
  EXPECT_EQ(par.Version.Major, 1);
  EXPECT_EQ(par.Version.Minor, 11);
  EXPECT_EQ(par.GPUCopy, MFX_GPUCOPY_OFF);
  EXPECT_EQ(fake.calls(), std::vector<std::string>{ "MFXInitEx" });
}

TEST(mfx_session, hardware_mode_fails_through_the_real_dispatcher)
{
  // This machine has no usable hardware runtime: the SDK's own dispatcher
  // (libmfx) is loaded and its MFXInitEx fails.
  mfx_logged_context_t log(trov::log_level_debug);
  std::string text;
  try
  {
    mfx_session_impl_t session(&log.context, 2);
    GTEST_SKIP() << "a hardware media runtime is usable here";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.result_, TROV_500);
    text = e.what();
  }
  std::string const prefix = "Can't initialize Media SDK: ";
  ASSERT_TRUE(starts_with(text, prefix)) << text;
  std::string const status_text = text.substr(prefix.size());
  EXPECT_FALSE(starts_with(status_text, "invalid error code")) << text;
  EXPECT_FALSE(status_text.empty());
  EXPECT_EQ(log.at(trov::log_level_debug), std::vector<std::string>{ "MFXInitEx" });
}

TEST(mfx_session, names_the_reported_base_type)
{
  struct row_t { mfxIMPL impl; char const* line; };
  row_t const rows[] = {
    { MFX_IMPL_SOFTWARE, "Intel QuickSync (software 1.35)" },
    { MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI, "Intel QuickSync (hardware 1.35)" },
    { MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11, "Intel QuickSync (hardware_any 1.35)" },
    { MFX_IMPL_RUNTIME, "Intel QuickSync (runtime 1.35)" },
    { mfxIMPL(9), "Intel QuickSync (9 1.35)" },
    { mfxIMPL(0x2ff), "Intel QuickSync (255 1.35)" },
  };
  for(row_t const& row : rows)
  {
    mfx_logged_context_t log(trov::log_level_info);
    mfx_fake_runtime_t fake;
    fake.script<&mfx_api_t::MFXQueryIMPL>(
      [&](mfxSession, mfxIMPL* impl) -> std::optional<mfxStatus> {
        *impl = row.impl;
        return MFX_ERR_NONE;
      });
    fake.script<&mfx_api_t::MFXQueryVersion>(
      [](mfxSession, mfxVersion* version) -> std::optional<mfxStatus> {
        version->Major = 1;
        version->Minor = 35;
        return MFX_ERR_NONE;
      });
    mfx_session_impl_t session(&log.context, 1, fake.api());
    EXPECT_EQ(session.implementation(), row.impl & 0xffu);
    EXPECT_EQ(log.at(trov::log_level_info), std::vector<std::string>{ row.line });
  }
  char const* const names[] = { "auto", "software", "hardware", "auto_any",
    "hardware_any", "hardware2", "hardware3", "hardware4", "runtime" };
  for(uint32_t i = 0; i != std::size(names); ++i)
    EXPECT_EQ(trov::mfx_implementation_name(i), names[i]);
}

TEST(mfx_session, the_version_line_is_info)
{
  mfx_logged_context_t log(trov::log_level_notice);
  mfx_fake_runtime_t fake;
  mfx_session_impl_t session(&log.context, 1, fake.api());
  EXPECT_TRUE(log.lines.empty());
}

TEST(mfx_session, opening_failures)
{
  using install_t = std::function<void(mfx_fake_runtime_t&)>;
  struct row_t
  {
    char const* what;
    install_t install;
    std::string text;
    int closes;
  };
  row_t const rows[] = {
    { "init fails",
      [](mfx_fake_runtime_t& f) {
        f.answer<&mfx_api_t::MFXInitEx>(MFX_ERR_DEVICE_FAILED);
      },
      "Can't initialize Media SDK: device operation failure", 0 },
    { "init warns (strict check)",
      [](mfx_fake_runtime_t& f) {
        f.answer<&mfx_api_t::MFXInitEx>(MFX_WRN_PARTIAL_ACCELERATION);
      },
      "Can't initialize Media SDK: partial hardware acceleration (warning)", 0 },
    { "implementation query fails",
      [](mfx_fake_runtime_t& f) {
        f.answer<&mfx_api_t::MFXQueryIMPL>(MFX_ERR_INVALID_HANDLE);
      },
      "Can't query implementation: invalid handle", 1 },
    { "version query warns",
      [](mfx_fake_runtime_t& f) {
        f.answer<&mfx_api_t::MFXQueryVersion>(MFX_WRN_OUT_OF_RANGE);
      },
      "Can't query version: the value is out of valid range (warning)", 1 },
  };
  for(row_t const& row : rows)
  {
    mfx_logged_context_t log(trov::log_level_trace);
    mfx_fake_runtime_t fake;
    row.install(fake);
    EXPECT_EQ(mfx_failure_text([&] { mfx_session_impl_t session(&log.context, 1, fake.api()); }),
              row.text) << row.what;
    // A session that was opened is closed again, once.
    EXPECT_EQ(fake.count("MFXClose"), row.closes) << row.what;
    EXPECT_FALSE(log.has(trov::log_level_debug, "MFXClose")) << row.what;
  }
}

TEST(mfx_session, an_init_without_a_handle_is_an_internal_failure)
{
  mfx_logged_context_t log(trov::log_level_error);
  mfx_fake_runtime_t fake;
  fake.script<&mfx_api_t::MFXInitEx>(
    [](mfxInitParam, mfxSession* session) -> std::optional<mfxStatus> {
      *session = nullptr;
      return MFX_ERR_NONE;
    });
  std::string const text =
    mfx_failure_text([&] { mfx_session_impl_t session(&log.context, 1, fake.api()); });
  EXPECT_NE(text.find("'session != nullptr'"), std::string::npos) << text;
  EXPECT_NE(text.find("create_session"), std::string::npos) << text;
  EXPECT_EQ(fake.count("MFXQueryIMPL"), 0);
}

TEST(mfx_session, closing_ignores_the_status)
{
  mfx_logged_context_t log(trov::log_level_debug);
  mfx_fake_runtime_t fake;
  fake.answer<&mfx_api_t::MFXClose>(MFX_ERR_UNKNOWN);
  {
    mfx_session_impl_t session(&log.context, 1, fake.api());
  }
  EXPECT_EQ(fake.count("MFXClose"), 1);
  EXPECT_EQ(log.at(trov::log_level_debug).back(), "MFXClose");
  EXPECT_TRUE(log.at(trov::log_level_error).empty());
}

TEST(mfx_session, log_status_levels)
{
  struct row_t { mfxStatus status; int level; };
  row_t const rows[] = {
    { MFX_ERR_NONE, -1 },
    { MFX_WRN_DEVICE_BUSY, trov::log_level_debug },
    { MFX_ERR_MORE_SURFACE, trov::log_level_debug },
    { MFX_ERR_MORE_DATA, trov::log_level_trace },
    { MFX_ERR_DEVICE_FAILED, trov::log_level_error },
    { mfxStatus(-23), trov::log_level_error },
    { MFX_WRN_IN_EXECUTION, trov::log_level_warning },
    { MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, trov::log_level_warning },
    { mfxStatus(12), trov::log_level_warning },
  };
  for(row_t const& row : rows)
  {
    EXPECT_EQ(trov::mfx_status_log_level(row.status), row.level) << row.status;
    for(int context_level = trov::log_level_error;
        context_level <= trov::log_level_trace; ++context_level)
    {
      mfx_logged_context_t log(context_level);
      mfx_fake_runtime_t fake;
      mfx_session_impl_t session(&log.context, 1, fake.api());
      log.lines.clear();
      session.log_status(row.status);
      bool const written = row.level >= 0 && context_level >= row.level;
      ASSERT_EQ(log.lines.size(), written ? 1u : 0u)
        << row.status << " at context level " << context_level;
      if(written)
      {
        EXPECT_EQ(log.lines[0].level, row.level);
        EXPECT_EQ(log.lines[0].text, trov::mfx_status_string(row.status));
      }
    }
  }
}

TEST(mfx_session, sync_waits_up_to_ten_calls_while_in_execution)
{
  struct row_t { int in_execution; int calls; mfxStatus result; };
  row_t const rows[] = {
    { 0, 1, MFX_ERR_NONE },
    { 3, 4, MFX_ERR_NONE },
    { 9, 10, MFX_ERR_NONE },
    { 10, 10, MFX_WRN_IN_EXECUTION },
    { 15, 10, MFX_WRN_IN_EXECUTION },
  };
  for(row_t const& row : rows)
  {
    mfx_logged_context_t log(trov::log_level_debug);
    mfx_fake_runtime_t fake;
    mfx_session_impl_t session(&log.context, 1, fake.api());
    std::vector<mfxU32> waits;
    int left = row.in_execution;
    fake.script<&mfx_api_t::MFXVideoCORE_SyncOperation>(
      [&](mfxSession, mfxSyncPoint, mfxU32 wait) -> std::optional<mfxStatus> {
        waits.push_back(wait);
        if(left == 0)
          return std::nullopt;
        --left;
        return MFX_WRN_IN_EXECUTION;
      });
    log.lines.clear();
    mfxStatus const status = session.sync_operation(trov::mfx_soft::done_sync_point());
    EXPECT_EQ(status, row.result) << row.in_execution;
    EXPECT_EQ(fake.count("MFXVideoCORE_SyncOperation"), row.calls);
    EXPECT_EQ(waits, std::vector<mfxU32>(row.calls, 1000));
    int const warnings = std::min(row.in_execution, row.calls);
    EXPECT_EQ(log.at(trov::log_level_warning),
              std::vector<std::string>(warnings, trov::mfx_status_string(MFX_WRN_IN_EXECUTION)));
    std::vector<std::string> const debug = log.at(trov::log_level_debug);
    ASSERT_EQ(debug.size(), std::size_t(row.calls));
    EXPECT_EQ(debug.back(), "MFXVideoCORE_SyncOperation(): " + trov::mfx_status_string(status));
    if(status != MFX_ERR_NONE)
    {
      EXPECT_EQ(mfx_failure_text([&] { trov::mfx_check_status(status, "Can't sync"); }),
                "Can't sync: the previous asynchrous operation is in execution (warning)");
    }
  }
}

// One call wrapper: how to answer its entry, how to call it, and the debug
// lines it writes around the call.
struct wrapper_row_t
{
  char const* entry;
  std::function<void(mfx_fake_runtime_t&, mfxStatus)> answer;
  std::function<mfxStatus(mfx_session_impl_t&)> call;
  std::vector<std::string> debug_lines;
  // The status goes to log_status at debug level too.
  bool status_always;
};

template<auto Member>
std::function<void(mfx_fake_runtime_t&, mfxStatus)> answer_of()
{
  return [](mfx_fake_runtime_t& fake, mfxStatus status) { fake.answer<Member>(status); };
}

// Where a line holds a dump, the row names only its first line; the dump's
// own text is checked on its own.
constexpr char const param_dump_head[] = "Dump of mfxVideoParam object at ";
constexpr char const request_dump_head[] = "Dump of mfxFrameAllocRequest object at ";

std::vector<wrapper_row_t> wrapper_rows(mfxVideoParam& par, mfxFrameAllocRequest* requests,
                                        mfxBitstream& bs, mfxFrameSurface1& surface)
{
  std::string const s = trov::mfx_status_string(MFX_WRN_INCOMPATIBLE_VIDEO_PARAM);
  mfxFrameSurface1** no_out = nullptr;
  mfxSyncPoint* no_sync = nullptr;
  return {
    { "MFXVideoDECODE_DecodeHeader", answer_of<&mfx_api_t::MFXVideoDECODE_DecodeHeader>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) { return x.decode_header(&bs, &par); },
      { "MFXVideoDECODE_DecodeHeader(): " + s }, true },
    { "MFXVideoDECODE_Query", answer_of<&mfx_api_t::MFXVideoDECODE_Query>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) { return x.decode_query(&par, &par); },
      { "MFXVideoDECODE_Query(): " + s }, true },
    { "MFXVideoDECODE_QueryIOSurf", answer_of<&mfx_api_t::MFXVideoDECODE_QueryIOSurf>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) { return x.decode_query_io_surf(&par, requests); },
      { "MFXVideoDECODE_QueryIOSurf(): " + s, request_dump_head }, false },
    { "MFXVideoDECODE_Init", answer_of<&mfx_api_t::MFXVideoDECODE_Init>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) { return x.decode_init(&par); },
      { "MFXVideoDECODE_Init: ", param_dump_head }, true },
    { "MFXVideoDECODE_DecodeFrameAsync",
      answer_of<&mfx_api_t::MFXVideoDECODE_DecodeFrameAsync>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) {
        return x.decode_frame_async(&bs, &surface, no_out, no_sync);
      },
      { "MFXVideoDECODE_DecodeFrameAsync(): " + s }, false },
    { "MFXVideoDECODE_DecodeFrameAsync",
      answer_of<&mfx_api_t::MFXVideoDECODE_DecodeFrameAsync>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) {
        return x.decode_frame_async(nullptr, &surface, no_out, no_sync);
      },
      { "MFXVideoDECODE_DecodeFrameAsync(flush): " + s }, false },
    { "MFXVideoDECODE_Close", answer_of<&mfx_api_t::MFXVideoDECODE_Close>(),
      [](mfx_session_impl_t& x) { return x.decode_close(); },
      { "MFXVideoDECODE_Close(): " + s }, true },
    { "MFXVideoENCODE_Query", answer_of<&mfx_api_t::MFXVideoENCODE_Query>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) { return x.encode_query(&par, &par); },
      { "MFXVideoENCODE_Query: ", param_dump_head, "MFXVideoENCODE_Query(): " + s },
      false },
    { "MFXVideoENCODE_QueryIOSurf", answer_of<&mfx_api_t::MFXVideoENCODE_QueryIOSurf>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) { return x.encode_query_io_surf(&par, requests); },
      { "MFXVideoENCODE_QueryIOSurf(): " + s, request_dump_head }, false },
    { "MFXVideoENCODE_Init", answer_of<&mfx_api_t::MFXVideoENCODE_Init>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) { return x.encode_init(&par); },
      { "MFXVideoENCODE_Init: ", param_dump_head }, true },
    { "MFXVideoENCODE_GetVideoParam", answer_of<&mfx_api_t::MFXVideoENCODE_GetVideoParam>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) { return x.encode_get_video_param(&par); },
      { "MFXVideoENCODE_GetVideoParam(): " + s, param_dump_head }, false },
    { "MFXVideoENCODE_EncodeFrameAsync",
      answer_of<&mfx_api_t::MFXVideoENCODE_EncodeFrameAsync>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) { return x.encode_frame_async(nullptr, &surface, &bs, no_sync); },
      { "MFXVideoENCODE_EncodeFrameAsync(): " + s }, false },
    { "MFXVideoENCODE_EncodeFrameAsync",
      answer_of<&mfx_api_t::MFXVideoENCODE_EncodeFrameAsync>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) { return x.encode_frame_async(nullptr, nullptr, &bs, no_sync); },
      { "MFXVideoENCODE_EncodeFrameAsync(flush): " + s }, false },
    { "MFXVideoENCODE_Close", answer_of<&mfx_api_t::MFXVideoENCODE_Close>(),
      [](mfx_session_impl_t& x) { return x.encode_close(); },
      { "MFXVideoENCODE_Close() " + s }, false },
    { "MFXVideoVPP_Query", answer_of<&mfx_api_t::MFXVideoVPP_Query>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) { return x.vpp_query(&par, &par); },
      { "MFXVideoVPP_Query" }, true },
    { "MFXVideoVPP_QueryIOSurf", answer_of<&mfx_api_t::MFXVideoVPP_QueryIOSurf>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) { return x.vpp_query_io_surf(&par, requests); },
      { "MFXVideoVPP_QueryIOSurf" }, true },
    { "MFXVideoVPP_Init", answer_of<&mfx_api_t::MFXVideoVPP_Init>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) { return x.vpp_init(&par); },
      { "MFXVideoVPP_Init: ", param_dump_head }, true },
    { "MFXVideoVPP_RunFrameVPPAsync", answer_of<&mfx_api_t::MFXVideoVPP_RunFrameVPPAsync>(),
      [=, &par, &bs, &surface](mfx_session_impl_t& x) {
        return x.vpp_run_frame_async(&surface, &surface, nullptr, no_sync);
      },
      {}, true },
    { "MFXVideoVPP_Close", answer_of<&mfx_api_t::MFXVideoVPP_Close>(),
      [](mfx_session_impl_t& x) { return x.vpp_close(); },
      { "MFXVideoVPP_Close" }, true },
  };
}

TEST(mfx_session, wrappers_forward_log_and_return_the_status)
{
  mfxVideoParam par{};
  par.mfx.CodecId = MFX_CODEC_AVC;
  mfxFrameAllocRequest requests[2] = {};
  mfxBitstream bs{};
  mfxFrameSurface1 surface{};
  mfxStatus const answered = MFX_WRN_INCOMPATIBLE_VIDEO_PARAM;
  std::string const warning = trov::mfx_status_string(answered);
  for(wrapper_row_t const& row : wrapper_rows(par, requests, bs, surface))
  {
    std::string const where = row.debug_lines.empty() ? row.entry : row.debug_lines[0];
    // At debug level: the before and after lines; the status line only for
    // the wrappers that always log their status.
    {
      mfx_logged_context_t log(trov::log_level_debug);
      mfx_fake_runtime_t fake;
      mfx_session_impl_t session(&log.context, 1, fake.api());
      row.answer(fake, answered);
      log.lines.clear();
      EXPECT_EQ(row.call(session), answered) << where;
      EXPECT_EQ(fake.calls().back(), row.entry) << where;
      std::vector<std::string> debug = log.at(trov::log_level_debug);
      ASSERT_GE(debug.size(), row.debug_lines.size()) << where << "\n" << ::testing::PrintToString(debug);
      std::size_t next = 0;
      for(std::string const& expected : row.debug_lines)
      {
        // A dump's lines lie between the named ones.
        while(next < debug.size() && !starts_with(debug[next], expected))
          ++next;
        ASSERT_LT(next, debug.size()) << where << ": no line " << expected;
        if(expected != param_dump_head && expected != request_dump_head)
        {
          EXPECT_EQ(debug[next], expected) << where;
        }
        ++next;
      }
      EXPECT_EQ(log.at(trov::log_level_warning),
                row.status_always ? std::vector<std::string>{ warning }
                                  : std::vector<std::string>{}) << where;
    }
    // Below debug: only the status line, for every wrapper.
    {
      mfx_logged_context_t log(trov::log_level_info);
      mfx_fake_runtime_t fake;
      mfx_session_impl_t session(&log.context, 1, fake.api());
      row.answer(fake, answered);
      log.lines.clear();
      EXPECT_EQ(row.call(session), answered) << where;
      ASSERT_EQ(log.lines.size(), 1u) << where;
      EXPECT_EQ(log.lines[0].level, trov::log_level_warning) << where;
      EXPECT_EQ(log.lines[0].text, warning) << where;
    }
  }
}

TEST(mfx_session, loop_statuses_are_quiet_below_their_levels)
{
  // The statuses a decode or encode loop meets on every turn: MORE_DATA is
  // trace, MORE_SURFACE and DEVICE_BUSY debug; none is an error line.
  struct row_t { mfxStatus status; int level; };
  row_t const rows[] = {
    { MFX_ERR_MORE_DATA, trov::log_level_trace },
    { MFX_ERR_MORE_SURFACE, trov::log_level_debug },
    { MFX_WRN_DEVICE_BUSY, trov::log_level_debug },
  };
  for(row_t const& row : rows)
  {
    mfx_logged_context_t log(trov::log_level_info);
    mfx_fake_runtime_t fake;
    mfx_session_impl_t session(&log.context, 1, fake.api());
    fake.answer<&mfx_api_t::MFXVideoDECODE_DecodeFrameAsync>(row.status, 3);
    trov::mfx_bitstream_t bs(16);
    log.lines.clear();
    for(int i = 0; i != 3; ++i)
      EXPECT_EQ(session.decode_frame_async(&bs, nullptr, nullptr, nullptr), row.status);
    EXPECT_TRUE(log.lines.empty()) << row.status;
    // The strict check refuses each of them; the error-only check lets the
    // busy warning pass.
    EXPECT_EQ(mfx_failure_text([&] { trov::mfx_check_status(row.status, "Can't decode"); }),
              "Can't decode: " + trov::mfx_status_string(row.status));
    if(row.status > 0)
    {
      EXPECT_NO_THROW(trov::mfx_check_error(row.status, "Can't decode"));
    }
  }
}

TEST(mfx_session, a_strict_caller_fails_on_a_query_warning)
{
  // A runtime that corrects parameters answers the warning; the strict
  // check refuses it where the error-only check lets it pass.
  mfx_logged_context_t log(trov::log_level_warning);
  mfx_fake_runtime_t fake;
  mfx_session_impl_t session(&log.context, 1, fake.api());
  fake.answer<&mfx_api_t::MFXVideoVPP_Query>(MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, 2);
  mfxVideoParam in{};
  mfxVideoParam out{};
  mfxStatus status = session.vpp_query(&in, &out);
  EXPECT_EQ(mfx_failure_text([&] { trov::mfx_check_status(status, "Can't query VPP"); }),
            "Can't query VPP: incompatible video parameters (warning)");
  status = session.vpp_query(&in, &out);
  EXPECT_NO_THROW(trov::mfx_check_error(status, "Can't query VPP"));
  EXPECT_EQ(log.at(trov::log_level_warning),
            std::vector<std::string>(2, "incompatible video parameters (warning)"));
}

} // namespace

namespace {

TEST(mfx_session, wrappers_hand_the_session_and_arguments_on)
{
  mfx_logged_context_t log(trov::log_level_error);
  mfx_fake_runtime_t fake;
  mfxSession opened = nullptr;
  fake.script<&mfx_api_t::MFXInitEx>(
    [&](mfxInitParam par, mfxSession* session) -> std::optional<mfxStatus> {
      mfxStatus const status = trov::create_soft_mfx_api().MFXInitEx(par, session);
      opened = *session;
      return status;
    });
  mfx_session_impl_t session(&log.context, 1, fake.api());
  trov::mfx_bitstream_t bs(8);
  mfxFrameSurface1 work{};
  mfxFrameSurface1* out = nullptr;
  mfxSyncPoint syncp = nullptr;
  int seen = 0;
  fake.script<&mfx_api_t::MFXVideoDECODE_DecodeFrameAsync>(
    [&](mfxSession s, mfxBitstream* b, mfxFrameSurface1* w, mfxFrameSurface1** o,
        mfxSyncPoint* p) -> std::optional<mfxStatus> {
      EXPECT_EQ(s, opened);
      EXPECT_EQ(b, &bs);
      EXPECT_EQ(w, &work);
      EXPECT_EQ(o, &out);
      EXPECT_EQ(p, &syncp);
      ++seen;
      return MFX_ERR_MORE_DATA;
    });
  fake.script<&mfx_api_t::MFXVideoCORE_SyncOperation>(
    [&](mfxSession s, mfxSyncPoint p, mfxU32) -> std::optional<mfxStatus> {
      EXPECT_EQ(s, opened);
      EXPECT_EQ(p, trov::mfx_soft::done_sync_point());
      ++seen;
      return std::nullopt;
    });
  EXPECT_EQ(session.decode_frame_async(&bs, &work, &out, &syncp), MFX_ERR_MORE_DATA);
  EXPECT_EQ(session.sync_operation(trov::mfx_soft::done_sync_point()), MFX_ERR_NONE);
  EXPECT_EQ(seen, 2);
}

} // namespace
