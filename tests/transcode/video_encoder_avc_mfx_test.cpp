// The avc1 encoder stage over the software runtime: the samples read back
// by ffmpeg (every picture, CAVLC, IDR exactly at the marked frames, every
// slice on the output PPS), the output avcC beside the target's, the rate
// over a minute, and the status roads through the scripted runtime.

#include "transcode/video_encoder_avc_mfx.h"

#include "codec/avc_util.h"
#include "core/mp4_process_context.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track_ops.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "transcode/avc_trace_test_util.h"
#include "transcode/mfx_fake_runtime.h"
#include "transcode/mfx_internal.h"
#include "transcode/mfx_test_util.h"
#include "transcode/video_ffmpeg_frames.h"
#include "transcode/video_test_util.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using trov::mfx_api_t;
using trov::video::frame_t;
using trov_test::mfx_fake_runtime_t;

// The target entry: an avc1 entry whose avcC holds the parameter sets of a
// stream ffmpeg's libx264 made with `x264_options`.
trov::video_sample_entry_t target_entry(trov_test::temp_dir_t const& dir, uint32_t width,
                                        uint32_t height, std::string const& x264_options,
                                        uint32_t avg_bitrate, uint32_t max_bitrate)
{
  // The file name is fixed, so a second call with the same directory overwrites the first stream.
  // That does no harm, because the bytes are read into memory and parsed before the function
  // returns; the table test further down relies on this when it builds one target per row.
  std::string const path = dir.file("target.h264");
  // A single picture is enough, since the entry needs only the parameter sets that the encoder
  // writes with it. Profile, level, entropy coding and frame rate all reach the target through
  // `x264_options`, so each test chooses them there and not in the entry's fields.
  trov_test::run_command(
    "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
    std::to_string(width) + "x" + std::to_string(height) +
    ":rate=25 -frames:v 1 -c:v libx264 " + x264_options + " -f h264 " + path);
  std::vector<uint8_t> const bytes = trov_test::read_bytes(path);
  trov::video_sample_entry_t entry(trov::fourcc::avc1);
  entry.width_ = static_cast<uint16_t>(width);
  entry.height_ = static_cast<uint16_t>(height);
  entry.avg_bitrate_ = avg_bitrate;
  entry.max_bitrate_ = max_bitrate;
  entry.avcC_ = std::make_unique<trov::avc::avcC_t>();
  trov::avc::avcC_t::read_annexb(*entry.avcC_, bytes.data(), bytes.data() + bytes.size(), 4);
  return entry;
}

// `count` frames of testsrc2 at 25 per second (timescale 90000), cycling
// through `raw`, marked as key frames at `keys`; then the end frame.
std::deque<frame_t> frames_of(std::vector<uint8_t> const& raw, uint32_t width,
                              uint32_t height, uint32_t count, std::set<uint32_t> const& keys)
{
  // A picture takes twelve bits per pixel: 320x180 gives 57600 luma bytes plus 28800 chroma bytes,
  // 86400 in all. `raw` must hold at least one whole picture when `count` is not zero, because
  // `available` is the divisor in the loop below.
  std::size_t const size = std::size_t(width) * height * 3 / 2;
  std::size_t const available = raw.size() / size;
  std::deque<frame_t> frames;
  for(uint32_t i = 0; i != count; ++i)
  {
    auto first = raw.begin() + static_cast<std::ptrdiff_t>((i % available) * size);
    // The modulo lets a short clip feed a long run: with 250 pictures in `raw`, frame 250 starts
    // again at picture 0. Times step by 90000 / 25 = 3600, and the `ull` constant keeps the
    // product in 64 bits.
    frames.emplace_back(width, height, 3600ull * i, 90000,
                        std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(size)),
                        keys.count(i) != 0);
  }
  // The end frame carries a time and a timescale but no picture. It lies one frame step after the
  // last picture, so that picture too has an end to take its duration from; for 50 frames it is at
  // 180000, 3600 after frame 49.
  frames.emplace_back(3600ull * count, 90000);
  return frames;
}

// A session through the scripted runtime (by default the software one).
struct avc_rig_t
{
  // The order of these members matters. The session is built from the log context and the fake's
  // API table, so both must be declared before it, and members are destroyed in reverse, which
  // releases the rig's hold on the session first.
  trov_test::mfx_logged_context_t log_{ trov::log_level_debug };
  mfx_fake_runtime_t fake_;
  trov::mfx_session_ptr session_ =
    std::make_shared<trov::mfx_session_impl_t>(&log_.context, 1, fake_.api());

  trov::unique_sample_source_ptr encoder(std::deque<frame_t> frames,
                                         trov::video_sample_entry_t const& target)
  {
    return trov::video::create_mfx_avc1_encoder(
      session_, trov::video::create_frame_queue(std::move(frames)), target);
  }
};

// Drains the source until it returns an empty optional, which marks the end. An exception thrown
// by `next_sample` passes straight through, and the status test uses this to catch failures that
// come only while reading.
std::vector<trov::full_sample_t> all_samples(trov::sample_source_t& source)
{
  std::vector<trov::full_sample_t> samples;
  while(trov::optional_full_sample_t sample = source.next_sample())
    samples.push_back(std::move(*sample));
  return samples;
}

// The samples as an Annex B stream behind the entry's parameter sets.
std::vector<uint8_t> annexb_of(trov::avc::avcC_t const& avcC,
                               std::vector<trov::full_sample_t> const& samples)
{
  // The parameter sets go first so that a decoder knows them before the first slice; the samples
  // are then appended in the order they were read, which is decoding order.
  std::vector<uint8_t> stream = avcC.to_annexb();
  for(trov::full_sample_t const& sample : samples)
  {
    buckets_t* data = sample.data();
    uint64_t const size = buckets_size(data);
    uint8_t const* bytes = trov::buckets_flatten(data);
    // Each NAL unit in a sample follows a four-byte big-endian length, and the loop goes from one
    // length to the next. A 14-byte sample holding one 10-byte unit moves `at` from 0 to 14 and
    // ends the loop.
    for(uint64_t at = 0; at + 4 <= size;)
    {
      // The upper bytes are widened to 64 bits before shifting, so a first byte of 0x80 or more
      // can't run into the sign bit of an int. The bytes 0, 0, 1, 2 give 258.
      uint64_t const length = (uint64_t{bytes[at]} << 24) | (uint64_t{bytes[at + 1]} << 16) |
                              (uint64_t{bytes[at + 2]} << 8) | bytes[at + 3];
      EXPECT_LE(at + 4 + length, size);
      stream.insert(stream.end(), { 0, 0, 0, 1 });
      stream.insert(stream.end(), bytes + at + 4, bytes + at + 4 + length);
      at += 4 + length;
    }
  }
  return stream;
}

TEST(video_encoder_avc_mfx, samples_read_back_by_ffmpeg_with_idr_at_the_marked_frames)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  trov_test::temp_dir_t dir;
  uint32_t const count = 50;
  std::vector<uint8_t> const raw = trov_test::testsrc2_nv12(dir, 320, 180, count);
  // Frames 12 and 13 are adjacent on purpose of coverage: a marked frame must become an IDR even
  // directly after another one, and the uneven gaps can't be matched by any fixed key frame
  // interval.
  std::set<uint32_t> const keys = { 0, 12, 13, 30 };
  trov::video_sample_entry_t const target =
    target_entry(dir, 320, 180, "-profile:v main -level 3.0 -x264-params cabac=0", 400000, 0);
  avc_rig_t rig;
  auto encoder = rig.encoder(frames_of(raw, 320, 180, count, keys), target);
  // This is checked before any sample is read, so the settings must be logged during construction.
  // Main profile appears as 77 and level 3.0 as 30, the values that the SPS itself carries; the
  // zero after the slash is the target's unset maximum bitrate.
  EXPECT_TRUE(rig.log_.has(trov::log_level_info, "video_encoder_avc_mfx: encoding to avc profile=77 "
                           "compatibility=" +
                           std::to_string(target.avcC_->profile_compatibility_) +
                           " level=30 bitrate=400000/0"));
  EXPECT_EQ(encoder->trak().mdia_.mdhd_.timescale_, 90000u);
  EXPECT_EQ(encoder->base_media_decode_time(), 0u);
  std::vector<trov::full_sample_t> const samples = all_samples(*encoder);
  ASSERT_EQ(samples.size(), count);
  EXPECT_TRUE(rig.log_.has(trov::log_level_info, "video_encoder_avc_mfx: encoded 50 samples"));
  for(uint32_t i = 0; i != count; ++i)
  {
    // The composition offset stays 0 because no picture is reordered: decoding order is display
    // order. The last sample gets its 3600 from the end frame, as no further picture follows it.
    EXPECT_EQ(samples[i].duration_, 3600u);
    EXPECT_EQ(samples[i].cto_, 0);
    EXPECT_EQ(samples[i].sample_description_index_, 1u);
    EXPECT_EQ(samples[i].flags_, keys.count(i) ? 0x02400040u : 0x010100C0u) << i;
  }

  // The output entry keeps the target's sets and adds the encoder's.
  auto const& entry = static_cast<trov::video_sample_entry_t const&>(
    trov::get_sample_entry(encoder->trak(), 1));
  ASSERT_TRUE(entry.avcC_);
  trov::avc::avcC_t const& avcC = *entry.avcC_;
  // The target's set must stay in front, with the encoder's own appended at index 1. The size
  // assertions come before the indexed reads because they stop the test when an element is absent.
  EXPECT_EQ(trov::avc::compare_sps(avcC.sps_.front(), target.avcC_->sps_.front()), 0);
  ASSERT_EQ(avcC.sps_.size(), 2u);
  ASSERT_EQ(avcC.pps_.size(), 2u);
  EXPECT_EQ(avcC.sps_[1].profile_idc_, 77);
  EXPECT_EQ(avcC.sps_[1].level_idc_, 30);

  std::string const path = dir.file("out.h264");
  trov_test::write_bytes(path, annexb_of(avcC, samples));
  EXPECT_EQ(trov_test::ffmpeg_decoded_pictures(path), count);
  std::string const trace = trov_test::ffmpeg_trace_headers(path);
  for(long cabac : trov_test::traced_values(trace, "entropy_coding_mode_flag"))
    EXPECT_EQ(cabac, 0);
  // Every slice refers to the encoder's PPS, which refers to its SPS.
  std::vector<long> const slice_pps = trov_test::traced_values(trace, "pic_parameter_set_id");
  // The PPSs come first (as extradata, then in the stream), then one slice
  // per picture.
  ASSERT_GE(slice_pps.size(), count + 2);
  // The trace lists the ids found in the parameter sets before those of the slices, and the sets
  // can appear more than once, so the slices are counted from the back: the last 50 values belong
  // to the 50 pictures.
  for(std::size_t i = slice_pps.size() - count; i != slice_pps.size(); ++i)
    EXPECT_EQ(slice_pps[i], 1);
  std::vector<long> const slices = trov_test::traced_slice_types(trace);
  ASSERT_EQ(slices.size(), count);
  // The expected values are H.264 NAL unit types, 5 for an IDR slice and 1 for a non-IDR slice.
  // Checking both directions also catches an IDR that nobody asked for.
  for(uint32_t i = 0; i != count; ++i)
    EXPECT_EQ(slices[i], keys.count(i) ? 5 : 1) << i;
}

TEST(video_encoder_avc_mfx, an_encoder_sps_already_in_the_target_is_reused)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  trov_test::temp_dir_t dir;
  uint32_t const count = 5;
  std::vector<uint8_t> const raw = trov_test::testsrc2_nv12(dir, 320, 180, count);
  trov::video_sample_entry_t target =
    target_entry(dir, 320, 180, "-profile:v high -level 3.1", 300000, 0);
  // A first encode's output entry (target sets plus the encoder's) is the
  // second encode's target: nothing new is added.
  avc_rig_t first_rig;
  // The first encoder is never read; its output entry is complete once it has been constructed,
  // and that entry is all this test takes from it.
  auto first = first_rig.encoder(frames_of(raw, 320, 180, count, { 0 }), target);
  auto const& first_entry = static_cast<trov::video_sample_entry_t const&>(
    trov::get_sample_entry(first->trak(), 1));
  ASSERT_EQ(first_entry.avcC_->sps_.size(), 2u);
  target.avcC_ = std::make_unique<trov::avc::avcC_t>(*first_entry.avcC_);
  avc_rig_t second_rig;
  auto second = second_rig.encoder(frames_of(raw, 320, 180, count, { 0 }), target);
  auto const& second_entry = static_cast<trov::video_sample_entry_t const&>(
    trov::get_sample_entry(second->trak(), 1));
  // Equal entries show that nothing was appended a second time. Decoding the samples behind that
  // same entry then shows that the slices still refer to a parameter set it holds.
  EXPECT_EQ(second_entry.avcC_->compare(*first_entry.avcC_), 0);
  std::vector<trov::full_sample_t> const samples = all_samples(*second);
  ASSERT_EQ(samples.size(), count);
  std::string const path = dir.file("again.h264");
  trov_test::write_bytes(path, annexb_of(*second_entry.avcC_, samples));
  EXPECT_EQ(trov_test::ffmpeg_decoded_pictures(path), count);
}

TEST(video_encoder_avc_mfx, the_rate_over_a_minute_is_near_the_target)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  trov_test::temp_dir_t dir;
  // These 250 pictures last ten seconds, so the minute below repeats them six times. A marked
  // frame every 50 frames makes an IDR every two seconds, 30 in total, whose cost is part of the
  // measured rate.
  std::vector<uint8_t> const raw = trov_test::testsrc2_nv12(dir, 320, 180, 250);
  trov::video_sample_entry_t const target =
    target_entry(dir, 320, 180, "-profile:v high -level 3.1", 300000, 450000);
  avc_rig_t rig;
  uint32_t const count = 25 * 60;
  std::set<uint32_t> keys;
  for(uint32_t i = 0; i < count; i += 50)
    keys.insert(i);
  auto encoder = rig.encoder(frames_of(raw, 320, 180, count, keys), target);
  uint64_t bytes = 0;
  uint32_t samples = 0;
  // Only sizes are added up and each sample is dropped at once, so the whole minute of output is
  // never held in memory.
  while(trov::optional_full_sample_t sample = encoder->next_sample())
  {
    bytes += buckets_size(sample->data());
    ++samples;
  }
  ASSERT_EQ(samples, count);
  // The division by 60 is valid only because the assertion above has confirmed all 1500 samples. A
  // total of 2250000 bytes gives exactly 300 kbit/s, and the accepted range runs from 240 to 360.
  double const kbps = double(bytes) * 8 / 60 / 1000;
  EXPECT_GT(kbps, 300 * 0.8);
  EXPECT_LT(kbps, 300 * 1.2);
}

TEST(video_encoder_avc_mfx, only_the_end_frame_gives_no_sample)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  trov_test::temp_dir_t dir;
  trov::video_sample_entry_t const target =
    target_entry(dir, 320, 180, "-profile:v high -level 3.1", 300000, 0);
  avc_rig_t rig;
  std::deque<frame_t> frames;
  // With no picture in the queue, the track's timescale and base decode time can only come from
  // this end frame. The second `next_sample` call below checks that the end is lasting and that
  // reading past it is harmless.
  frames.emplace_back(7000, 1000);
  auto encoder = rig.encoder(std::move(frames), target);
  EXPECT_EQ(encoder->trak().mdia_.mdhd_.timescale_, 1000u);
  EXPECT_EQ(encoder->base_media_decode_time(), 7000u);
  EXPECT_FALSE(encoder->next_sample());
  EXPECT_FALSE(encoder->next_sample());
  EXPECT_TRUE(rig.log_.has(trov::log_level_info, "video_encoder_avc_mfx: encoded 0 samples"));
}

TEST(video_encoder_avc_mfx, the_target_sps_sets_what_the_runtime_is_asked_for)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  trov_test::temp_dir_t dir;
  struct row_t
  {
    char const* options;
    uint32_t width, height, max_bitrate;
    mfxU16 profile, level, frame_rate_n, frame_rate_d, max_kbps, surface_height;
  };
  // In the first row a maximum bitrate of 0 is expected to turn into 440, a tenth above the
  // average of 400; in the second, 900000 becomes 900. Surface heights are rounded up to a
  // multiple of 16, 180 to 192 and 1080 to 1088, while the crop height keeps the real size.
  row_t const rows[] = {
    { "-profile:v baseline -level 2.1", 320, 180, 0, MFX_PROFILE_AVC_CONSTRAINED_BASELINE,
      21, 25, 1, 440, 192 },
    { "-profile:v high -level 4.0 -r 30000/1001", 1920, 1080, 900000, 100, 40,
      30000, 1001, 900, 1088 },
  };
  for(row_t const& row : rows)
  {
    trov::video_sample_entry_t const target =
      target_entry(dir, row.width, row.height, row.options, 400000, row.max_bitrate);
    avc_rig_t rig;
    // Stays empty unless Query is called, so the assertion on it tells a missing call from wrong
    // parameters.
    std::optional<mfxVideoParam> asked;
    rig.fake_.script<&mfx_api_t::MFXVideoENCODE_Query>(
      [&](mfxSession, mfxVideoParam* in, mfxVideoParam*) -> std::optional<mfxStatus> {
        // The copy is shallow: the pointer to the extension buffers still refers to memory owned
        // by the caller. That is why only their number is compared afterwards, not their contents.
        asked = *in;
        return std::nullopt;
      });
    std::deque<frame_t> frames;
    frames.emplace_back(0, 90000);
    auto encoder = rig.encoder(std::move(frames), target);
    ASSERT_TRUE(asked) << row.options;
    EXPECT_EQ(asked->mfx.CodecProfile, row.profile) << row.options;
    EXPECT_EQ(asked->mfx.CodecLevel, row.level) << row.options;
    EXPECT_EQ(asked->mfx.FrameInfo.FrameRateExtN, row.frame_rate_n) << row.options;
    EXPECT_EQ(asked->mfx.FrameInfo.FrameRateExtD, row.frame_rate_d) << row.options;
    EXPECT_EQ(asked->mfx.TargetKbps, 400) << row.options;
    EXPECT_EQ(asked->mfx.MaxKbps, row.max_kbps) << row.options;
    EXPECT_EQ(asked->mfx.FrameInfo.Height, row.surface_height) << row.options;
    EXPECT_EQ(asked->mfx.FrameInfo.CropH, row.height) << row.options;
    // A reference distance of 1 means no B pictures, which is what lets every sample have a
    // composition offset of 0.
    EXPECT_EQ(asked->mfx.GopRefDist, 1) << row.options;
    EXPECT_EQ(asked->mfx.GopOptFlag, MFX_GOP_CLOSED) << row.options;
    EXPECT_EQ(asked->NumExtParam, 2) << row.options;
  }
}

TEST(video_encoder_avc_mfx, status_roads_through_the_scripted_runtime)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  trov_test::temp_dir_t dir;
  trov::video_sample_entry_t const target =
    target_entry(dir, 64, 48, "-profile:v high -level 3.1", 300000, 0);
  using install_t = std::function<void(mfx_fake_runtime_t&)>;
  // `at_construction`: whether the failure comes while constructing.
  struct row_t { char const* what; install_t install; bool at_construction; std::string failure; };
  // The first four rows fail during construction, the last three only once samples are read.
  // Warnings count as failures here as well: GetVideoParam and a submission each end the encode
  // with a status that the runtime itself labels a warning.
  row_t const rows[] = {
    { "Query refuses",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoENCODE_Query>(MFX_ERR_UNSUPPORTED); },
      true, "video_encoder_avc: Can't validate encoding parameters: undeveloped feature" },
    { "QueryIOSurf fails",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoENCODE_QueryIOSurf>(MFX_ERR_INVALID_VIDEO_PARAM); },
      true, "video_encoder_avc: Can't query I/O surfaces for encoding: invalid video parameters" },
    { "Init fails",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoENCODE_Init>(MFX_ERR_MEMORY_ALLOC); },
      true, "Can't initialize Media SDK video encoder: failed to allocate memory" },
    { "GetVideoParam warns",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoENCODE_GetVideoParam>(MFX_WRN_PARTIAL_ACCELERATION); },
      true, "video_encoder_avc: Can't get actual encoding parameters: "
      "partial hardware acceleration (warning)" },
    { "a submission warns",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoENCODE_EncodeFrameAsync>(MFX_WRN_DEVICE_BUSY); },
      false, "video_encoder_avc: failed to submit surface: hardware device is busy (warning)" },
    { "the runtime keeps asking for a larger buffer",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoENCODE_EncodeFrameAsync>(MFX_ERR_NOT_ENOUGH_BUFFER, 1000); },
      false, "video_encoder_avc: a picture needs more than 1048576 bytes" },
    { "synchronisation fails",
      [](mfx_fake_runtime_t& f) { f.answer<&mfx_api_t::MFXVideoCORE_SyncOperation>(MFX_ERR_DEVICE_FAILED, 100); },
      false, "video_encoder_avc: Can't synchronize operation: device operation failure" },
  };
  for(row_t const& row : rows)
  {
    // Each row gets its own rig, so an answer scripted for one row can't reach the next.
    avc_rig_t rig;
    row.install(rig.fake_);
    std::deque<frame_t> frames;
    frames.push_back(trov_test::flat_frame(64, 48, 0, 90000, 120, true));
    frames.emplace_back(3600, 90000);
    if(row.at_construction)
    {
      trov_test::expect_failure([&] { rig.encoder(std::move(frames), target); }, TROV_500,
                                row.failure);
      continue;
    }
    // Construction stands outside the failure check, so an error thrown too early fails the test
    // instead of passing as the expected one.
    auto encoder = rig.encoder(std::move(frames), target);
    trov_test::expect_failure([&] { all_samples(*encoder); }, TROV_500, row.failure);
  }
}

TEST(video_encoder_avc_mfx, a_too_small_buffer_grows_and_the_picture_comes_whole)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  trov_test::temp_dir_t dir;
  trov::video_sample_entry_t const target =
    target_entry(dir, 64, 48, "-profile:v high -level 3.1", 300000, 0);
  avc_rig_t rig;
  // The runtime reports a 1 kB buffer; a noisy IDR picture needs more.
  rig.fake_.script<&mfx_api_t::MFXVideoENCODE_GetVideoParam>(
    [&rig](mfxSession s, mfxVideoParam* p) -> std::optional<mfxStatus> {
      // The real call runs first and fills in every field; only the buffer size is then
      // overwritten, so the rest of the parameters stay true to the session.
      mfxStatus const status = rig.fake_.base().MFXVideoENCODE_GetVideoParam(s, p);
      p->mfx.BufferSizeInKB = 1;
      return status;
    });
  std::vector<uint8_t> noise(64 * 48 * 3 / 2);
  // The seed is fixed so that each run encodes the same noise. Unsigned arithmetic wraps by
  // definition, and the byte is taken from bit 16 upwards because the low bits of such a generator
  // repeat after short periods.
  uint32_t seed = 7;
  for(uint8_t& b : noise)
  {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  std::deque<frame_t> frames;
  frames.emplace_back(64, 48, 0, 90000, noise, true);
  frames.emplace_back(3600, 90000);
  auto encoder = rig.encoder(std::move(frames), target);
  std::vector<trov::full_sample_t> const samples = all_samples(*encoder);
  ASSERT_EQ(samples.size(), 1u);
  // A size above 1000 proves that the picture did not fit the first buffer, and the single sample
  // shows that it was not split. The log line gives the growth step: 1000 + 4096 = 5096 bytes.
  EXPECT_GT(buckets_size(samples[0].data()), 1000u);
  EXPECT_TRUE(rig.log_.has(trov::log_level_debug, "video_encoder_avc: increasing bitstream size to 5096"));
}

TEST(video_encoder_avc_mfx, construction_checks_the_target_entry)
{
  avc_rig_t rig;
  trov::video_sample_entry_t no_avcC(trov::fourcc::avc1);
  no_avcC.width_ = 64;
  no_avcC.height_ = 48;
  no_avcC.avg_bitrate_ = 1000;
  std::deque<frame_t> frames;
  frames.emplace_back(0, 90000);
  // `frames` is copied into each call rather than moved, so the same queue serves both checks.
  trov_test::expect_failure_containing([&] { rig.encoder(frames, no_avcC); }, TROV_500,
                                       "video_sample_entry.avcC_ != nullptr");
  // This entry has no avcC either, yet the failure must name the fourcc, which fixes the order:
  // the entry's type is checked before its avcC.
  trov::video_sample_entry_t jpeg(trov::make_fourcc("jpeg"));
  trov_test::expect_failure_containing([&] { rig.encoder(frames, jpeg); }, TROV_500,
                                       "video_sample_entry.fourcc_ == fourcc::avc1");
  // The entry passed here would fail on its own, so the expected message also shows that a null
  // input is reported before the absent avcC.
  trov_test::expect_failure_containing(
    [&] { trov::video::create_mfx_avc1_encoder(rig.session_, nullptr, no_avcC); },
    TROV_500, "input");
}

} // namespace
