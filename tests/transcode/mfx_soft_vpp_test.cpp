// The software runtime's video processor, through the call table alone:
// what Query corrects and refuses, what Init and QueryIOSurf accept, and
// where a run writes (exactly the output crop rectangle, with the time
// stamp carried over).

#include "transcode/mfx_soft_runtime.h"
#include "transcode/mfx_soft_session.h"
#include "transcode/mfx_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using trov::mfx_api_t;

// An NV12 surface of the caller's own, as the layer makes them: one buffer,
// luma then chroma, with a pitch wider than the picture. `fill` marks every
// byte so the test sees what the processor wrote.
struct test_surface_t
{
  // Relies on `pitch_` being declared before `bytes_`, because the buffer size is computed from
  // it. A 64x48 picture with 32 bytes of padding has a pitch of 96: 4608 bytes of luma and 2304 of
  // chroma, 6912 in all. `surface_` points into `bytes_`, so a copy of this object would still
  // point at the original's buffer.
  test_surface_t(mfxFrameInfo const& info, uint8_t luma, uint8_t u, uint8_t v,
                 uint32_t padding = 32)
    : pitch_(info.Width + padding), bytes_(std::size_t(pitch_) * info.Height * 3 / 2)
  {
    surface_ = mfxFrameSurface1();
    surface_.Info = info;
    surface_.Data.Y = bytes_.data();
    surface_.Data.UV = bytes_.data() + std::size_t(pitch_) * info.Height;
    surface_.Data.V = surface_.Data.UV + 1;
    surface_.Data.Pitch = mfxU16(pitch_);
    fill(luma, u, v);
  }

  // Takes the luma size from `surface_.Info`, so the constructor sets that first. The padding is
  // marked too, which lets a write past the picture's right edge show up. Chroma is filled in
  // pairs, which needs an even number of chroma bytes.
  void fill(uint8_t luma, uint8_t u, uint8_t v)
  {
    std::size_t const luma_size = std::size_t(pitch_) * surface_.Info.Height;
    std::fill(bytes_.begin(), bytes_.begin() + luma_size, luma);
    for(std::size_t i = luma_size; i < bytes_.size(); i += 2)
    {
      bytes_[i] = u;
      bytes_[i + 1] = v;
    }
  }

  // `x` may run past the width up to the pitch, which is how the padding is inspected.
  uint8_t luma(uint32_t x, uint32_t y) const { return surface_.Data.Y[y * pitch_ + x]; }
  // The U (c = 0) or V (c = 1) value of chroma pair `x` in chroma row `y`.
  uint8_t chroma(uint32_t x, uint32_t y, int c) const
  {
    // U and V alternate in a row with the same pitch as luma, so pair 3 of a row has its U at byte
    // 6 and its V at byte 7.
    return surface_.Data.UV[y * pitch_ + 2 * x + c];
  }

  uint32_t pitch_;
  std::vector<uint8_t> bytes_;
  mfxFrameSurface1 surface_;
};

// An NV12 frame info as the processor's callers give it: progressive, 25
// frames a second, square pixels, with a crop rectangle (0 sizes: the whole
// picture).
mfxFrameInfo nv12_info(mfxU16 width, mfxU16 height, mfxU16 crop_x = 0, mfxU16 crop_y = 0,
                       mfxU16 crop_w = 0, mfxU16 crop_h = 0)
{
  mfxFrameInfo info = trov_test::mfx_nv12_info(width, height);
  info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  info.CropX = crop_x;
  info.CropY = crop_y;
  // Because 0 stands for the full size, an empty crop can't be requested through this function;
  // tests that need one set the field to 0 afterwards. A nonzero position needs an explicit size
  // too, or the rectangle would run past the edge.
  info.CropW = crop_w != 0 ? crop_w : width;
  info.CropH = crop_h != 0 ? crop_h : height;
  info.FrameRateExtN = 25;
  info.FrameRateExtD = 1;
  info.AspectRatioW = 1;
  info.AspectRatioH = 1;
  return info;
}

// Builds the smallest request the tests treat as valid: system memory on both sides and no
// extension buffers, since the rest stays zero. Tests change single fields from here, so that a
// refusal has one cause.
mfxVideoParam vpp_param(mfxFrameInfo const& in, mfxFrameInfo const& out)
{
  mfxVideoParam par{};
  par.AsyncDepth = 1;
  par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
  par.vpp.In = in;
  par.vpp.Out = out;
  return par;
}

// The base fixture supplies the call table `api_` and the open `session_`. A session holds one
// processor at a time, so a test that wants another must close the first.
class mfx_soft_vpp : public trov_test::mfx_soft_session_test_t
{
protected:

  // Submits one frame and returns the status of the submission, so callers can expect refusals as
  // well as success. Only an accepted frame has a sync point to wait on; it is expected to be the
  // runtime's shared "done" point, meaning that the work is finished when the call returns.
  mfxStatus run(mfxFrameSurface1* in, mfxFrameSurface1* out)
  {
    mfxSyncPoint syncp = nullptr;
    mfxStatus const status = api_.MFXVideoVPP_RunFrameVPPAsync(session_, in, out, nullptr,
                                                              &syncp);
    if(status == MFX_ERR_NONE)
    {
      EXPECT_EQ(syncp, trov::mfx_soft::done_sync_point());
      EXPECT_EQ(api_.MFXVideoCORE_SyncOperation(session_, syncp, 1000), MFX_ERR_NONE);
    }
    return status;
  }

};

// Each row changes one thing in a valid 1280x720 to 640x352 request, then names the expected
// status and the value Query should leave in the field concerned. A size that can be rounded up
// gives a warning; anything else that is wrong gives an error and a zeroed field.
TEST_F(mfx_soft_vpp, query_corrects_with_a_warning_and_refuses_what_it_cannot_do)
{
  struct row_t
  {
    char const* what;
    std::function<void(mfxVideoParam&)> change;
    mfxStatus expected;
    // The field as Query answers it (corrected, zeroed, or left).
    std::function<uint32_t(mfxVideoParam const&)> field;
    uint32_t answered;
  };
  auto const width_in = [](mfxVideoParam const& p) { return uint32_t(p.vpp.In.Width); };
  // The sizes round up to a multiple of 16: 1270 to 1280 and 350 to 352. The crops stay 1280 wide
  // and 352 high in those rows, so they fit only once the size is corrected. 8208 is 513 times 16,
  // so the upper limit alone refuses it. A crop at x 2 ends at 1282, past 1280, and one at y 100
  // with 300 rows ends at 400, past 352. Rates compare as fractions: 50/2 equals 25/1, while 50/1
  // does not.
  row_t const rows[] = {
    {"valid", [](mfxVideoParam&) {}, MFX_ERR_NONE, width_in, 1280},
    {"width not a multiple of 16", [](mfxVideoParam& p) { p.vpp.In.Width = 1270; },
     MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, width_in, 1280},
    {"height not a multiple of 16", [](mfxVideoParam& p) { p.vpp.Out.Height = 350; },
     MFX_WRN_INCOMPATIBLE_VIDEO_PARAM,
     [](mfxVideoParam const& p) { return uint32_t(p.vpp.Out.Height); }, 352},
    {"width 0", [](mfxVideoParam& p) { p.vpp.In.Width = 0; }, MFX_ERR_UNSUPPORTED,
     width_in, 0},
    {"width above 8192", [](mfxVideoParam& p) { p.vpp.In.Width = 8208; },
     MFX_ERR_UNSUPPORTED, width_in, 0},
    {"not NV12", [](mfxVideoParam& p) { p.vpp.Out.FourCC = MFX_FOURCC_YV12; },
     MFX_ERR_UNSUPPORTED, [](mfxVideoParam const& p) { return p.vpp.Out.FourCC; }, 0},
    {"video memory", [](mfxVideoParam& p) { p.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY |
                                                          MFX_IOPATTERN_OUT_SYSTEM_MEMORY; },
     MFX_ERR_UNSUPPORTED, [](mfxVideoParam const& p) { return uint32_t(p.IOPattern); }, 0},
    {"interlaced", [](mfxVideoParam& p) { p.vpp.In.PicStruct = MFX_PICSTRUCT_FIELD_TFF; },
     MFX_ERR_UNSUPPORTED, [](mfxVideoParam const& p) { return uint32_t(p.vpp.In.PicStruct); },
     0},
    {"4:2:2", [](mfxVideoParam& p) { p.vpp.In.ChromaFormat = MFX_CHROMAFORMAT_YUV422; },
     MFX_ERR_UNSUPPORTED,
     [](mfxVideoParam const& p) { return uint32_t(p.vpp.In.ChromaFormat); }, 0},
    {"crop past the width", [](mfxVideoParam& p) { p.vpp.In.CropX = 2; },
     MFX_ERR_UNSUPPORTED, [](mfxVideoParam const& p) { return uint32_t(p.vpp.In.CropW); }, 0},
    {"crop past the height", [](mfxVideoParam& p) { p.vpp.Out.CropY = 100; p.vpp.Out.CropH = 300; },
     MFX_ERR_UNSUPPORTED, [](mfxVideoParam const& p) { return uint32_t(p.vpp.Out.CropH); }, 0},
    {"empty crop", [](mfxVideoParam& p) { p.vpp.Out.CropW = 0; },
     MFX_ERR_UNSUPPORTED, [](mfxVideoParam const& p) { return uint32_t(p.vpp.Out.CropW); }, 0},
    {"frame-rate conversion", [](mfxVideoParam& p) { p.vpp.Out.FrameRateExtN = 50; },
     MFX_ERR_UNSUPPORTED,
     [](mfxVideoParam const& p) { return uint32_t(p.vpp.Out.FrameRateExtN); }, 0},
    {"same rate written another way",
     [](mfxVideoParam& p) { p.vpp.Out.FrameRateExtN = 50; p.vpp.Out.FrameRateExtD = 2; },
     MFX_ERR_NONE, [](mfxVideoParam const& p) { return uint32_t(p.vpp.Out.FrameRateExtN); },
     50},
    {"protected content", [](mfxVideoParam& p) { p.Protected = 1; }, MFX_ERR_UNSUPPORTED,
     [](mfxVideoParam const& p) { return uint32_t(p.Protected); }, 0},
  };
  for(row_t const& row : rows)
  {
    mfxVideoParam in = vpp_param(nv12_info(1280, 720), nv12_info(640, 352, 0, 0, 640, 352));
    row.change(in);
    // Kept because the in-place query below overwrites `in`; it serves both as the reference for
    // "input unchanged" and as the uncorrected request for Init.
    mfxVideoParam const given = in;
    mfxVideoParam out{};
    EXPECT_EQ(api_.MFXVideoVPP_Query(session_, &in, &out), row.expected) << row.what;
    EXPECT_EQ(row.field(out), row.answered) << row.what;
    EXPECT_EQ(std::memcmp(&in, &given, sizeof in), 0) << row.what << ": input changed";
    // In place, as the resize filter asks, the answer is the same.
    EXPECT_EQ(api_.MFXVideoVPP_Query(session_, &in, &in), row.expected) << row.what;
    EXPECT_EQ(row.field(in), row.answered) << row.what;
    // What Query would correct or refuses, Init refuses.
    if(row.expected != MFX_ERR_NONE)
    {
      // Starts from the uncorrected request, as `in` may by now hold a corrected one that Init
      // would accept. Init has no warning here: a width of 1270 is refused outright. As no Init in
      // this loop succeeds, there is no processor to close between rows.
      mfxVideoParam init = given;
      EXPECT_EQ(api_.MFXVideoVPP_Init(session_, &init), MFX_ERR_INVALID_VIDEO_PARAM)
        << row.what;
    }
  }
}

// The sizes and formats are valid, so the attached buffer is the sole cause of the refusal.
TEST_F(mfx_soft_vpp, query_refuses_extension_buffers_and_keeps_the_callers_list)
{
  mfxExtBuffer buffer{};
  buffer.BufferId = MFX_EXTBUFF_VPP_COMPOSITE;
  buffer.BufferSz = sizeof buffer;
  mfxExtBuffer* list[] = {&buffer};
  mfxVideoParam in = vpp_param(nv12_info(64, 64), nv12_info(32, 32));
  in.ExtParam = list;
  in.NumExtParam = 1;
  mfxVideoParam out{};
  EXPECT_EQ(api_.MFXVideoVPP_Query(session_, &in, &out), MFX_ERR_UNSUPPORTED);
  // The answer must not pick up the caller's list pointer, while the caller's own structure keeps
  // its count of 1.
  EXPECT_EQ(out.ExtParam, nullptr);
  EXPECT_EQ(out.NumExtParam, 0);
  EXPECT_EQ(in.NumExtParam, 1);
  EXPECT_EQ(api_.MFXVideoVPP_Init(session_, &in), MFX_ERR_INVALID_VIDEO_PARAM);
}

// With no input, Query answers with a 1 in the fields a caller may set, not with usable values.
// The output structure is still required.
TEST_F(mfx_soft_vpp, query_without_input_names_the_fields_to_set)
{
  mfxVideoParam out{};
  EXPECT_EQ(api_.MFXVideoVPP_Query(session_, nullptr, &out), MFX_ERR_NONE);
  EXPECT_EQ(out.IOPattern, 1);
  EXPECT_EQ(out.vpp.In.Width, 1);
  EXPECT_EQ(out.vpp.Out.CropW, 1);
  EXPECT_EQ(api_.MFXVideoVPP_Query(session_, nullptr, nullptr), MFX_ERR_NULL_PTR);
}

TEST_F(mfx_soft_vpp, query_io_surf_asks_one_system_surface_per_side)
{
  // The output is a letterbox: 360 picture rows starting at row 4 end at 364, inside a height of
  // 368, which is 23 times 16.
  mfxVideoParam par = vpp_param(nv12_info(1280, 720), nv12_info(640, 368, 0, 4, 640, 360));
  mfxFrameAllocRequest request[2];
  ASSERT_EQ(api_.MFXVideoVPP_QueryIOSurf(session_, &par, request), MFX_ERR_NONE);
  // The whole frame info, crop included, has to come back byte for byte: input in element 0 and
  // output in element 1.
  EXPECT_EQ(std::memcmp(&request[0].Info, &par.vpp.In, sizeof(mfxFrameInfo)), 0);
  EXPECT_EQ(std::memcmp(&request[1].Info, &par.vpp.Out, sizeof(mfxFrameInfo)), 0);
  for(mfxFrameAllocRequest const& r : request)
  {
    EXPECT_EQ(r.NumFrameMin, 1);
    EXPECT_EQ(r.NumFrameSuggested, 1);
    EXPECT_TRUE(r.Type & MFX_MEMTYPE_SYSTEM_MEMORY);
  }
  EXPECT_TRUE(request[0].Type & MFX_MEMTYPE_FROM_VPPIN);
  EXPECT_TRUE(request[1].Type & MFX_MEMTYPE_FROM_VPPOUT);
  // 650 is not a multiple of 16, and the 640-wide crop still fits, so alignment alone causes the
  // refusal. Query would round this up with a warning; this call does not.
  par.vpp.Out.Width = 650;
  EXPECT_EQ(api_.MFXVideoVPP_QueryIOSurf(session_, &par, request),
            MFX_ERR_INVALID_VIDEO_PARAM);
  EXPECT_EQ(api_.MFXVideoVPP_QueryIOSurf(session_, nullptr, request), MFX_ERR_NULL_PTR);
}

// Walks one session through the processor's states: none, open, closed, open again. Run and Close
// need an open processor, and a second Init without a Close between is an error that leaves the
// first processor usable, as the run after it shows.
TEST_F(mfx_soft_vpp, calls_before_init_and_after_close)
{
  mfxFrameInfo const info = nv12_info(32, 32);
  test_surface_t in(info, 16, 128, 128);
  test_surface_t out(info, 16, 128, 128);
  EXPECT_EQ(run(&in.surface_, &out.surface_), MFX_ERR_NOT_INITIALIZED);
  EXPECT_EQ(api_.MFXVideoVPP_Close(session_), MFX_ERR_NOT_INITIALIZED);
  mfxVideoParam par = vpp_param(info, info);
  ASSERT_EQ(api_.MFXVideoVPP_Init(session_, &par), MFX_ERR_NONE);
  EXPECT_EQ(api_.MFXVideoVPP_Init(session_, &par), MFX_ERR_UNDEFINED_BEHAVIOR);
  EXPECT_EQ(run(&in.surface_, &out.surface_), MFX_ERR_NONE);
  EXPECT_EQ(api_.MFXVideoVPP_Close(session_), MFX_ERR_NONE);
  EXPECT_EQ(run(&in.surface_, &out.surface_), MFX_ERR_NOT_INITIALIZED);
  // A closed processor can be made again.
  EXPECT_EQ(api_.MFXVideoVPP_Init(session_, &par), MFX_ERR_NONE);
  EXPECT_EQ(api_.MFXVideoVPP_Init(nullptr, &par), MFX_ERR_INVALID_HANDLE);
  // The processor is open again at this point, so this also pins the order of checks: a null
  // parameter is reported before the "already open" error.
  EXPECT_EQ(api_.MFXVideoVPP_Init(session_, nullptr), MFX_ERR_NULL_PTR);
}

// Opens a 64x48 to 32x32 processor, then breaks one property of a surface at a time, first on the
// input with a good output and then the other way round. Both sides must give the same status.
TEST_F(mfx_soft_vpp, run_refuses_surfaces_that_do_not_fit)
{
  mfxFrameInfo const info = nv12_info(64, 48);
  mfxVideoParam par = vpp_param(info, nv12_info(32, 32));
  ASSERT_EQ(api_.MFXVideoVPP_Init(session_, &par), MFX_ERR_NONE);
  struct row_t
  {
    char const* what;
    std::function<void(mfxFrameSurface1&)> change;
    mfxStatus expected;
  };
  // Missing planes, a wrong format and a wrong geometry each have their own status. A width of 80
  // still fits the pitch of 96, so only the processor's size rules it out. The odd-height row
  // shrinks the crop along with the height, so that the crop is not the cause.
  row_t const rows[] = {
    {"no luma plane", [](mfxFrameSurface1& s) { s.Data.Y = nullptr; }, MFX_ERR_NULL_PTR},
    {"no chroma plane", [](mfxFrameSurface1& s) { s.Data.UV = nullptr; }, MFX_ERR_NULL_PTR},
    {"not NV12", [](mfxFrameSurface1& s) { s.Info.FourCC = MFX_FOURCC_YV12; },
     MFX_ERR_INVALID_VIDEO_PARAM},
    {"wider than the processor", [](mfxFrameSurface1& s) { s.Info.Width = 80; },
     MFX_ERR_INCOMPATIBLE_VIDEO_PARAM},
    {"odd height", [](mfxFrameSurface1& s) { s.Info.Height -= 1; s.Info.CropH = s.Info.Height; },
     MFX_ERR_INCOMPATIBLE_VIDEO_PARAM},
    {"pitch below the width", [](mfxFrameSurface1& s) { s.Data.Pitch = 30; },
     MFX_ERR_INCOMPATIBLE_VIDEO_PARAM},
    {"crop past the surface", [](mfxFrameSurface1& s) { s.Info.CropY = 2; },
     MFX_ERR_INCOMPATIBLE_VIDEO_PARAM},
    {"empty crop", [](mfxFrameSurface1& s) { s.Info.CropW = 0; },
     MFX_ERR_INCOMPATIBLE_VIDEO_PARAM},
  };
  for(row_t const& row : rows)
  {
    test_surface_t in(info, 100, 50, 200);
    test_surface_t out(nv12_info(32, 32), 1, 2, 3);
    row.change(in.surface_);
    EXPECT_EQ(run(&in.surface_, &out.surface_), row.expected) << row.what << " (input)";
    test_surface_t in2(info, 100, 50, 200);
    test_surface_t out2(info, 1, 2, 3);
    // The buffer is made for 64x48 and then described as 32x32, so it has room to spare: even the
    // row that claims a width of 80 stays within the memory.
    out2.surface_.Info = nv12_info(32, 32);
    row.change(out2.surface_);
    EXPECT_EQ(run(&in2.surface_, &out2.surface_), row.expected) << row.what << " (output)";
    // Reads the buffer directly, because the row without a luma plane has set `Data.Y` to null.
    EXPECT_EQ(out2.bytes_[0], 1) << row.what << ": written anyway";
  }
  test_surface_t in(info, 100, 50, 200);
  test_surface_t out(nv12_info(32, 32), 1, 2, 3);
  mfxSyncPoint syncp = nullptr;
  EXPECT_EQ(api_.MFXVideoVPP_RunFrameVPPAsync(session_, &in.surface_, nullptr, nullptr, &syncp),
            MFX_ERR_NULL_PTR);
  EXPECT_EQ(api_.MFXVideoVPP_RunFrameVPPAsync(session_, &in.surface_, &out.surface_, nullptr,
                                             nullptr),
            MFX_ERR_NULL_PTR);
  // Draining: nothing is held back.
  EXPECT_EQ(run(nullptr, &out.surface_), MFX_ERR_MORE_DATA);
}

// Gives failure messages the full geometry, such as "5x3 at 1,1 of 48x32", so that a failing
// random run can be repeated by hand.
std::string described(mfxFrameInfo const& info)
{
  return std::to_string(info.CropW) + "x" + std::to_string(info.CropH) + " at " +
         std::to_string(info.CropX) + "," + std::to_string(info.CropY) + " of " +
         std::to_string(info.Width) + "x" + std::to_string(info.Height);
}

// Checks that a run wrote the luma of the output's crop rectangle exactly
// and the chroma pairs and rows that rectangle touches, each with the
// flat input's value, and left every other byte as it was (1, 2, 3).
void expect_written_rectangle(test_surface_t const& out, std::string const& what)
{
  mfxFrameInfo const& info = out.surface_.Info;
  // The right and bottom edges are exclusive: a crop at 1,1 of 5x3 covers columns 1 to 5 and rows
  // 1 to 3, with `x1` = 6 and `y1` = 4.
  uint32_t const x0 = info.CropX, y0 = info.CropY, x1 = x0 + info.CropW, y1 = y0 + info.CropH;
  for(uint32_t y = 0; y != info.Height; ++y)
    for(uint32_t x = 0; x != out.pitch_; ++x)
    {
      bool const inside = x >= x0 && x < x1 && y >= y0 && y < y1;
      // The scan runs over the full pitch, so padding is checked as well. A failed ASSERT returns
      // from this helper only; the calling test carries on with its next step.
      ASSERT_EQ(out.luma(x, y), inside ? 100 : 1) << what << " luma " << x << "," << y;
    }
  for(uint32_t y = 0; y != info.Height / 2u; ++y)
    for(uint32_t x = 0; x != out.pitch_ / 2; ++x)
    {
      // Start rounds down and end rounds up, so a chroma pair that is only half covered counts as
      // written. For the 5x3 crop at 1,1, pairs 0 to 2 (end (6 + 1) / 2 = 3) and rows 0 and 1 (end
      // (4 + 1) / 2 = 2) are inside.
      bool const inside = x >= x0 / 2 && x < (x1 + 1) / 2 && y >= y0 / 2 && y < (y1 + 1) / 2;
      ASSERT_EQ(out.chroma(x, y, 0), inside ? 50 : 2) << what << " U " << x << "," << y;
      ASSERT_EQ(out.chroma(x, y, 1), inside ? 200 : 3) << what << " V " << x << "," << y;
    }
}

// Where a run writes; a flat input scales to the same flat values.
TEST_F(mfx_soft_vpp, run_writes_the_crop_rectangle_only_and_carries_the_time)
{
  struct row_t { mfxU16 x, y, w, h; };
  row_t const rows[] = {
    {0, 0, 48, 32},   // the whole picture
    {0, 4, 48, 24},   // a letterbox
    {8, 0, 32, 32},   // a pillarbox
    {1, 1, 5, 3},     // odd position and size
    {3, 2, 6, 5},     // odd x and height
    {0, 5, 48, 26},   // odd y, as a letterbox of 45 rows at 640 x 360 would be
  };
  mfxFrameInfo const in_info = nv12_info(64, 48);
  for(row_t const& row : rows)
  {
    std::string const what = std::to_string(row.x) + "," + std::to_string(row.y) + " " +
                             std::to_string(row.w) + "x" + std::to_string(row.h);
    mfxFrameInfo const out_info = nv12_info(48, 32, row.x, row.y, row.w, row.h);
    mfxVideoParam par = vpp_param(in_info, out_info);
    // Each row opens its own processor with that row's crop, which is why the loop must close it
    // before the next one.
    ASSERT_EQ(api_.MFXVideoVPP_Init(session_, &par), MFX_ERR_NONE) << what;
    test_surface_t in(in_info, 100, 50, 200);
    // An arbitrary nonzero value: the output's stamp starts at 0, so finding it there shows that
    // the run copied it.
    in.surface_.Data.TimeStamp = 123456789;
    test_surface_t out(out_info, 1, 2, 3);
    ASSERT_EQ(run(&in.surface_, &out.surface_), MFX_ERR_NONE) << what;
    EXPECT_EQ(out.surface_.Data.TimeStamp, 123456789u) << what;
    // A lock count of 0 means the caller may reuse the output surface at once.
    EXPECT_EQ(out.surface_.Data.Locked, 0) << what;
    expect_written_rectangle(out, what);
    ASSERT_EQ(api_.MFXVideoVPP_Close(session_), MFX_ERR_NONE);
  }
}

// Seeded random surfaces of every even size up to the processor's, crop
// rectangles of any position and size in both, buffers without padding
// (a read or write past them shows under valgrind): every run writes its
// rectangle and nothing else.
TEST_F(mfx_soft_vpp, random_rectangles_stay_inside_their_surfaces)
{
  mfxFrameInfo const limit = nv12_info(64, 64);
  mfxVideoParam par = vpp_param(limit, limit);
  // One processor, opened at the largest size, serves all 300 runs. Each run must therefore take
  // its sizes and crops from the surfaces and not from the Init parameters.
  ASSERT_EQ(api_.MFXVideoVPP_Init(session_, &par), MFX_ERR_NONE);
  // The fixed seed makes a failing run come up again under the same standard library; how the
  // distribution maps the numbers can differ between libraries.
  std::mt19937 random(45);
  auto const pick = [&](uint32_t low, uint32_t high) {
    return mfxU16(std::uniform_int_distribution<uint32_t>(low, high)(random));
  };
  // Position is drawn before size, since the size may only use what is left: with width 10 and x
  // 7, the crop is 1 to 3 wide and ends at 10 at most. The size is at least 1, so it never
  // triggers the 0 shorthand of `nv12_info`. Widths and heights are doubled to stay even, from 2
  // to 64.
  auto const random_info = [&] {
    mfxU16 const width = mfxU16(2 * pick(1, 32));
    mfxU16 const height = mfxU16(2 * pick(1, 32));
    mfxU16 const x = pick(0, width - 1u);
    mfxU16 const y = pick(0, height - 1u);
    return nv12_info(width, height, x, y, pick(1, width - x), pick(1, height - y));
  };
  for(int i = 0; i != 300; ++i)
  {
    mfxFrameInfo const in_info = random_info();
    mfxFrameInfo const out_info = random_info();
    // Padding 0 makes the pitch equal to the width, so a write past a row's end lands in the next
    // row, where the rectangle check can find it.
    test_surface_t in(in_info, 100, 50, 200, 0);
    test_surface_t out(out_info, 1, 2, 3, 0);
    std::string const what =
      "run " + std::to_string(i) + ": " + described(in_info) + " to " + described(out_info);
    ASSERT_EQ(run(&in.surface_, &out.surface_), MFX_ERR_NONE) << what;
    expect_written_rectangle(out, what);
  }
}

// A rectangle of the output's size is copied exactly, chroma included
// (libswscale's own unscaled NV12 path leaves the chroma unwritten).
TEST_F(mfx_soft_vpp, same_size_is_an_exact_copy)
{
  // Both crops are 38x26 and sit at even positions, so whole chroma pairs line up. The positions
  // differ between the surfaces, which catches a copy that uses one side's offset for both.
  mfxFrameInfo const in_info = nv12_info(64, 48, 6, 4, 38, 26);
  mfxFrameInfo const out_info = nv12_info(48, 32, 2, 2, 38, 26);
  mfxVideoParam par = vpp_param(nv12_info(64, 48), nv12_info(48, 32));
  ASSERT_EQ(api_.MFXVideoVPP_Init(session_, &par), MFX_ERR_NONE);
  test_surface_t in(in_info, 0, 0, 0);
  // Neighbouring bytes differ by 7 or 8 and neighbouring rows, 96 bytes apart, by 161 or 162
  // modulo 256. A copy that is off by one column or row, or that swaps U and V, therefore can't
  // match.
  for(std::size_t i = 0; i != in.bytes_.size(); ++i)
    in.bytes_[i] = uint8_t(i * 7 + i / 64);
  test_surface_t out(out_info, 1, 2, 3);
  ASSERT_EQ(run(&in.surface_, &out.surface_), MFX_ERR_NONE);
  for(uint32_t y = 0; y != 26; ++y)
    for(uint32_t x = 0; x != 38; ++x)
      ASSERT_EQ(out.luma(2 + x, 2 + y), in.luma(6 + x, 4 + y)) << x << "," << y;
  // The luma positions and sizes halved: input 6,4 becomes pair 3 in row 2, output 2,2 becomes
  // pair 1 in row 1, and 38x26 becomes 19x13 pairs.
  for(uint32_t y = 0; y != 13; ++y)
    for(uint32_t x = 0; x != 19; ++x)
      for(int c = 0; c != 2; ++c)
        ASSERT_EQ(out.chroma(1 + x, 1 + y, c), in.chroma(3 + x, 2 + y, c)) << x << "," << y;
}

// A run scales the input's crop rectangle, not the whole surface: a picture
// whose left half is dark and right half bright, cropped to its right half,
// comes out bright everywhere.
TEST_F(mfx_soft_vpp, run_reads_the_input_crop_rectangle)
{
  // The crop covers columns 32 to 63, the right half of the picture.
  mfxFrameInfo const in_info = nv12_info(64, 32, 32, 0, 32, 32);
  mfxFrameInfo const out_info = nv12_info(16, 16);
  mfxVideoParam par = vpp_param(in_info, out_info);
  ASSERT_EQ(api_.MFXVideoVPP_Init(session_, &par), MFX_ERR_NONE);
  test_surface_t in(in_info, 20, 128, 128);
  // Steps by the pitch and brightens columns 32 to 63 of each row; columns 0 to 31 and the padding
  // keep the dark value 20.
  for(uint32_t y = 0; y != 32; ++y)
    std::fill_n(in.surface_.Data.Y + y * in.pitch_ + 32, 32, 220);
  test_surface_t out(out_info, 1, 2, 3);
  ASSERT_EQ(run(&in.surface_, &out.surface_), MFX_ERR_NONE);
  // Expecting exactly 220 is strict on purpose at the left edge: a scaler that blended in columns
  // just outside the crop would pull those pixels towards 20.
  for(uint32_t y = 0; y != 16; ++y)
    for(uint32_t x = 0; x != 16; ++x)
      ASSERT_EQ(out.luma(x, y), 220) << x << "," << y;
}

} // namespace
