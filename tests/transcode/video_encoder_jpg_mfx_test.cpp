// The JPEG encoder stage over the software runtime, read back by ffprobe
// and ffmpeg, and every status road through the scripted runtime.

#include "transcode/video_encoder_jpg_mfx.h"

#include "core/mp4_process_context.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track_ops.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "transcode/mfx_fake_runtime.h"
#include "transcode/mfx_internal.h"
#include "transcode/mfx_soft_jpeg_writer.h"
#include "transcode/mfx_soft_session.h"
#include "transcode/video_ffmpeg_frames.h"
#include "transcode/video_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using trov::mfx_api_t;
using trov::video::frame_t;
using trov_test::mfx_fake_runtime_t;

// A processing context at info level that keeps every line.
struct jpeg_test_context_t
{
  // The context holds a pointer to this object's own lines_, so the object has to stay where it
  // was built: a copy's context would go on writing into the first object's list.
  jpeg_test_context_t()
  {
    context_.log_level_ = trov::log_level_info;
    context_.log_error_callback_ = &record;
    context_.log_error_data_ = &lines_;
  }

  // Static, so that it fits a plain function pointer; the object is reached through the data
  // pointer set in the constructor. The level argument is ignored, and the text is copied, so it
  // need not outlive the call.
  static void record(void* data, int, char const* text)
  {
    static_cast<std::vector<std::string>*>(data)->push_back(text);
  }

  // Compares whole lines, not parts of them: an expected text has to be the complete message,
  // values included.
  bool has(std::string const& text) const
  {
    for(auto const& line : lines_)
      if(line == text)
        return true;
    return false;
  }

  mp4_process_context_t context_{};
  std::vector<std::string> lines_;
};

// Cuts picture number `index` out of NV12 pictures stored back to back. At 318 x 180 a picture is
// 57240 luma + 28620 chroma = 85860 bytes, so index 2 starts at byte 171720. The caller must see
// to it that raw holds index + 1 pictures, since the iterators are not checked.
frame_t frame_of(std::vector<uint8_t> const& raw, std::size_t index, uint32_t width,
                 uint32_t height, uint64_t pts, uint32_t timescale)
{
  std::size_t const size = std::size_t(width) * height * 3 / 2;
  auto first = raw.begin() + static_cast<std::ptrdiff_t>(index * size);
  return frame_t(width, height, pts, timescale,
                 std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(size)),
                 false);
}

// Returns a copy of the sample's data, so the bytes stay usable after the sample is gone.
std::vector<uint8_t> sample_bytes(trov::full_sample_t const& sample)
{
  buckets_t* data = sample.data();
  uint64_t const size = buckets_size(data);
  uint8_t const* bytes = trov::buckets_flatten(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

// Compares count values of two planes. a_step is the distance between neighbours in a, so that one
// colour of an interleaved NV12 plane can be set against a packed plane b. count is in values, not
// in bytes of a, and must not be 0. The tests' limit of 38 dB means a mean squared error of about
// 10.3 (65025 / 10^3.8).
double plane_psnr(uint8_t const* a, uint8_t const* b, std::size_t count,
                  std::size_t a_step = 1)
{
  double sum = 0;
  for(std::size_t i = 0; i != count; ++i)
  {
    double const d = double(a[i * a_step]) - double(b[i]);
    sum += d * d;
  }
  double const mse = sum / double(count);
  // Equal planes have no error to divide by; 99 stands in for infinity and passes any limit used
  // here.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// What ffprobe reads of a picture, as "key=value" lines.
std::string probe_picture(std::string const& path)
{
  return trov_test::run_command(
    "ffprobe -v error -select_streams v:0 -show_entries "
    "stream=codec_name,width,height,pix_fmt -of default=noprint_wrappers=1 " + path);
}

// The picture decoded by ffmpeg with its planes as stored (yuvj420p: no
// range or format conversion).
std::vector<uint8_t> ffmpeg_planes(std::string const& path, std::string const& out)
{
  // The -y lets a test decode one picture after another into the same output file without ffmpeg
  // stopping to ask.
  trov_test::run_command("ffmpeg -hide_banner -loglevel error -y -i " + path +
                         " -f rawvideo -pix_fmt yuvj420p " + out);
  return trov_test::read_bytes(out);
}

// A software session, through the scripted runtime so that tests can count
// and answer calls.
struct jpeg_rig_t
{
  // The order of the members matters: session_ is built from the context and the scripted runtime,
  // so both must come before it, and they are destroyed after it.
  jpeg_test_context_t log_;
  mfx_fake_runtime_t fake_;
  trov::mfx_session_ptr session_ =
    std::make_shared<trov::mfx_session_impl_t>(&log_.context_, 1, fake_.api());

  // width, height and sar describe the track, not the pictures, which take their size from their
  // frames. The deque must finish with an empty frame that carries the end time.
  trov::unique_sample_source_ptr encoder(std::deque<frame_t> frames,
                                         uint32_t width = 318, uint32_t height = 180,
                                         std::pair<uint32_t, uint32_t> sar = { 1, 1 },
                                         uint32_t quality = 100)
  {
    return trov::video::create_mfx_jpeg_encoder(
      session_, trov::video::create_frame_queue(std::move(frames)), width,
      height, sar, quality);
  }
};

// The real call runs first; a status it does not fail with is replaced by
// `status`.
template<auto Member>
void answer_after_base(mfx_fake_runtime_t& fake, mfxStatus status)
{
  // The real call is made by hand through base(), so its output parameters are filled in as usual;
  // the value returned here then stands as the answer. A script that returns nullopt instead lets
  // the runtime carry on with the real call.
  fake.script<Member>([&fake, status](auto... args) -> std::optional<mfxStatus> {
    mfxStatus const base = (fake.base().*Member)(args...);
    // Errors are negative in this API and warnings positive, so a real failure is passed on rather
    // than hidden behind the scripted status.
    return base < 0 ? base : status;
  });
}

// Makes one flat frame for each time, followed by the end frame. A picture lasts until the next
// frame's time, so { 500 } with end 3500 gives one picture of 3000 ticks.
std::deque<frame_t> flat_frames(std::vector<uint64_t> const& ptss, uint64_t end,
                                uint32_t width = 318, uint32_t height = 180)
{
  std::deque<frame_t> frames;
  for(uint64_t pts : ptss)
    frames.push_back(trov_test::flat_frame(width, height, pts, 90000, 120));
  // The end frame has a time but no picture; without it the last picture would have no duration.
  // Its timescale is the same as that of the frames above.
  frames.emplace_back(end, 90000);
  return frames;
}

// Runs three ffmpeg-made pictures through the stage and lets ffprobe and ffmpeg judge the result,
// so that an error shared by our own writer and reader could not go unseen.
TEST(video_encoder_jpg_mfx, pictures_read_in_ffprobe_and_match_the_source)
{
  if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  trov_test::temp_dir_t dir("quillon-jpeg");
  // 318 x 180 is not a multiple of 16: the surface is 320 x 192, the
  // picture the frame's size.
  uint32_t const width = 318;
  uint32_t const height = 180;
  std::vector<uint8_t> const raw = trov_test::testsrc2_nv12(dir, width, height, 3);
  std::deque<frame_t> frames;
  // The frames are at 1000, 4600 and 8200 and the end at 11800, which makes each duration 3600.
  for(std::size_t i = 0; i != 3; ++i)
    frames.push_back(frame_of(raw, i, width, height, 1000 + 3600 * i, 90000));
  frames.emplace_back(1000 + 3600 * 3, 90000);

  jpeg_rig_t rig;
  auto encoder = rig.encoder(std::move(frames), width, height, { 1, 1 }, 95);
  // Decode time and timescale come from the first frame and can be read before any sample is asked
  // for.
  EXPECT_EQ(encoder->base_media_decode_time(), 1000u);
  EXPECT_EQ(encoder->trak().mdia_.mdhd_.timescale_, 90000u);
  EXPECT_TRUE(rig.log_.has("video_encoder_jpg_mfx: width=318 height=180 sar=1/1 quality=95"));

  // At 4:2:0 each chroma plane has a quarter of the luma values: 57240 for Y, 14310 each for U and
  // V.
  std::size_t const luma = std::size_t(width) * height;
  std::size_t const chroma = luma / 4;
  for(std::size_t i = 0; i != 3; ++i)
  {
    trov::optional_full_sample_t sample = encoder->next_sample();
    ASSERT_TRUE(sample) << i;
    EXPECT_EQ(sample->duration_, 3600u);
    EXPECT_EQ(sample->cto_, 0);
    EXPECT_EQ(sample->sample_description_index_, 1u);
    EXPECT_EQ(sample->flags_, 0x02400040u);
    EXPECT_TRUE(sample->is_sync());
    EXPECT_EQ(buckets_size(sample->aux_data()), 0u);

    std::string const path = dir.file("picture" + std::to_string(i) + ".jpg");
    trov_test::write_bytes(path, sample_bytes(*sample));
    EXPECT_EQ(probe_picture(path),
              "codec_name=mjpeg\nwidth=318\nheight=180\npix_fmt=yuvj420p\n");
    std::vector<uint8_t> const planes = ffmpeg_planes(path, dir.file("decoded.yuv"));
    ASSERT_EQ(planes.size(), luma + 2 * chroma);
    // The source is NV12, one and a half times the luma size per picture, while ffmpeg's output is
    // three separate planes of the same total size.
    uint8_t const* source = raw.data() + i * (luma + luma / 2);
    EXPECT_GT(plane_psnr(source, planes.data(), luma), 38.0) << "Y " << i;
    // NV12 stores U and V in turn after the luma, so U is read from there in steps of 2 and V from
    // one byte later. In the decoded picture U is a packed plane, with V right behind it.
    EXPECT_GT(plane_psnr(source + luma, planes.data() + luma, chroma, 2), 38.0) << "U " << i;
    EXPECT_GT(plane_psnr(source + luma + 1, planes.data() + luma + chroma, chroma, 2), 38.0)
      << "V " << i;
  }
  // Asked twice, because the stage must stay ended and not read past the end frame.
  EXPECT_FALSE(encoder->next_sample());
  EXPECT_FALSE(encoder->next_sample());
  EXPECT_TRUE(rig.log_.has("video_encoder_jpg_mfx: encoded 3 samples"));
}

// Feeds three sizes that all differ from the track's. The frame times 0, 1000, 4000 and the end at
// 4001 give the durations 1000, 3000 and 1.
TEST(video_encoder_jpg_mfx, every_picture_has_its_frame_size_and_its_own_encoder)
{
  if(!trov_test::have_program("ffprobe"))
    QUILLON_SKIP_WITHOUT_PEER("ffprobe is not installed");
  trov_test::temp_dir_t dir("quillon-jpeg");
  std::deque<frame_t> frames;
  frames.push_back(trov_test::flat_frame(318, 180, 0, 90000, 80));
  frames.push_back(trov_test::flat_frame(160, 90, 1000, 90000, 80));
  frames.push_back(trov_test::flat_frame(2, 2, 4000, 90000, 80));
  frames.emplace_back(4001, 90000);
  jpeg_rig_t rig;
  // The entry says 640 x 360 at 4:3 pixels; only the track shows it.
  auto encoder = rig.encoder(std::move(frames), 640, 360, { 4, 3 }, 90);
  // Sample descriptions are counted from 1, matching the samples' sample_description_index_.
  auto const& entry = static_cast<trov::video_sample_entry_t const&>(
    trov::get_sample_entry(encoder->trak(), 1));
  EXPECT_EQ(entry.fourcc_, trov::make_fourcc("jpeg"));
  EXPECT_EQ(entry.get_width(), 640);
  EXPECT_EQ(entry.get_height(), 360);
  EXPECT_EQ(entry.get_pixel_aspect_ratio(), trov::frac32_t(4, 3));

  std::vector<mfxFrameInfo> started;
  // Notes the parameters of each start and returns nullopt, so the real Init still runs.
  // Installing it after the encoder was created is early enough: the first Init happens in
  // next_sample().
  rig.fake_.script<&mfx_api_t::MFXVideoENCODE_Init>(
    [&](mfxSession, mfxVideoParam* par) -> std::optional<mfxStatus> {
      started.push_back(par->mfx.FrameInfo);
      return std::nullopt;
    });
  struct expected_t { uint32_t width, height, duration; };
  expected_t const expected[] = { { 318, 180, 1000 }, { 160, 90, 3000 }, { 2, 2, 1 } };
  for(expected_t const& e : expected)
  {
    trov::optional_full_sample_t sample = encoder->next_sample();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->duration_, e.duration);
    std::string const path = dir.file("picture.jpg");
    trov_test::write_bytes(path, sample_bytes(*sample));
    EXPECT_EQ(probe_picture(path),
              "codec_name=mjpeg\nwidth=" + std::to_string(e.width) + "\nheight=" +
              std::to_string(e.height) + "\npix_fmt=yuvj420p\n");
  }
  EXPECT_FALSE(encoder->next_sample());

  // One encoder per picture, each at 30/1 and 1:1 whatever the entry says.
  ASSERT_EQ(started.size(), 3u);
  // Surface sizes are the frame sizes rounded up to a multiple of 16: 318 becomes 320, 180 becomes
  // 192, 90 becomes 96 and 2 becomes 16, while 160 stays. The crop keeps the true size, and that
  // is what ffprobe reports.
  mfxU16 const surface_sizes[3][2] = { { 320, 192 }, { 160, 96 }, { 16, 16 } };
  for(std::size_t i = 0; i != 3; ++i)
  {
    EXPECT_EQ(started[i].Width, surface_sizes[i][0]);
    EXPECT_EQ(started[i].Height, surface_sizes[i][1]);
    EXPECT_EQ(started[i].CropW, expected[i].width);
    EXPECT_EQ(started[i].CropH, expected[i].height);
    EXPECT_EQ(started[i].FrameRateExtN, 30u);
    EXPECT_EQ(started[i].FrameRateExtD, 1u);
    EXPECT_EQ(started[i].AspectRatioW, 1);
    EXPECT_EQ(started[i].AspectRatioH, 1);
  }
  // Two encoders are closed by the changes of size and the third by the end of the input.
  EXPECT_EQ(rig.fake_.count("MFXVideoENCODE_Close"), 3);
}

// Pins the exact sequence of runtime calls for a single picture, so that an added, dropped or
// moved call shows up here.
TEST(video_encoder_jpg_mfx, one_picture_runs_the_calls_in_order)
{
  jpeg_rig_t rig;
  auto encoder = rig.encoder(flat_frames({ 500 }, 3500));
  // Calls made while the session and the encoder were set up are left out of the comparison.
  std::size_t const before = rig.fake_.calls().size();
  trov::optional_full_sample_t sample = encoder->next_sample();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->duration_, 3000u);
  std::vector<std::string> const calls(rig.fake_.calls().begin() + before,
                                       rig.fake_.calls().end());
  std::vector<std::string> const expected = {
    "MFXVideoENCODE_Query", "MFXVideoENCODE_QueryIOSurf", "MFXVideoENCODE_Init",
    "MFXVideoENCODE_GetVideoParam", "MFXVideoENCODE_EncodeFrameAsync",
    "MFXVideoCORE_SyncOperation" };
  EXPECT_EQ(calls, expected);
  std::vector<uint8_t> const bytes = sample_bytes(*sample);
  ASSERT_GE(bytes.size(), 4u);
  // FF D8 is the marker that starts a JPEG stream.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  // The encoder stays for a next picture of the size; the end closes it.
  EXPECT_EQ(rig.fake_.count("MFXVideoENCODE_Close"), 0);
  EXPECT_FALSE(encoder->next_sample());
  EXPECT_EQ(rig.fake_.calls().back(), "MFXVideoENCODE_Close");
}

// An input with no pictures is valid: the end frame, being the first one, supplies timescale and
// decode time, and the runtime's encoder is never started because that waits for a picture.
TEST(video_encoder_jpg_mfx, only_the_end_frame_gives_no_sample)
{
  jpeg_rig_t rig;
  std::deque<frame_t> frames;
  frames.emplace_back(777, 48000);
  auto encoder = rig.encoder(std::move(frames));
  EXPECT_EQ(encoder->trak().mdia_.mdhd_.timescale_, 48000u);
  EXPECT_EQ(encoder->base_media_decode_time(), 777u);
  EXPECT_FALSE(encoder->next_sample());
  EXPECT_TRUE(rig.log_.has("video_encoder_jpg_mfx: encoded 0 samples"));
  EXPECT_EQ(rig.fake_.count("MFXVideoENCODE_Init"), 0);
}

// The checks run during creation, before a frame is encoded. 65535 is the largest size a 16-bit
// field can hold, so 65536 is the first value refused.
TEST(video_encoder_jpg_mfx, construction_checks_its_arguments)
{
  jpeg_rig_t rig;
  trov_test::expect_failure_containing(
    [&] { trov::video::create_mfx_jpeg_encoder(rig.session_, nullptr, 318, 180, { 1, 1 }, 90); },
    TROV_500, "input");
  trov_test::expect_failure_containing(
    [&] { rig.encoder(flat_frames({ 0 }, 1), 65536, 180); }, TROV_500, "width <= 65535");
  trov_test::expect_failure_containing(
    [&] { rig.encoder(flat_frames({ 0 }, 1), 318, 65536); }, TROV_500, "height <= 65535");
}

// A duration is the next time minus the current one. Equal times would give 0, a step from 100
// back to 50 would wrap round in unsigned arithmetic, and 2^32 ticks do not fit in 32 bits.
TEST(video_encoder_jpg_mfx, frame_times_must_give_a_32_bit_duration)
{
  struct row_t { std::vector<uint64_t> ptss; uint64_t end; char const* failure; };
  row_t const rows[] = {
    { { 100, 100 }, 200, "next_pts > current_pts" },
    { { 100 }, 50, "next_pts > current_pts" },
    { { 0 }, uint64_t(1) << 32, "duration <= std::numeric_limits<uint32_t>::max()" },
  };
  for(row_t const& row : rows)
  {
    jpeg_rig_t rig;
    auto encoder = rig.encoder(flat_frames(row.ptss, row.end, 16, 16));
    // Keeps pulling until a check throws, so a row need not say at which picture it fails.
    trov_test::expect_failure_containing(
      [&] { while(encoder->next_sample()) {} }, TROV_500, row.failure);
    // The picture's encoder was closed on the way out.
    EXPECT_EQ(rig.fake_.count("MFXVideoENCODE_Close"),
              rig.fake_.count("MFXVideoENCODE_Init")) << row.failure;
  }
  // Exactly 2^32 - 1 ticks still fit.
  jpeg_rig_t rig;
  auto encoder = rig.encoder(flat_frames({ 0 }, 0xFFFFFFFFu, 16, 16));
  trov::optional_full_sample_t sample = encoder->next_sample();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->duration_, 0xFFFFFFFFu);
}

// Every way the runtime can answer, with the text the picture fails with
// (empty: the picture is made).
TEST(video_encoder_jpg_mfx, status_roads_through_the_scripted_runtime)
{
  using install_t = std::function<void(mfx_fake_runtime_t&)>;
  // `started`: whether the picture's encoder was initialised (and so must
  // be closed).
  struct row_t { char const* what; install_t install; bool started; std::string failure; };
  // answer() replaces the real call, once unless a number of calls is given; script() decides call
  // by call. Rows that need the outputs of the real call therefore run it themselves and change
  // only the status or one field.
  row_t const rows[] = {
    { "Query refuses",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoENCODE_Query>(MFX_ERR_UNSUPPORTED); },
      false, "mfx_jpeg_encoder: Can't validate encoding parameters: undeveloped feature" },
    { "Query warns",
      [](mfx_fake_runtime_t& f) {
        answer_after_base<&mfx_api_t::MFXVideoENCODE_Query>(f, MFX_WRN_INCOMPATIBLE_VIDEO_PARAM);
      },
      true, "" },
    { "QueryIOSurf fails",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoENCODE_QueryIOSurf>(MFX_ERR_INVALID_VIDEO_PARAM); },
      false, "mfx_jpeg_encoder: Can't query I/O surfaces for encoding: invalid video parameters" },
    { "QueryIOSurf warns",
      [](mfx_fake_runtime_t& f) {
        f.script<&mfx_api_t::MFXVideoENCODE_QueryIOSurf>(
          [&f](mfxSession s, mfxVideoParam* p, mfxFrameAllocRequest* r) -> std::optional<mfxStatus> {
            // The request still has to be filled in, since the number of surfaces is taken from
            // it; only the status is replaced.
            f.base().MFXVideoENCODE_QueryIOSurf(s, p, r);
            return MFX_WRN_PARTIAL_ACCELERATION;
          });
      },
      true, "" },
    { "Init fails",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoENCODE_Init>(MFX_ERR_MEMORY_ALLOC); },
      false, "Can't initialize Media SDK video encoder: failed to allocate memory" },
    { "Init warns",
      [](mfx_fake_runtime_t& f) {
        answer_after_base<&mfx_api_t::MFXVideoENCODE_Init>(f, MFX_WRN_PARTIAL_ACCELERATION);
      },
      true, "" },
    { "GetVideoParam warns",
      [](mfx_fake_runtime_t& f) {
        // Stricter than Query and Init, where a warning is accepted: here a warning ends the
        // picture, and as the encoder is already started it must be closed.
        answer_after_base<&mfx_api_t::MFXVideoENCODE_GetVideoParam>(f, MFX_WRN_PARTIAL_ACCELERATION);
      },
      true, "mfx_jpeg_encoder: Can't get actual encoding parameters: "
      "partial hardware acceleration (warning)" },
    { "GetVideoParam reports another quality",
      [](mfx_fake_runtime_t& f) {
        f.script<&mfx_api_t::MFXVideoENCODE_GetVideoParam>(
          [&f](mfxSession s, mfxVideoParam* p) -> std::optional<mfxStatus> {
            mfxStatus const status = f.base().MFXVideoENCODE_GetVideoParam(s, p);
            // The rig asks for quality 100, so the runtime appears to have settled on 99. The
            // stage compares the actual parameters with those it asked for and gives up on a
            // difference.
            p->mfx.Quality = static_cast<mfxU16>(p->mfx.Quality - 1);
            return status;
          });
      },
      true, "mfx_jpeg_encoder: Actual encoding parameters don't match input parameters" },
    { "no surface: NumFrameSuggested + AsyncDepth wraps to 0",
      [](mfx_fake_runtime_t& f) {
        f.script<&mfx_api_t::MFXVideoENCODE_QueryIOSurf>(
          [&f](mfxSession s, mfxVideoParam* p, mfxFrameAllocRequest* r) -> std::optional<mfxStatus> {
            mfxStatus const status = f.base().MFXVideoENCODE_QueryIOSurf(s, p, r);
            // The sum is kept in 16 bits: 65535 plus an AsyncDepth of 1 is 65536, which wraps to
            // 0. The stage then has no surface to offer, which is noticed only after the encoder
            // was started.
            r->NumFrameSuggested = 0xFFFF;
            return status;
          });
      },
      true, "Can't find free surface" },
    { "encoding wants more data",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoENCODE_EncodeFrameAsync>(MFX_ERR_MORE_DATA); },
      true, "mfx_jpeg_encoder: Can't encode frame: expect more data at input" },
    { "the device is busy (nothing is retried)",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoENCODE_EncodeFrameAsync>(MFX_WRN_DEVICE_BUSY); },
      true, "mfx_jpeg_encoder: Can't encode frame: hardware device is busy (warning)" },
    { "the buffer is too small, the usual room and the room for any picture",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoENCODE_EncodeFrameAsync>(MFX_ERR_NOT_ENOUGH_BUFFER, 2); },
      true, "mfx_jpeg_encoder: Can't encode frame: insufficient buffer at input/output" },
    { "the usual room is too small (tried again with room for any picture)",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoENCODE_EncodeFrameAsync>(MFX_ERR_NOT_ENOUGH_BUFFER); },
      true, "" },
    { "ten waits still executing",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoCORE_SyncOperation>(MFX_WRN_IN_EXECUTION, 10); },
      true, "mfx_jpeg_encoder: Can't synchronize operation: "
      "the previous asynchrous operation is in execution (warning)" },
    { "nine waits executing, then done",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoCORE_SyncOperation>(MFX_WRN_IN_EXECUTION, 9); },
      true, "" },
    { "synchronisation fails",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoCORE_SyncOperation>(MFX_ERR_DEVICE_FAILED); },
      true, "mfx_jpeg_encoder: Can't synchronize operation: device operation failure" },
  };
  // Each row gets a fresh rig, so neither call counts nor leftover answers reach the next row.
  for(row_t const& row : rows)
  {
    jpeg_rig_t rig;
    auto encoder = rig.encoder(flat_frames({ 0 }, 3000, 64, 48));
    // Installed after the encoder was created, so that the scripted answers meet only the calls
    // made for the picture.
    row.install(rig.fake_);
    if(row.failure.empty())
    {
      trov::optional_full_sample_t sample = encoder->next_sample();
      ASSERT_TRUE(sample) << row.what;
      EXPECT_GT(buckets_size(sample->data()), 100u) << row.what;
      // Besides checking the end, this call closes the encoder, which the count below relies on.
      EXPECT_FALSE(encoder->next_sample()) << row.what;
    }
    else
    {
      // Compares with the row's failure text, which includes the stage's wording for the status
      // and not just the name of the step.
      trov_test::expect_failure([&] { encoder->next_sample(); }, TROV_500, row.failure);
    }
    // Whatever happened, a started encoder was closed.
    EXPECT_EQ(rig.fake_.count("MFXVideoENCODE_Close"), row.started ? 1 : 0) << row.what;
  }
}

// Complements the rows with nine and ten waits above by counting the calls: the tenth unfinished
// wait is the last.
TEST(video_encoder_jpg_mfx, sync_waits_up_to_ten_times)
{
  jpeg_rig_t rig;
  auto encoder = rig.encoder(flat_frames({ 0 }, 3000, 64, 48));
  // Far more answers than the stage will use, so it is the stage's own limit that ends the waiting
  // and not the script running out.
  rig.fake_.answer<&mfx_api_t::MFXVideoCORE_SyncOperation>(MFX_WRN_IN_EXECUTION, 100);
  trov_test::expect_failure_containing([&] { encoder->next_sample(); }, TROV_500,
                                       "Can't synchronize operation");
  EXPECT_EQ(rig.fake_.count("MFXVideoCORE_SyncOperation"), 10);
  EXPECT_EQ(rig.fake_.count("MFXVideoENCODE_Close"), 1);
}

TEST(video_encoder_jpg_mfx, a_query_adjusted_quality_is_used_as_adjusted)
{
  {
    jpeg_rig_t rig;
    // quality 300: its low 16 bits (300) go to the encoder, whose Query
    // clamps them to 100 with a warning; Init gets 100.
    auto encoder = rig.encoder(flat_frames({ 0 }, 3000, 64, 48), 64, 48, { 1, 1 }, 300);
    std::vector<mfxU16> queried, started;
    std::vector<mfxStatus> answers;
    rig.fake_.script<&mfx_api_t::MFXVideoENCODE_Query>(
      [&](mfxSession s, mfxVideoParam* in, mfxVideoParam* out) -> std::optional<mfxStatus> {
        // Noted before the real call, because Query writes its corrected values to out, which may
        // be the same structure as in.
        queried.push_back(in->mfx.Quality);
        // The real Query is called by hand to keep its status; returning that status stops the
        // runtime from making the call a second time.
        answers.push_back(rig.fake_.base().MFXVideoENCODE_Query(s, in, out));
        return answers.back();
      });
    rig.fake_.script<&mfx_api_t::MFXVideoENCODE_Init>(
      [&](mfxSession, mfxVideoParam* par) -> std::optional<mfxStatus> {
        started.push_back(par->mfx.Quality);
        return std::nullopt;
      });
    ASSERT_TRUE(encoder->next_sample());
    // Exactly one Query is expected: the adjusted values go straight to Init without being queried
    // again.
    EXPECT_EQ(queried, std::vector<mfxU16>{ 300 });
    EXPECT_EQ(answers, std::vector<mfxStatus>{ MFX_WRN_INCOMPATIBLE_VIDEO_PARAM });
    EXPECT_EQ(started, std::vector<mfxU16>{ 100 });
  }
  // 65536 + 90: only the low 16 bits count.
  jpeg_rig_t low;
  // 65626 is 0x1005A, whose low 16 bits are 0x5A = 90. That is a valid quality, so Init receives
  // it unchanged.
  auto wrapped = low.encoder(flat_frames({ 0 }, 3000, 64, 48), 64, 48, { 1, 1 }, 65536 + 90);
  std::vector<mfxU16> low_started;
  low.fake_.script<&mfx_api_t::MFXVideoENCODE_Init>(
    [&](mfxSession, mfxVideoParam* par) -> std::optional<mfxStatus> {
      low_started.push_back(par->mfx.Quality);
      return std::nullopt;
    });
  ASSERT_TRUE(wrapped->next_sample());
  EXPECT_EQ(low_started, std::vector<mfxU16>{ 90 });
}

// The stage checks what the runtime hands back before making a sample of it. Each row spoils one
// property of a correctly encoded picture and names the check that must refuse it.
TEST(video_encoder_jpg_mfx, a_picture_must_belong_to_the_frame_and_start_the_buffer)
{
  using edit_t = void (*)(mfxBitstream&);
  struct row_t { char const* failure; edit_t edit; };
  // The sign is checked before the cast to unsigned, where -1 would turn into a huge time. Adding
  // 1 makes 1235 of the frame's 1234. Moving the offset also shortens the length, so the data
  // still ends at the same byte and only its start is wrong.
  row_t const rows[] = {
    { "bs()->DecodeTimeStamp >= 0", [](mfxBitstream& b) { b.DecodeTimeStamp = -1; } },
    { "current_frame_.pts_ == static_cast<uint64_t>(bs()->DecodeTimeStamp)",
      [](mfxBitstream& b) { b.DecodeTimeStamp += 1; } },
    { "bs()->DataOffset == 0",
      [](mfxBitstream& b) { b.DataOffset += 1; b.DataLength -= 1; } },
    { "bs()->DataLength > 0", [](mfxBitstream& b) { b.DataLength = 0; } },
  };
  for(row_t const& row : rows)
  {
    jpeg_rig_t rig;
    auto encoder = rig.encoder(flat_frames({ 1234 }, 3000, 64, 48));
    // The edit is copied into the lambda, while the rig is held by reference and outlives the
    // script it owns.
    rig.fake_.script<&mfx_api_t::MFXVideoENCODE_EncodeFrameAsync>(
      [&rig, edit = row.edit](mfxSession s, mfxEncodeCtrl* c, mfxFrameSurface1* f,
                              mfxBitstream* b, mfxSyncPoint* p) -> std::optional<mfxStatus> {
        // The edit has to follow the real call, which would otherwise overwrite it.
        mfxStatus const status = rig.fake_.base().MFXVideoENCODE_EncodeFrameAsync(s, c, f, b, p);
        edit(*b);
        return status;
      });
    trov_test::expect_failure_containing([&] { encoder->next_sample(); }, TROV_500,
                                         row.failure);
    // The picture was encoded but refused, and the encoder is closed all the same.
    EXPECT_EQ(rig.fake_.count("MFXVideoENCODE_Close"), 1) << row.failure;
  }
}


// The picture that the software runtime's writer makes of a frame's planes
// by itself: what the encoder stage gave before it kept its encoder.
std::vector<uint8_t> writer_picture(frame_t const& frame, int quality)
{
  // Holds pointers into the frame's data and no copy, so the frame must live until the writer
  // returns.
  trov::mfx_soft::jpeg_nv12_picture_t picture;
  picture.y_ = frame.data_.data();
  picture.uv_ = frame.data_.data() + std::size_t(frame.width_) * frame.height_;
  // The rows lie packed in the frame, so the pitch is the width itself and not the width rounded
  // up to 16 as for the encoder's surfaces.
  picture.pitch_ = frame.width_;
  picture.width_ = frame.width_;
  picture.height_ = frame.height_;
  // Four bytes a pixel and 4096 more, for instance 925696 bytes at 640 x 360. The check on the
  // status below would show if a picture did not fit.
  std::vector<uint8_t> out(std::size_t(frame.width_) * frame.height_ * 4 + 4096);
  uint64_t written = 0;
  EXPECT_EQ(trov::mfx_soft::write_baseline_jpeg(picture, quality, 0, out.data(), out.size(),
                                                &written),
            MFX_ERR_NONE);
  // Cuts off the unused room, so that the result can be compared byte for byte with a sample.
  out.resize(written);
  return out;
}

// One encoder through pictures of one size, then another, then the first
// again: it is started once per run of a size, and every picture is the
// one the writer makes of its frame alone (no surface or buffer carries
// anything from the picture before), which ffmpeg reads at its size.
TEST(video_encoder_jpg_mfx, sizes_in_a_row_on_one_encoder_give_each_frames_own_picture)
{
  if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  trov_test::temp_dir_t dir("quillon-jpeg");
  std::vector<uint8_t> const large = trov_test::testsrc2_nv12(dir, 318, 180, 3);
  std::vector<uint8_t> const small = trov_test::testsrc2_nv12(dir, 160, 90, 2);
  struct shown_t { std::vector<uint8_t> const* raw; std::size_t index; uint32_t width, height; };
  // Five pictures in three runs of a size: two large, two small, one large. The return to the
  // first size shows that a closed encoder is not taken up again.
  shown_t const shown[] = { { &large, 0, 318, 180 }, { &large, 1, 318, 180 },
                            { &small, 0, 160, 90 },  { &small, 1, 160, 90 },
                            { &large, 2, 318, 180 } };
  std::deque<frame_t> frames;
  std::vector<std::vector<uint8_t>> expected;
  uint64_t pts = 0;
  for(shown_t const& s : shown)
  {
    frames.push_back(frame_of(*s.raw, s.index, s.width, s.height, pts, 90000));
    // The expected picture is made while the frame is still in reach, before the deque is moved
    // into the encoder. The quality of 90 has to match the one given to the encoder below.
    expected.push_back(writer_picture(frames.back(), 90));
    pts += 3600;
  }
  frames.emplace_back(pts, 90000);

  jpeg_rig_t rig;
  auto encoder = rig.encoder(std::move(frames), 318, 180, { 1, 1 }, 90);
  for(std::size_t i = 0; i != std::size(shown); ++i)
  {
    trov::optional_full_sample_t sample = encoder->next_sample();
    ASSERT_TRUE(sample) << i;
    std::vector<uint8_t> const bytes = sample_bytes(*sample);
    // Byte equality is stricter than the PSNR check further down: a leftover row or column from a
    // larger picture before would already show here.
    EXPECT_EQ(bytes, expected[i]) << i;
    std::string const path = dir.file("picture" + std::to_string(i) + ".jpg");
    trov_test::write_bytes(path, bytes);
    EXPECT_EQ(probe_picture(path),
              "codec_name=mjpeg\nwidth=" + std::to_string(shown[i].width) + "\nheight=" +
                std::to_string(shown[i].height) + "\npix_fmt=yuvj420p\n");
    std::size_t const luma = std::size_t(shown[i].width) * shown[i].height;
    std::vector<uint8_t> const planes = ffmpeg_planes(path, dir.file("decoded.yuv"));
    ASSERT_EQ(planes.size(), luma + luma / 2) << i;
    uint8_t const* source = shown[i].raw->data() + shown[i].index * (luma + luma / 2);
    EXPECT_GT(plane_psnr(source, planes.data(), luma), 38.0) << i;
  }
  EXPECT_FALSE(encoder->next_sample());
  // One start for each run of a size, not for each picture: 3 starts for 5 pictures. Two closes
  // come from the changes of size and one from the end.
  EXPECT_EQ(rig.fake_.count("MFXVideoENCODE_Init"), 3);
  EXPECT_EQ(rig.fake_.count("MFXVideoENCODE_Close"), 3);
  // One call per picture, so none of them had to be written again in a larger buffer.
  EXPECT_EQ(rig.fake_.count("MFXVideoENCODE_EncodeFrameAsync"), 5);
}

// The room a picture is written into is the raw picture's size, not room
// for the worst picture of 32 bytes a pixel; a picture that does not fit
// it (noise at quality 100 may not) is written again with that room.
TEST(video_encoder_jpg_mfx, a_picture_gets_room_for_its_size_and_more_only_when_needed)
{
  uint32_t const width = 640;
  uint32_t const height = 360;
  std::vector<uint8_t> noise(std::size_t(width) * height * 3 / 2);
  // A fixed seed gives the same noise in each run, so the number of tries is repeatable.
  uint32_t state = 12345;
  for(uint8_t& byte : noise)
  {
    state = state * 1103515245u + 12345u;
    // Takes the top byte of the state, since the low bits of such a generator repeat after short
    // periods.
    byte = static_cast<uint8_t>(state >> 24);
  }
  struct row_t { char const* what; std::vector<uint8_t> planes; int quality; std::size_t tries; };
  // The flat picture fits at the first try. The noise barely compresses at quality 100, overflows
  // the usual room and needs the second try.
  row_t const rows[] = {
    { "flat", trov_test::flat_frame(width, height, 0, 90000, 120).data_, 90, 1 },
    { "noise at quality 100", noise, 100, 2 },
  };
  for(row_t const& row : rows)
  {
    jpeg_rig_t rig;
    std::deque<frame_t> frames;
    frames.emplace_back(width, height, 0, 90000, row.planes, true);
    frames.emplace_back(3600, 90000);
    std::vector<uint64_t> rooms;
    rig.fake_.script<&mfx_api_t::MFXVideoENCODE_EncodeFrameAsync>(
      [&rooms](mfxSession, mfxEncodeCtrl*, mfxFrameSurface1*, mfxBitstream* b,
               mfxSyncPoint*) -> std::optional<mfxStatus> {
        // Notes the room offered at each try and lets the real encoder decide whether the picture
        // fits it.
        rooms.push_back(b->MaxLength);
        return std::nullopt;
      });
    auto encoder = rig.encoder(std::move(frames), width, height, { 1, 1 },
                               static_cast<uint32_t>(row.quality));
    trov::optional_full_sample_t sample = encoder->next_sample();
    ASSERT_TRUE(sample) << row.what;
    // After a second try the sample must still equal the picture the writer makes alone, with
    // nothing left over from the abandoned first try.
    EXPECT_EQ(sample_bytes(*sample), writer_picture(frame_t(width, height, 0, 90000, row.planes,
                                                            true), row.quality))
      << row.what;
    ASSERT_EQ(rooms.size(), row.tries) << row.what;
    // At 640 x 360 the first room may be at most 345600 + 4096 = 349696 bytes.
    EXPECT_LE(rooms.front(), uint64_t(width) * height * 3 / 2 + 4096) << row.what;
    if(row.tries == 2)
    {
      // For 230400 pixels this is 230432 * 32 = 7373824 bytes, about 21 times the first room,
      // which is why it is kept for the second try.
      EXPECT_EQ(rooms.back(), (uint64_t(width) * height + 32) * 32) << row.what;
    }
  }
}

} // namespace
