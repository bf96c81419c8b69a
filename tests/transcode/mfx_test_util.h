#ifndef QUILLON_TESTS_TRANSCODE_MFX_TEST_UTIL_H
#define QUILLON_TESTS_TRANSCODE_MFX_TEST_UTIL_H

// What the media-SDK layer tests share: a processing context that keeps
// its log lines, the text of an expected TROV_500 failure, and NV12 frame
// infos.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "transcode/mfx_api.h"
#include "transcode/mfx_soft_runtime.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace trov_test {

struct mfx_log_line_t
{
  int level;
  std::string text;
};

/// A processing context at a chosen log level that keeps every line it is
/// handed, with its level.
struct mfx_logged_context_t
{
  explicit mfx_logged_context_t(int level)
  {
    context.log_level_ = level;
    context.log_error_callback_ = &record;
    context.log_error_data_ = &lines;
  }

  mfx_logged_context_t(mfx_logged_context_t const&) = delete;
  mfx_logged_context_t& operator=(mfx_logged_context_t const&) = delete;

  static void record(void* data, int level, char const* text)
  {
    static_cast<std::vector<mfx_log_line_t>*>(data)->push_back({ level, text });
  }

  /// The texts of the lines written at `level`, in order.
  std::vector<std::string> at(int level) const
  {
    std::vector<std::string> result;
    for(mfx_log_line_t const& line : lines)
      if(line.level == level)
        result.push_back(line.text);
    return result;
  }

  bool has(int level, std::string const& text) const
  {
    for(mfx_log_line_t const& line : lines)
      if(line.level == level && line.text == text)
        return true;
    return false;
  }

  mp4_process_context_t context{};
  std::vector<mfx_log_line_t> lines;
};

/// Runs `f`, which must throw trov::exception with TROV_500; its text.
inline std::string mfx_failure_text(std::function<void()> const& f)
{
  try
  {
    f();
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.result_, TROV_500) << e.what();
    return e.what();
  }
  ADD_FAILURE() << "no exception";
  return "";
}

/// An NV12 frame info of W x H whose crop rectangle is the whole picture.
inline mfxFrameInfo mfx_nv12_info(mfxU16 width, mfxU16 height)
{
  mfxFrameInfo info{};
  info.FourCC = MFX_FOURCC_NV12;
  info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  info.Width = width;
  info.Height = height;
  info.CropW = width;
  info.CropH = height;
  return info;
}

/// A test with a software-runtime session opened through the table alone
/// (no layer): api_ and session_.
class mfx_soft_session_test_t : public ::testing::Test
{
protected:
  void SetUp() override
  {
    mfxInitParam init{};
    init.Implementation = MFX_IMPL_SOFTWARE;
    init.Version.Major = 1;
    init.Version.Minor = 19;
    ASSERT_EQ(api_.MFXInitEx(init, &session_), MFX_ERR_NONE);
  }
  void TearDown() override
  {
    if(session_ != nullptr)
    {
      EXPECT_EQ(api_.MFXClose(session_), MFX_ERR_NONE);
    }
  }

  trov::mfx_api_t api_ = trov::create_soft_mfx_api();
  mfxSession session_ = nullptr;
};

} // namespace trov_test

#endif
