/*
 * Checks how a session opens on the runtime, how a frame surface is laid out and filled, and how a
 * bitstream buffer grows. The session test sends its calls through the scripted runtime and its
 * messages through a context that collects log lines, then compares both records with what is
 * expected. The surface and bitstream tests build their objects directly and need no session.
 */
#include "transcode/mfx_internal.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "transcode/mfx_fake_runtime.h"
#include "transcode/video_test_util.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov::mfx_api_t;
using trov::mfx_session_impl_t;
using trov_test::mfx_fake_runtime_t;

struct log_line_t
{
  int level;
  std::string text;
};

// A processing context at a chosen log level that keeps every line.
struct logged_context_t
{
  explicit logged_context_t(int level)
  {
    context.log_level_ = level;
    context.log_error_callback_ = &record;
    // The context keeps the address of `lines`, so this object has to stay where it was built: a
    // copy would still log into the original's vector.
    context.log_error_data_ = &lines;
  }

  static void record(void* data, int level, char const* text)
  {
    static_cast<std::vector<log_line_t>*>(data)->push_back({ level, text });
  }

  std::vector<std::string> texts() const
  {
    std::vector<std::string> result;
    for(log_line_t const& line : lines)
      result.push_back(line.text);
    return result;
  }

  bool has(int level, std::string const& text) const
  {
    for(log_line_t const& line : lines)
      if(line.level == level && line.text == text)
        return true;
    return false;
  }

  mp4_process_context_t context{};
  std::vector<log_line_t> lines;
};

// Runs `f`, which must throw with result TROV_500, and returns the exception's text; no exception
// fails the test and gives an empty string.
std::string failure_text(std::function<void()> const& f)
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

mfxFrameInfo nv12_info(mfxU16 width, mfxU16 height)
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

TEST(mfx_session, software_modes_open_the_software_runtime)
{
  for(uint32_t mode : { 0u, 1u })
  {
    logged_context_t log(trov::log_level_info);
    // Declared before the session so that it outlives it. The inner scope ends the session early,
    // which puts MFXClose into the call list before that list is compared.
    mfx_fake_runtime_t fake;
    {
      mfx_session_impl_t session(&log.context, mode, fake.api());
      EXPECT_EQ(session.implementation(), uint32_t(MFX_IMPL_SOFTWARE));
      EXPECT_EQ(session.get_context(), &log.context);
    }
    ASSERT_TRUE(fake.init_param());
    EXPECT_EQ(fake.init_param()->Implementation, mfxIMPL(MFX_IMPL_SOFTWARE));
    EXPECT_EQ(fake.init_param()->Version.Major, 1);
    EXPECT_EQ(fake.init_param()->Version.Minor, 19);
    EXPECT_EQ(fake.init_param()->GPUCopy, MFX_GPUCOPY_OFF);
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
      "MFXInitEx", "MFXQueryIMPL", "MFXQueryVersion", "MFXClose" }));
    EXPECT_TRUE(log.has(trov::log_level_info, "Intel QuickSync (software 1.19)"));
  }
}

TEST(mfx_surface, sizes_and_black_picture)
{
  struct row_t { mfxU16 width, height; uint32_t pitch, plane_height; };
  // The pitch is the width rounded up to 128 and the plane height is the height rounded up to 64:
  // 318 x 180 gives 384 x 192, and 8192 stays as it is.
  row_t const rows[] = {
    { 1920, 1080, 1920, 1088 }, { 720, 576, 768, 576 }, { 1280, 720, 1280, 768 },
    { 318, 180, 384, 192 }, { 1, 1, 128, 64 }, { 8192, 8192, 8192, 8192 },
  };
  for(row_t const& row : rows)
  {
    trov::mfx_frame_surface1_t surface(nv12_info(row.width, row.height));
    EXPECT_EQ(surface.pitch(), row.pitch);
    EXPECT_EQ(surface.plane_height(), row.plane_height);
    EXPECT_EQ(surface.Data.PitchHigh, 0);
    EXPECT_EQ(surface.Data.UV, surface.Data.Y + std::size_t(row.pitch) * row.plane_height);
    EXPECT_EQ(surface.Data.V, surface.Data.UV + 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(surface.Data.Y) % 128, 0u);
    std::size_t const luma = std::size_t(row.pitch) * row.plane_height;
    EXPECT_EQ(surface.Data.Y[0], 16);
    EXPECT_EQ(surface.Data.Y[luma - 1], 16);
    EXPECT_EQ(surface.Data.UV[0], 128);
    // Interleaved chroma takes half as many bytes as luma, so this is the last byte of the
    // picture.
    EXPECT_EQ(surface.Data.UV[luma / 2 - 1], 128);
  }
}

TEST(mfx_bitstream, grows_by_what_does_not_fit)
{
  trov::mfx_bitstream_t bs(0);
  uint8_t const bytes[] = { 1, 2, 3, 4, 5 };
  bs.append(bytes, 5);
  EXPECT_EQ(bs.capacity(), 5u);
  EXPECT_EQ(bs.size(), 5u);
  EXPECT_EQ(bs.TimeStamp, mfxU64(MFX_TIMESTAMP_UNKNOWN));
  // Five bytes are already held, so a resize to 4 must throw, and the text must name the condition
  // that failed.
  EXPECT_EQ(failure_text([&] { bs.resize(4); }).find("'size >= capacity()'") !=
              std::string::npos, true);
}

} // namespace
