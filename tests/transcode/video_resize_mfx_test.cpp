// The resize filter over the software runtime (pictures beside ffmpeg's
// scale and pad filters, black borders row by row) and over the scripted
// runtime (every status road of the set-up and of a run, each with its
// message).

#include "transcode/video_resize_mfx.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "transcode/mfx_fake_runtime.h"
#include "transcode/mfx_internal.h"
#include "transcode/mfx_soft_session.h"
#include "transcode/mfx_test_util.h"
#include "transcode/video_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using trov::mfx_api_t;
using trov::mfx_session_impl_t;
using trov::video::create_resize_filter;
using trov::video::frame_t;
using trov_test::mfx_fake_runtime_t;
using ::testing::HasSubstr;

using log_t = trov_test::mfx_logged_context_t;

// The set-up lines of the filter (debug level).
std::vector<std::string> resize_lines(log_t const& log)
{
  std::vector<std::string> result;
  // Searching backwards from position 0 can match only at the start of the line, so this is a
  // prefix test. The order of the log is kept, which lets tests compare the whole list.
  for(std::string const& line : log.at(trov::log_level_debug))
    if(line.rfind("video_resize_mfx: resize from", 0) == 0)
      result.push_back(line);
  return result;
}

std::deque<frame_t> frames_of(std::vector<uint8_t> const& raw, uint32_t width,
                              uint32_t height)
{
  // NV12 takes one luma byte per pixel and half as many chroma bytes. Both dimensions must be
  // nonzero, or the loop below would not advance.
  std::size_t const size = std::size_t(width) * height * 3 / 2;
  std::deque<frame_t> frames;
  // A trailing piece shorter than a frame is left out. The size of the deque numbers the frames as
  // they are added: three frames get pts 1000, 1040 and 1080, and only the first is a keyframe.
  for(std::size_t at = 0; at + size <= raw.size(); at += size)
    frames.emplace_back(width, height, 1000 + frames.size() * 40, 1000,
                        std::vector<uint8_t>(raw.begin() + at, raw.begin() + at + size),
                        frames.size() == 0);
  return frames;
}

// Raw NV12 frames of ffmpeg's testsrc2 pattern, after the filter graph `vf`
// when one is given.
std::vector<uint8_t> ffmpeg_testsrc2(trov_test::temp_dir_t const& dir, char const* name,
                                     uint32_t width, uint32_t height, int count,
                                     std::string const& vf = "")
{
  std::string const path = dir.file(name);
  // The -y flag lets a later call overwrite the same file, so the cases of a test can share one
  // name. The bytes are read back before the next call replaces them.
  trov_test::run_command(
    "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
    std::to_string(width) + "x" + std::to_string(height) + ":rate=25 -frames:v " +
    std::to_string(count) + (vf.empty() ? "" : " -vf " + vf) +
    " -pix_fmt nv12 -f rawvideo " + path);
  return trov_test::read_bytes(path);
}

// The PSNR of `ours` against `reference` over `size` bytes from `at`.
double psnr(std::vector<uint8_t> const& ours, std::vector<uint8_t> const& reference,
            std::size_t at, std::size_t size)
{
  double sum = 0;
  for(std::size_t i = at; i != at + size; ++i)
  {
    double const d = double(ours[i]) - double(reference[i]);
    sum += d * d;
  }
  // Equal ranges would divide by zero below, so they get 99, which is above the bound used here.
  // For scale, an error of 1 in every byte gives 10 * log10(65025), about 48 dB.
  if(sum == 0)
    return 99;
  return 10 * std::log10(255.0 * 255.0 * double(size) / sum);
}

std::shared_ptr<mfx_session_impl_t> soft_session(log_t& log)
{
  // Without a third argument the session runs on the software runtime; tests that need scripted
  // answers pass the fake's api() instead. The session is given the address of the log's context,
  // so callers declare the log first and it is destroyed last.
  return std::make_shared<mfx_session_impl_t>(&log.context, 1);
}

std::string failure_of(std::function<void()> const& f, trov_result code = TROV_500)
{
  // The default code covers failures of the runtime and of internal checks. Unsupported sizes and
  // rectangles are refused with TROV_400, which the caller has to pass.
  return trov_test::failure_text(f, code);
}

// Rows of W bytes all of `value`, `count` of them from row `first`, in the
// plane that starts at `plane`.
bool rows_are(frame_t const& frame, std::size_t plane, uint32_t first, uint32_t count,
              uint8_t value)
{
  // Rows are packed at the frame's width with no padding. The same step serves both planes,
  // because an NV12 chroma row holds width / 2 pairs of two bytes. A count of 0 is true.
  auto const begin = frame.data_.begin() + plane + std::size_t(first) * frame.width_;
  return std::all_of(begin, begin + std::size_t(count) * frame.width_,
                     [&](uint8_t b) { return b == value; });
}

std::size_t chroma_plane(frame_t const& frame)
{
  // Chroma starts right after the luma bytes: at 230400 for a 640 x 360 frame.
  return std::size_t(frame.width_) * frame.height_;
}

// Chroma rows whose every pair is (u, v).
bool chroma_rows_are(frame_t const& frame, uint32_t first, uint32_t count, uint8_t u,
                     uint8_t v)
{
  // Rows are counted within the chroma plane, so a 360-row picture has chroma rows 0 to 179. The
  // step of two keeps i on a U byte with its V byte next to it.
  std::size_t const begin = chroma_plane(frame) + std::size_t(first) * frame.width_;
  for(std::size_t i = begin; i != begin + std::size_t(count) * frame.width_; i += 2)
    if(frame.data_[i] != u || frame.data_[i + 1] != v)
      return false;
  return true;
}

// A W x H picture of one colour.
frame_t coloured_frame(uint32_t width, uint32_t height, uint8_t luma, uint8_t u, uint8_t v)
{
  frame_t frame = trov_test::flat_frame(width, height, 0, 1000, luma, true);
  // The flat frame arrives with neutral chroma. Giving U and V different values makes a swap of
  // the two visible, as well as a border that has kept the picture's colour.
  for(std::size_t i = chroma_plane(frame); i < frame.data_.size(); i += 2)
  {
    frame.data_[i] = u;
    frame.data_[i + 1] = v;
  }
  return frame;
}

// The processor scales as ffmpeg's scale filter does by default (bicubic):
// with the same scaler the pictures come out equal. Another kernel stays
// below the bound (against bicubic, bilinear gives about 47 dB of luma
// PSNR, lanczos about 58 dB on this pattern).
TEST(video_resize_mfx, scales_like_ffmpeg_scale_and_letterboxes_like_scale_and_pad)
{
  // 60 dB allows a mean squared error of about 0.065, or roughly one byte in fifteen being off by
  // one.
  double const min_psnr = 60;
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  trov_test::temp_dir_t dir("quillon-resize");
  int const count = 3;
  std::vector<uint8_t> const source = ffmpeg_testsrc2(dir, "in.nv12", 1280, 720, count);
  struct case_t
  {
    char const* what;
    uint32_t x, y, w, h;
    std::string vf;
  };
  // A width and height of 0 ask for the whole output. The other rectangles are centred: 44 + 272 +
  // 44 = 360 rows and 80 + 480 + 80 = 640 columns, matching the offsets given to pad.
  case_t const cases[] = {
    {"whole picture", 0, 0, 0, 0, "scale=640:360"},
    {"letterbox", 0, 44, 640, 272, "scale=640:272,pad=640:360:0:44:black"},
    {"pillarbox", 80, 0, 480, 360, "scale=480:360,pad=640:360:80:0:black"},
  };
  for(case_t const& c : cases)
  {
    log_t log(trov::log_level_debug);
    auto filter = create_resize_filter(soft_session(log),
                                       trov::video::create_frame_queue(frames_of(source, 1280, 720)),
                                       640, 360, c.x, c.y, c.w, c.h);
    std::vector<frame_t> const frames = trov_test::drain(*filter);
    ASSERT_EQ(frames.size(), std::size_t(count)) << c.what;
    // The reference starts from the same generated pattern and goes through ffmpeg's own filters,
    // so both sides scale the same three pictures.
    std::vector<uint8_t> const reference =
      ffmpeg_testsrc2(dir, "ref.nv12", 1280, 720, count, c.vf);
    ASSERT_EQ(reference.size(), std::size_t(count) * 640 * 360 * 3 / 2) << c.what;
    for(int i = 0; i != count; ++i)
    {
      frame_t const& frame = frames[i];
      ASSERT_EQ(frame.width_, 640u);
      ASSERT_EQ(frame.height_, 360u);
      // Times, timescale and the keyframe flag must come through unchanged from frames_of, since
      // the filter changes only the picture.
      EXPECT_EQ(frame.pts_, 1000u + 40 * i) << c.what;
      EXPECT_EQ(frame.timescale_, 1000u);
      EXPECT_EQ(frame.keyframe_, i == 0);
      // Cuts frame i out of the reference, whose frames lie back to back at the same size as the
      // filter's output.
      std::vector<uint8_t> const expected(reference.begin() + i * frame.data_.size(),
                                          reference.begin() + (i + 1) * frame.data_.size());
      // The planes are measured apart, so that an error in the smaller chroma plane is not
      // averaged away by the luma.
      EXPECT_GT(psnr(frame.data_, expected, 0, 640 * 360), min_psnr)
        << c.what << " luma " << i;
      EXPECT_GT(psnr(frame.data_, expected, 640 * 360, 640 * 180), min_psnr)
        << c.what << " chroma " << i;
    }
  }
}

TEST(video_resize_mfx, letterbox_rows_are_black_exactly)
{
  struct case_t
  {
    uint32_t y, h;
    // Black rows on each side of the picture, counted in each plane's own rows. For 45+270 the
    // picture ends at luma row 314, which shares chroma row 157 with black row 315. That row
    // counts as black, leaving 23 below. For 45+271 row 315 belongs to the picture too, so 22
    // remain.
    uint32_t luma_above, luma_below, chroma_above, chroma_below;
  };
  // (0, 44, 640, 272) and a rectangle at an odd row, whose shared chroma
  // row below counts as black; with an odd height too, the picture's
  // chroma takes the shared row.
  case_t const cases[] = {
    {44, 272, 44, 44, 22, 22},
    {45, 270, 45, 45, 22, 23},
    {45, 271, 45, 44, 22, 22},
  };
  for(case_t const& c : cases)
  {
    std::string const what = std::to_string(c.y) + "+" + std::to_string(c.h);
    log_t log(trov::log_level_debug);
    std::deque<frame_t> input;
    // A flat colour stays the same under any scaling, so the rows can be compared exactly, without
    // a tolerance.
    input.push_back(coloured_frame(1280, 720, 180, 60, 200));
    auto filter = create_resize_filter(soft_session(log),
                                       trov::video::create_frame_queue(std::move(input)),
                                       640, 360, 0, c.y, 640, c.h);
    frame_t const frame = (*filter)();
    ASSERT_EQ(frame.data_.size(), 230400u + 115200u) << what;
    std::size_t const chroma = chroma_plane(frame);
    EXPECT_TRUE(rows_are(frame, 0, 0, c.luma_above, 16)) << what;
    EXPECT_TRUE(rows_are(frame, 0, c.y, c.h, 180)) << what;
    EXPECT_TRUE(rows_are(frame, 0, 360 - c.luma_below, c.luma_below, 16)) << what;
    // For 45+270 this is 180 - 22 - 23 = 135 chroma rows, half of the 270 luma rows.
    uint32_t const picture_rows = 180 - c.chroma_above - c.chroma_below;
    EXPECT_TRUE(rows_are(frame, chroma, 0, c.chroma_above, 128)) << what;
    EXPECT_TRUE(chroma_rows_are(frame, c.chroma_above, picture_rows, 60, 200)) << what;
    EXPECT_TRUE(rows_are(frame, chroma, 180 - c.chroma_below, c.chroma_below, 128)) << what;
  }
}

// Chroma of a picture placed at an odd column is read from the pair that
// holds that column: U stays U. A flat picture of U 60, V 200 at x 3.
TEST(video_resize_mfx, odd_column_keeps_u_and_v_in_place)
{
  log_t log(trov::log_level_debug);
  std::deque<frame_t> input;
  input.push_back(coloured_frame(64, 32, 100, 60, 200));
  // The rectangle covers columns 3 to 42 of 64. Both of its ends fall in the middle of a chroma
  // pair: columns 2 and 3 share pair 1, and columns 42 and 43 share pair 21.
  auto filter = create_resize_filter(soft_session(log),
                                     trov::video::create_frame_queue(std::move(input)),
                                     64, 32, 3, 0, 40, 32);
  frame_t const frame = (*filter)();
  uint8_t const* row = frame.data_.data() + chroma_plane(frame);
  // Pair 0 covers columns 0 and 1, which are both border, so its U and V are neutral.
  EXPECT_EQ(row[0], 128);
  EXPECT_EQ(row[1], 128);
  // Pairs 1 to 20 carry the picture: 20 pairs for 40 columns. Pair 1 is coloured although its
  // column 2 is black in luma.
  for(std::size_t pair = 1; pair != 21; ++pair)
  {
    EXPECT_EQ(row[2 * pair], 60) << pair;
    EXPECT_EQ(row[2 * pair + 1], 200) << pair;
  }
  // Byte 42 is the U of pair 21. The picture reaches into its first column, but the pair counts as
  // border.
  EXPECT_EQ(row[42], 128);
  // Luma: 3 black columns, 40 picture columns, black to the edge.
  EXPECT_EQ(frame.data_[2], 16);
  // The first and last picture columns, each checked next to its black neighbour, so a shift by
  // one column fails on either side.
  EXPECT_EQ(frame.data_[3], 100);
  EXPECT_EQ(frame.data_[42], 100);
  EXPECT_EQ(frame.data_[43], 16);
}

// Seeded random outputs and rectangles (odd positions and sizes, at the
// edges) over the software runtime: every frame is made, with the flat
// picture's luma exactly inside the rectangle and black outside it.
TEST(video_resize_mfx, random_rectangles_make_frames)
{
  // The seed is fixed, so a failing rectangle comes up again when the same build is run again.
  std::mt19937 random(113);
  // Both bounds are included in the draw.
  auto const pick = [&](uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random);
  };
  for(int i = 0; i != 100; ++i)
  {
    uint32_t const width = 2 * pick(1, 48);
    uint32_t const height = 2 * pick(1, 48);
    // The position is drawn first and the size from what is left, so x + w never passes width and
    // y + h never passes height. Every rectangle is therefore one the filter must accept.
    uint32_t const x = pick(0, width - 1);
    uint32_t const y = pick(0, height - 1);
    uint32_t const w = pick(1, width - x);
    uint32_t const h = pick(1, height - y);
    // An odd width grows by one column, on the left at the right edge.
    uint32_t const placed_w = w + w % 2;
    // In a width of 10, a rectangle of 3 columns at 7 becomes 4 columns at 6. The subtraction
    // cannot go below 0: the output width is even, so an odd rectangle that reaches the right edge
    // has x of at least 1.
    uint32_t const placed_x = w % 2 != 0 && x + w == width ? x - 1 : x;
    std::string const what = std::to_string(w) + "x" + std::to_string(h) + " at " +
      std::to_string(x) + "," + std::to_string(y) + " of " + std::to_string(width) + "x" +
      std::to_string(height);
    log_t log(trov::log_level_error);
    std::deque<frame_t> input;
    // The source is scaled up or down without regard to its proportions, which does not matter to
    // a flat picture.
    input.push_back(coloured_frame(2 * pick(1, 40), 2 * pick(1, 40), 150, 60, 200));
    auto filter = create_resize_filter(soft_session(log),
                                       trov::video::create_frame_queue(std::move(input)),
                                       width, height, x, y, w, h);
    frame_t const frame = (*filter)();
    ASSERT_EQ(frame.data_.size(), std::size_t(width) * height * 3 / 2) << what;
    for(uint32_t row = 0; row != height; ++row)
      for(uint32_t column = 0; column != width; ++column)
      {
        // Only the width is evened out. An odd y or h is kept as asked, since luma rows can start
        // and end anywhere.
        bool const inside = column >= placed_x && column < placed_x + placed_w &&
                            row >= y && row < y + h;
        ASSERT_EQ(frame.data_[row * width + column], inside ? 150 : 16)
          << what << ": " << column << "," << row;
      }
  }
}

// Outside the rectangle the frame is black whatever the processor left in
// the surface.
TEST(video_resize_mfx, borders_are_black_whatever_the_surface_held)
{
  log_t log(trov::log_level_debug);
  mfx_fake_runtime_t fake;
  fake.script<&mfx_api_t::MFXVideoVPP_RunFrameVPPAsync>(
    [](mfxSession, mfxFrameSurface1*, mfxFrameSurface1* out, mfxExtVppAuxData*,
       mfxSyncPoint*) -> std::optional<mfxStatus> {
      // Fills each row over the whole pitch, padding included, before the picture is drawn. Any
      // border byte that the filter took from the surface would then show as 0xee.
      std::memset(out->Data.Y, 0xee, std::size_t(out->Data.Pitch) * out->Info.Height);
      std::memset(out->Data.UV, 0xee, std::size_t(out->Data.Pitch) * out->Info.Height / 2);
      // An empty answer lets the call go on to the runtime underneath, which then draws the
      // picture over the filled surface.
      return std::nullopt;
    });
  auto session = std::make_shared<mfx_session_impl_t>(&log.context, 1, fake.api());
  std::deque<frame_t> input;
  input.push_back(trov_test::flat_frame(320, 240, 0, 1000, 180));
  auto filter = create_resize_filter(session, trov::video::create_frame_queue(std::move(input)),
                                     320, 180, 40, 0, 240, 180);
  frame_t const frame = (*filter)();
  // The rectangle spans columns 40 to 279 and the full height, so the borders are at the left and
  // right only.
  for(uint32_t y = 0; y != 180; ++y)
    for(uint32_t x = 0; x != 320; ++x)
      ASSERT_EQ(frame.data_[y * 320 + x], x < 40 || x >= 280 ? 16 : 180) << x << "," << y;
  // The source's chroma is 128 as well, so picture and border are expected to hold the same value
  // here.
  for(uint32_t y = 0; y != 90; ++y)
    for(uint32_t x = 0; x != 320; ++x)
      ASSERT_EQ(frame.data_[chroma_plane(frame) + y * 320 + x], 128) << x << "," << y;
}

// A rectangle of size 0 x 0 stands for the whole output, and the log line shows it already
// resolved to 640x360.
TEST(video_resize_mfx, whole_output_rectangle_and_its_log_line)
{
  log_t log(trov::log_level_debug);
  std::deque<frame_t> input;
  input.push_back(trov_test::flat_frame(1280, 720, 0, 1000, 50));
  auto filter = create_resize_filter(soft_session(log),
                                     trov::video::create_frame_queue(std::move(input)),
                                     640, 360, 0, 0, 0, 0);
  // The processor is set up when the first picture arrives, not at construction, so a frame has to
  // be pulled before the log line can be there.
  frame_t const frame = (*filter)();
  EXPECT_EQ(frame.width_, 640u);
  EXPECT_TRUE(rows_are(frame, 0, 0, 360, 50));
  EXPECT_THAT(resize_lines(log), ::testing::ElementsAre(
    "video_resize_mfx: resize from [1280,720] to [640,360], crop [640x360], @[0,0]"));
  // Below debug level the line is not written.
  log_t quiet(trov::log_level_info);
  // A second filter is run in the same way, so that the missing line comes from the log level and
  // not from a set-up that never took place.
  std::deque<frame_t> again;
  again.push_back(trov_test::flat_frame(1280, 720, 0, 1000, 50));
  auto quiet_filter = create_resize_filter(soft_session(quiet),
                                           trov::video::create_frame_queue(std::move(again)),
                                           640, 360, 0, 0, 0, 0);
  (*quiet_filter)();
  EXPECT_TRUE(resize_lines(quiet).empty());
}

// The parameters the processor is asked for, as Query sees them.
TEST(video_resize_mfx, processor_parameters)
{
  struct case_t
  {
    uint32_t src_w, src_h, dst_w, dst_h, x, y, w, h;
    // Surface sizes are rounded up to multiples of 16: 318 becomes 320, 180 becomes 192 and 360
    // becomes 368. The crop fields keep the true picture inside them.
    mfxU16 in_width, in_height, out_width, out_height, crop_x, crop_w;
  };
  case_t const cases[] = {
    {1280, 720, 640, 360, 0, 0, 0, 0, 1280, 720, 640, 368, 0, 640},
    // An odd rectangle width is given one more column...
    {318, 180, 640, 360, 100, 0, 301, 360, 320, 192, 640, 368, 100, 302},
    // ...on the left where the rectangle reaches the right edge.
    {318, 180, 640, 360, 339, 0, 301, 360, 320, 192, 640, 368, 338, 302},
  };
  for(case_t const& c : cases)
  {
    log_t log(trov::log_level_debug);
    mfx_fake_runtime_t fake;
    std::optional<mfxVideoParam> asked;
    // Stays empty unless Query is called, which the ASSERT_TRUE below relies on. The parameters
    // are copied during the call, so they can be read after the filter has moved on.
    fake.script<&mfx_api_t::MFXVideoVPP_Query>(
      [&](mfxSession, mfxVideoParam* in, mfxVideoParam*) -> std::optional<mfxStatus> {
        asked = *in;
        return std::nullopt;
      });
    auto session = std::make_shared<mfx_session_impl_t>(&log.context, 1, fake.api());
    std::deque<frame_t> input;
    input.push_back(trov_test::flat_frame(c.src_w, c.src_h, 0, 1000, 50));
    auto filter = create_resize_filter(session,
                                       trov::video::create_frame_queue(std::move(input)),
                                       c.dst_w, c.dst_h, c.x, c.y, c.w, c.h);
    // Pulling the frame triggers the set-up and with it Query. The frame has the requested size,
    // not the rounded size of the surface.
    EXPECT_EQ((*filter)().width_, c.dst_w);
    ASSERT_TRUE(asked);
    mfxVideoParam const& p = *asked;
    EXPECT_EQ(p.AsyncDepth, 1);
    EXPECT_EQ(p.IOPattern, 0x22);
    EXPECT_EQ(p.NumExtParam, 0);
    EXPECT_EQ(p.vpp.In.Width, c.in_width);
    EXPECT_EQ(p.vpp.In.Height, c.in_height);
    EXPECT_EQ(p.vpp.In.CropX, 0);
    EXPECT_EQ(p.vpp.In.CropY, 0);
    EXPECT_EQ(p.vpp.In.CropW, c.src_w);
    EXPECT_EQ(p.vpp.In.CropH, c.src_h);
    EXPECT_EQ(p.vpp.Out.Width, c.out_width);
    EXPECT_EQ(p.vpp.Out.Height, c.out_height);
    // The horizontal crop may differ from the rectangle asked for: 339 + 301 reaches the edge at
    // 640, so it becomes 302 columns at 338. The vertical crop is passed on as given.
    EXPECT_EQ(p.vpp.Out.CropX, c.crop_x);
    EXPECT_EQ(p.vpp.Out.CropY, c.y);
    EXPECT_EQ(p.vpp.Out.CropW, c.crop_w);
    // A height of 0 must have been replaced by the full output height before Query sees it.
    EXPECT_EQ(p.vpp.Out.CropH, c.h != 0 ? c.h : c.dst_h);
    // These fields are the same on both sides, so the processor is asked to scale only, not to
    // convert format, frame rate or field structure.
    for(mfxFrameInfo const* info : {&p.vpp.In, &p.vpp.Out})
    {
      EXPECT_EQ(info->FourCC, mfxU32(MFX_FOURCC_NV12));
      EXPECT_EQ(info->FrameRateExtN, 25u);
      EXPECT_EQ(info->FrameRateExtD, 1u);
      EXPECT_EQ(info->AspectRatioW, 1);
      EXPECT_EQ(info->AspectRatioH, 1);
      EXPECT_EQ(info->PicStruct, MFX_PICSTRUCT_PROGRESSIVE);
      EXPECT_EQ(info->ChromaFormat, MFX_CHROMAFORMAT_YUV420);
    }
  }
}

// The processor is kept while the input size stays the same. A frame of another size closes it and
// sets up a new one, without losing a frame or changing a time.
TEST(video_resize_mfx, size_change_rebuilds_the_processor_once)
{
  log_t log(trov::log_level_debug);
  mfx_fake_runtime_t fake;
  std::deque<frame_t> input;
  for(uint64_t i = 0; i != 6; ++i)
    input.push_back(i < 3 ? trov_test::flat_frame(1280, 720, i * 40, 1000, 60)
                          : trov_test::flat_frame(1920, 1080, i * 40, 1000, 90));
  {
    // The inner scope destroys the filter and the session while the fake is still alive, so their
    // closing calls can be read from its record below.
    auto session = std::make_shared<mfx_session_impl_t>(&log.context, 1, fake.api());
    auto filter = create_resize_filter(session,
                                       trov::video::create_frame_queue(std::move(input)),
                                       640, 360, 0, 0, 0, 0);
    std::vector<frame_t> const frames = trov_test::drain(*filter);
    EXPECT_EQ(trov_test::ptss_of(frames), (std::vector<uint64_t>{0, 40, 80, 120, 160, 200}));
    // Frames 2 and 3 lie on either side of the change. Their luma of 60 and 90 shows that neither
    // was made from the other's picture.
    EXPECT_TRUE(rows_are(frames[2], 0, 0, 360, 60));
    EXPECT_TRUE(rows_are(frames[3], 0, 0, 360, 90));
    // Two set-ups for six runs, and so far one close: the second processor stays open until the
    // filter is destroyed.
    EXPECT_EQ(fake.count("MFXVideoVPP_Init"), 2);
    EXPECT_EQ(fake.count("MFXVideoVPP_RunFrameVPPAsync"), 6);
    EXPECT_EQ(fake.count("MFXVideoVPP_Close"), 1);
    EXPECT_THAT(resize_lines(log), ::testing::ElementsAre(
      "video_resize_mfx: resize from [1280,720] to [640,360], crop [640x360], @[0,0]",
      "video_resize_mfx: resize from [1920,1080] to [640,360], crop [640x360], @[0,0]"));
  }
  // Destroying the filter closed the processor before the session closed.
  std::vector<std::string> const& calls = fake.calls();
  // Searching from the back finds the latest call of each name. In reverse order the smaller
  // iterator is the later call, so the comparison below says that the session closed after the
  // processor.
  auto const last_vpp_close = std::find(calls.rbegin(), calls.rend(), "MFXVideoVPP_Close");
  auto const session_close = std::find(calls.rbegin(), calls.rend(), "MFXClose");
  EXPECT_EQ(fake.count("MFXVideoVPP_Close"), 2);
  EXPECT_TRUE(session_close < last_vpp_close);
}

TEST(video_resize_mfx, end_of_stream_passes_untouched)
{
  log_t log(trov::log_level_debug);
  mfx_fake_runtime_t fake;
  auto session = std::make_shared<mfx_session_impl_t>(&log.context, 1, fake.api());
  std::deque<frame_t> input;
  // Built from a pts and a timescale only, this is an end frame without a picture. It is the first
  // thing the filter receives, so no processor exists yet.
  input.emplace_back(4000, 1000);
  auto filter = create_resize_filter(session, trov::video::create_frame_queue(std::move(input)),
                                     640, 360, 0, 0, 0, 0);
  frame_t const end = (*filter)();
  EXPECT_TRUE(end.empty());
  EXPECT_EQ(end.pts_, 4000u);
  EXPECT_EQ(end.timescale_, 1000u);
  // An end frame has no size to set up for, so no call to the processor may be made at all, not
  // even a query.
  for(std::string const& call : fake.calls())
    EXPECT_EQ(call.find("MFXVideoVPP"), std::string::npos) << call;
}

// These arguments are refused by create_resize_filter itself, so a bad request fails before any
// picture has been read.
TEST(video_resize_mfx, construction_refuses_what_no_frame_could_be_made_of)
{
  log_t log(trov::log_level_debug);
  auto session = soft_session(log);
  struct case_t
  {
    bool input;
    uint32_t width, height, x, y, w, h;
    // Broken preconditions give TROV_500, while sizes and rectangles that cannot be served give
    // TROV_400.
    trov_result code;
    char const* text;
  };
  // Zero sizes are resolved before the fit is checked, so the messages name 640x360 and 640x2. At
  // x 1 the right edge would be 641. In the last case y + h would wrap to 1 in 32 bits and seem to
  // fit, so the sum has to be made in a wider type.
  case_t const cases[] = {
    {false, 640, 360, 0, 0, 0, 0, TROV_500, "'input != nullptr'"},
    {true, 0, 0, 0, 0, 0, 0, TROV_500,
     "'dst_width_ > 0 && \"Output width must be larger than 0\"'"},
    {true, 640, 0, 0, 0, 0, 0, TROV_500,
     "'dst_height_ > 0 && \"Output height must be larger than 0\"'"},
    {true, 8194, 360, 0, 0, 0, 0, TROV_400, "output size 8194x360 is not supported"},
    {true, 640, 70000, 0, 0, 0, 0, TROV_400, "output size 640x70000 is not supported"},
    {true, 641, 360, 0, 0, 0, 0, TROV_400, "output size 641x360 is not supported"},
    {true, 640, 360, 1, 0, 640, 0, TROV_400,
     "rectangle 640x360 at 1,0 does not fit the output 640x360"},
    {true, 640, 360, 0, 4294967295u, 0, 2, TROV_400,
     "rectangle 640x2 at 0,4294967295 does not fit the output 640x360"},
  };
  auto const make = [&](case_t const& c) {
    return [&] {
      create_resize_filter(session, c.input ? trov::video::create_frame_queue({}) : nullptr,
                           c.width, c.height, c.x, c.y, c.w, c.h);
    };
  };
  for(case_t const& c : cases)
    EXPECT_THAT(failure_of(make(c), c.code), HasSubstr(c.text));
  // The first case is run again to check that the message also names the constructor and the
  // module.
  std::string const where = failure_of(make(cases[0]));
  EXPECT_THAT(where, HasSubstr("mfx_resize_filter_t::mfx_resize_filter_t"));
  EXPECT_THAT(where, HasSubstr("video_resize_mfx"));
}

// A 64 x 32 -> 32 x 16 filter over the scripted runtime, fed `count` flat
// frames at pts 0, 40, ... of luma 50, 70, ...
trov::video::frame_source_ptr small_filter(log_t& log, mfx_fake_runtime_t& fake,
                                           int count)
{
  auto session = std::make_shared<mfx_session_impl_t>(&log.context, 1, fake.api());
  std::deque<frame_t> input;
  // Each frame has its own time and luma, so a test can tell which one came out: frame 1 has pts
  // 40 and luma 70. Callers ask for at most three frames, far from where the luma would overflow a
  // byte.
  for(int i = 0; i != count; ++i)
    input.push_back(trov_test::flat_frame(64, 32, 40 * i, 1000, uint8_t(50 + 20 * i)));
  return create_resize_filter(session, trov::video::create_frame_queue(std::move(input)),
                              32, 16, 0, 0, 0, 0);
}

// Installs an answer of the entry for the next `count` calls.
template<auto Entry>
std::function<void(mfx_fake_runtime_t&, mfxStatus)> answering(int count = 1)
{
  // The entry is a template argument, so answers for entries of different signatures share one
  // function type and fit in one table. The count is captured by value because the closure
  // outlives this call.
  return [count](mfx_fake_runtime_t& fake, mfxStatus status) {
    fake.answer<Entry>(status, count);
  };
}

// Every failing status of the set-up and of a run ends with the caller's
// message and the status's text.
TEST(video_resize_mfx, failing_statuses_give_their_messages)
{
  // The text depends on the step that failed. The one for Init has no module prefix, unlike the
  // others.
  char const* const validate = "video_resize_mfx: Can't validate processing parameters";
  char const* const surfaces = "video_resize_mfx: Can't query I/O surfaces for processing";
  char const* const init = "Can't initialize Media SDK video processor";
  char const* const process = "video_resize_mfx: Can't process frame for resizing";
  char const* const sync = "video_resize_mfx: Can't synchronize operation";
  struct case_t
  {
    std::function<void(mfx_fake_runtime_t&, mfxStatus)> install;
    mfxStatus status;
    char const* message;
  };
  // Warnings from Query and QueryIOSurf count as failures too. MFX_WRN_DEVICE_BUSY is answered
  // only once, so a second attempt would succeed; the expected failure shows that the run is not
  // repeated. MFX_WRN_IN_EXECUTION needs ten answers, because synchronisation does try again.
  case_t const cases[] = {
    {answering<&mfx_api_t::MFXVideoVPP_Query>(), MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, validate},
    {answering<&mfx_api_t::MFXVideoVPP_Query>(), MFX_ERR_UNSUPPORTED, validate},
    {answering<&mfx_api_t::MFXVideoVPP_QueryIOSurf>(), MFX_WRN_PARTIAL_ACCELERATION, surfaces},
    {answering<&mfx_api_t::MFXVideoVPP_Init>(), MFX_ERR_MEMORY_ALLOC, init},
    {answering<&mfx_api_t::MFXVideoVPP_RunFrameVPPAsync>(), MFX_ERR_MORE_DATA, process},
    {answering<&mfx_api_t::MFXVideoVPP_RunFrameVPPAsync>(), MFX_ERR_MORE_SURFACE, process},
    {answering<&mfx_api_t::MFXVideoVPP_RunFrameVPPAsync>(), MFX_WRN_DEVICE_BUSY, process},
    {answering<&mfx_api_t::MFXVideoCORE_SyncOperation>(10), MFX_WRN_IN_EXECUTION, sync},
    {answering<&mfx_api_t::MFXVideoCORE_SyncOperation>(), MFX_ERR_DEVICE_FAILED, sync},
  };
  for(case_t const& c : cases)
  {
    log_t log(trov::log_level_debug);
    mfx_fake_runtime_t fake;
    // The answer has to be in place before the first pull, which does the set-up and the run in
    // one go.
    c.install(fake, c.status);
    auto filter = small_filter(log, fake, 1);
    // The whole text is compared, not just a part, so nothing may come before the message or after
    // the status.
    EXPECT_EQ(failure_of([&] { (*filter)(); }),
              std::string(c.message) + ": " + trov::mfx_status_string(c.status));
  }
}

TEST(video_resize_mfx, synchronisation_waits_ten_times_at_most)
{
  log_t log(trov::log_level_debug);
  mfx_fake_runtime_t fake;
  // Nine unfinished answers leave the tenth call to succeed, which is the last one the filter
  // makes for a frame.
  fake.answer<&mfx_api_t::MFXVideoCORE_SyncOperation>(MFX_WRN_IN_EXECUTION, 9);
  auto filter = small_filter(log, fake, 2);
  EXPECT_EQ((*filter)().pts_, 0u);
  EXPECT_EQ(fake.count("MFXVideoCORE_SyncOperation"), 10);
  // For the second frame all ten calls are unfinished, so the filter gives up. The count goes from
  // 10 to 20, which shows that there is no eleventh call and that each frame starts with a fresh
  // allowance.
  fake.answer<&mfx_api_t::MFXVideoCORE_SyncOperation>(MFX_WRN_IN_EXECUTION, 10);
  EXPECT_THAT(failure_of([&] { (*filter)(); }),
              HasSubstr("video_resize_mfx: Can't synchronize operation"));
  EXPECT_EQ(fake.count("MFXVideoCORE_SyncOperation"), 20);
}

// A processor that failed to start is not closed, and the next frame sets
// one up again.
TEST(video_resize_mfx, failed_init_sets_up_again_with_the_next_frame)
{
  log_t log(trov::log_level_debug);
  mfx_fake_runtime_t fake;
  // Only the first Init fails; the one made for the second frame goes through to the runtime.
  fake.answer<&mfx_api_t::MFXVideoVPP_Init>(MFX_ERR_DEVICE_FAILED);
  auto filter = small_filter(log, fake, 2);
  EXPECT_THAT(failure_of([&] { (*filter)(); }),
              HasSubstr("Can't initialize Media SDK video processor"));
  EXPECT_EQ(fake.count("MFXVideoVPP_Close"), 0);
  // The frame that met the failure is used up and not tried again: the next pull returns the
  // second one, with pts 40 and luma 70.
  frame_t const frame = (*filter)();
  EXPECT_EQ(frame.pts_, 40u);
  EXPECT_TRUE(rows_are(frame, 0, 0, 16, 70));
  EXPECT_EQ(fake.count("MFXVideoVPP_Init"), 2);
  // The line is written before Init is called, so the failed attempt has left one as well.
  EXPECT_EQ(resize_lines(log).size(), 2u);
}

// A runtime that keeps its input surfaces locked (as a hardware one may)
// exhausts the pool: one surface suggested plus the AsyncDepth of 1.
TEST(video_resize_mfx, locked_surfaces_run_out)
{
  log_t log(trov::log_level_debug);
  mfx_fake_runtime_t fake;
  fake.script<&mfx_api_t::MFXVideoVPP_RunFrameVPPAsync>(
    [](mfxSession, mfxFrameSurface1* in, mfxFrameSurface1*, mfxExtVppAuxData*,
       mfxSyncPoint*) -> std::optional<mfxStatus> {
      // Nothing clears the lock again, so each run takes one input surface out of use for good.
      in->Data.Locked = 1;
      return std::nullopt;
    });
  auto filter = small_filter(log, fake, 3);
  // Two pulls use up the pool of two surfaces. The third finds both locked and fails instead of
  // waiting or writing over one in use.
  EXPECT_FALSE((*filter)().empty());
  EXPECT_FALSE((*filter)().empty());
  EXPECT_EQ(failure_of([&] { (*filter)(); }), "Can't find free surface");
}

// A runtime that answers a crop rectangle larger than the output picture
// fails make_frame's checks before anything is read.
TEST(video_resize_mfx, output_surface_that_does_not_add_up_fails)
{
  struct case_t
  {
    mfxU16 width, crop_x, crop_w;
    char const* text;
  };
  // The output is 32 columns wide. A surface of 16 cannot hold it, and a crop of 32 columns
  // starting at 8 would end at 40, past the picture.
  case_t const cases[] = {
    {16, 0, 16, "'width <= surf->Info.Width'"},
    {32, 8, 32, "'x0 + cw <= w && y0 + ch <= h'"},
  };
  for(case_t const& c : cases)
  {
    log_t log(trov::log_level_debug);
    mfx_fake_runtime_t fake;
    fake.script<&mfx_api_t::MFXVideoVPP_QueryIOSurf>(
      [&](mfxSession s, mfxVideoParam* par, mfxFrameAllocRequest* request)
        -> std::optional<mfxStatus> {
        // The runtime's own answer is taken first and only the horizontal fields of the output
        // request are changed, so the rest of the set-up goes on as usual.
        mfxStatus const status = fake.base().MFXVideoVPP_QueryIOSurf(s, par, request);
        request[1].Info.Width = c.width;
        request[1].Info.CropX = c.crop_x;
        request[1].Info.CropW = c.crop_w;
        return status;
      });
    fake.script<&mfx_api_t::MFXVideoVPP_RunFrameVPPAsync>(
      [](mfxSession, mfxFrameSurface1* in, mfxFrameSurface1* out, mfxExtVppAuxData*,
         mfxSyncPoint* syncp) -> std::optional<mfxStatus> {
        // Reports a finished run without drawing anything, since the altered surface no longer
        // matches what the processor was set up for. The failure can then come only from the
        // checks made when the frame is read out.
        out->Data.TimeStamp = in->Data.TimeStamp;
        *syncp = trov::mfx_soft::done_sync_point();
        return MFX_ERR_NONE;
      });
    auto filter = small_filter(log, fake, 1);
    std::string const text = failure_of([&] { (*filter)(); });
    EXPECT_THAT(text, HasSubstr(c.text));
    EXPECT_THAT(text, HasSubstr("mfx_resize_filter_t::make_frame"));
  }
}

} // namespace
