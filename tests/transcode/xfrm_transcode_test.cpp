// The transcode transform: the filters a change of description needs
// (placement of the picture, the logo, the sample-rate converter), and the
// whole pipeline run in process on ffmpeg-made media, its JPEG pictures
// read back by ffprobe and compared with ffmpeg's own decode.

#include "transcode/xfrm_transcode.h"

#include "codec/aac_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "io/output_buckets.h"
#include "io/output_buckets_file.h"
#include "io/process_context_life.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/load/mp4_scanner.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "transcode/video_test_util.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using trov::frac32_t;
using trov::make_fourcc;

// ---------------------------------------------------------------------------
// Placement of the picture

struct placement_case_t
{
  // One placement: the source size and its pixel aspect, the output size and its pixel aspect,
  // then the rectangle expected for the picture inside the output.
  char const* name;
  uint32_t sw, sh;
  frac32_t spar;
  uint32_t ow, oh;
  frac32_t opar;
  uint32_t x, y, w, h;
};

// Lets GoogleTest show a failing case by its name instead of as a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, placement_case_t const& c)
{
  return os << c.name;
}

class placement : public testing::TestWithParam<placement_case_t>
{
};

// The returned width_ and height_ are those of the whole output, and the crop fields are the part
// of it that the picture covers; what lies outside that part is the bars.
TEST_P(placement, rectangle)
{
  placement_case_t const& c = GetParam();
  trov::resize_filter_config_t const r =
    trov::place_picture(c.sw, c.sh, c.spar, c.ow, c.oh, c.opar);
  EXPECT_EQ(r.width_, c.ow);
  EXPECT_EQ(r.height_, c.oh);
  EXPECT_EQ(r.crop_x_, c.x);
  EXPECT_EQ(r.crop_y_, c.y);
  EXPECT_EQ(r.crop_width_, c.w);
  EXPECT_EQ(r.crop_height_, c.h);
  // Whatever the sizes: even, inside the output, never empty.
  EXPECT_EQ(r.crop_x_ % 2, 0u);
  EXPECT_EQ(r.crop_y_ % 2, 0u);
  EXPECT_EQ(r.crop_width_ % 2, 0u);
  EXPECT_EQ(r.crop_height_ % 2, 0u);
  EXPECT_GE(r.crop_width_, 2u);
  EXPECT_GE(r.crop_height_, 2u);
  // Widened to 64 bits so that a wrong, huge offset cannot wrap round in the sum and pass as
  // inside the output.
  EXPECT_LE(uint64_t(r.crop_x_) + r.crop_width_, c.ow);
  EXPECT_LE(uint64_t(r.crop_y_) + r.crop_height_, c.oh);
}

INSTANTIATE_TEST_SUITE_P(
  cases, placement,
  testing::Values(
    placement_case_t{"letterbox", 1920, 1080, {1, 1}, 640, 480, {1, 1}, 0, 60, 640, 360},
    placement_case_t{"anamorphic_fills", 1440, 1080, {4, 3}, 1280, 720, {1, 1},
                     0, 0, 1280, 720},
    placement_case_t{"pillarbox", 640, 480, {1, 1}, 1280, 720, {1, 1}, 160, 0, 960, 720},
    placement_case_t{"same_aspect_smaller", 1280, 720, {1, 1}, 640, 360, {1, 1},
                     0, 0, 640, 360},
    placement_case_t{"target_pixel_aspect_fills", 1280, 720, {1, 1}, 720, 576, {64, 45},
                     0, 0, 720, 576},
    placement_case_t{"target_pixel_aspect_letterbox", 1280, 720, {1, 1}, 720, 576,
                     {16, 15}, 0, 72, 720, 432},
    // Odd outputs: the placed size is the largest even value that fits and
    // the picture stays centred on even offsets.
    placement_case_t{"odd_filled", 640, 360, {1, 1}, 641, 361, {1, 1}, 0, 0, 640, 360},
    placement_case_t{"odd_letterbox", 1920, 1080, {1, 1}, 641, 481, {1, 1},
                     0, 60, 640, 360},
    // 481 x 9 / 16 = 270.6: nearest even 270, 211 left over.
    placement_case_t{"odd_letterbox_height", 1920, 1080, {1, 1}, 481, 481, {1, 1},
                     0, 104, 480, 270},
    placement_case_t{"odd_pillarbox", 640, 480, {1, 1}, 1281, 721, {1, 1},
                     158, 0, 962, 720},
    // The full height of an odd output is held back to the even value below.
    placement_case_t{"odd_full_height", 16, 16, {1, 1}, 8, 7, {1, 1}, 0, 0, 8, 6},
    // A picture so thin that it rounds to nothing keeps one chroma pair.
    placement_case_t{"sliver", 8192, 2, {1, 1}, 64, 64, {1, 1}, 0, 30, 64, 2},
    // Pixel aspect terms that overflow 32-bit products.
    placement_case_t{"huge_pixel_aspect", 1920, 1080, {4000000000u, 3999999999u}, 640,
                     480, {1, 1}, 0, 60, 640, 360}));

// A zero in the source size and a zero in its pixel aspect both end in the same 415 error, since
// either leaves the picture without a shape. An output one sample wide has no room for a chroma
// pair and is a 400 error instead.
TEST(placement, zero_sizes_are_refused)
{
  trov_test::expect_failure_containing(
    [] { trov::place_picture(0, 1080, {1, 1}, 640, 480, {1, 1}); }, TROV_415,
    "pixel aspect ratio is 0");
  trov_test::expect_failure_containing(
    [] { trov::place_picture(1920, 1080, {0, 1}, 640, 480, {1, 1}); }, TROV_415,
    "pixel aspect ratio is 0");
  trov_test::expect_failure_containing(
    [] { trov::place_picture(1920, 1080, {1, 1}, 1, 480, {1, 1}); }, TROV_400,
    "target size 1x480 is too small");
}

// ---------------------------------------------------------------------------
// Filter configurations

// A quiet context with the request's query parsed.
struct context_holder_t : trov_test::context_holder_t
{
  explicit context_holder_t(std::string const& query = "")
  {
    context.log_level_ = 0;
    // An empty query is not parsed at all, so the options stay as the base class left them.
    if(!query.empty())
    {
      EXPECT_TRUE(context.options_->parse(query.data(), query.size()));
    }
  }
};

// Builds the least a source track needs here: an id, the video handler and one avc1 sample entry
// with the size and pixel aspect.
trov::trak_t video_trak(uint16_t width, uint16_t height, frac32_t par = {1, 1})
{
  trov::trak_t trak(0, trov::fourcc::vide);
  trak.tkhd_.track_id_ = 1;
  auto entry = std::make_shared<trov::video_sample_entry_t>(trov::fourcc::avc1);
  entry->width_ = width;
  entry->height_ = height;
  entry->pixel_aspect_ratio_ = par;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return trak;
}

trov::video_sample_entry_t jpeg_entry(uint16_t width, uint16_t height)
{
  trov::video_sample_entry_t entry(make_fourcc("jpeg"));
  entry.width_ = width;
  entry.height_ = height;
  return entry;
}

trov::fragment_samples_t one_sample()
{
  trov::fragment_samples_t::samples_t samples(1);
  // Sample descriptions are counted from 1, so this names the only entry that video_trak adds.
  samples[0].sample_description_index_ = 1;
  samples[0].duration_ = 1;
  return trov::fragment_samples_t(0, std::move(samples), trov::buckets_create(),
                                  trov::buckets_create());
}

TEST(filter_configs, same_description_needs_nothing)
{
  context_holder_t holder;
  EXPECT_TRUE(trov::make_filter_configs(holder.context, one_sample(), video_trak(640, 360),
                                        jpeg_entry(640, 360))
                .empty());
}

TEST(filter_configs, logo_on_request_with_the_builtin_location)
{
  // The option carries a location on purpose, to show that it only switches the logo on.
  context_holder_t holder("transcode_logo=https://example.com/evil.png");
  trov::filter_configs_t const configs = trov::make_filter_configs(
    holder.context, one_sample(), video_trak(1920, 1080), jpeg_entry(1920, 1080));
  ASSERT_EQ(configs.size(), 1u);
  auto const* logo = configs[0].get_if<trov::grayscale_logo_filter_config_t>();
  ASSERT_NE(logo, nullptr);
  // Never the request's value: the location is the server's own.
  EXPECT_EQ(logo->url_.to_string(), std::string(trov::builtin_logo_url));
  EXPECT_EQ(logo->url_.to_string().rfind("file:", 0), 0u);
  EXPECT_EQ(logo->x_, 38u); // (1920 x 2 + 50) / 100
  // Also taken from the width: 2 percent of the height 1080 would give 22.
  EXPECT_EQ(logo->y_, 38u);
  EXPECT_EQ(logo->luma_key_min_, 0u);
  EXPECT_EQ(logo->luma_key_max_, 16u);
}

// The logo comes before the resize in the list, so the order is part of what is checked here. The
// resize has the same numbers as the letterbox placement case.
TEST(filter_configs, logo_then_resize)
{
  context_holder_t holder("transcode_logo");
  trov::filter_configs_t const configs = trov::make_filter_configs(
    holder.context, one_sample(), video_trak(1920, 1080), jpeg_entry(640, 480));
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_NE(configs[0].get_if<trov::grayscale_logo_filter_config_t>(), nullptr);
  auto const* resize = configs[1].get_if<trov::resize_filter_config_t>();
  ASSERT_NE(resize, nullptr);
  EXPECT_EQ(*resize, (trov::resize_filter_config_t{640, 480, 0, 60, 640, 360}));
}

// The sizes are equal and only the pixel aspect differs, so a comparison of width and height alone
// would miss the change. The shown shape is 1920 x 1080; at 1440 wide it is 810 high, and half of
// the 270 rows left over, 135, goes down to the even 134.
TEST(filter_configs, pixel_aspect_change_alone_resizes)
{
  context_holder_t holder;
  trov::filter_configs_t const configs = trov::make_filter_configs(
    holder.context, one_sample(), video_trak(1440, 1080, {4, 3}), jpeg_entry(1440, 1080));
  ASSERT_EQ(configs.size(), 1u);
  auto const* resize = configs[0].get_if<trov::resize_filter_config_t>();
  ASSERT_NE(resize, nullptr);
  // 16:9 shown in a 4:3 frame of square pixels: letterbox.
  EXPECT_EQ(*resize, (trov::resize_filter_config_t{1440, 1080, 0, 134, 1440, 810}));
}

// The video configuration needs at least one sample, unlike the audio one, which audio_rate_change
// gives an empty fragment.
TEST(filter_configs, empty_video_fragment_is_a_check)
{
  context_holder_t holder;
  trov_test::expect_failure_containing(
    [&] {
      trov::make_filter_configs_video(holder.context, trov::fragment_samples_t(0),
                                      video_trak(640, 360), jpeg_entry(320, 180));
    },
    TROV_500, "!src_samples.empty()");
}

trov::audio_sample_entry_t aac_entry(uint32_t rate, uint32_t channels)
{
  trov::audio_sample_entry_t entry(trov::fourcc::mp4a);
  entry.channel_count_ = static_cast<uint16_t>(channels);
  entry.samplerate_ = rate;
  // The codec configuration is written from the same rate and channel count as the fields above,
  // so the two agree. The ADTS headers of aac_to_another_rate are later made from it.
  entry.codec_config_ =
    trov::write_audio_specific_config(trov::audio_specific_config_t(2, rate, channels));
  return entry;
}

trov::trak_t audio_trak(uint32_t rate)
{
  trov::trak_t trak(0, trov::fourcc::soun);
  trak.tkhd_.track_id_ = 1;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<trov::audio_sample_entry_t>(aac_entry(rate, 2)));
  return trak;
}

// The logo option is set here to show that it adds nothing to an audio track: the rate converter
// is the only filter. With equal rates the list is empty.
TEST(filter_configs, audio_rate_change)
{
  context_holder_t holder("transcode_logo");
  trov::filter_configs_t const configs = trov::make_filter_configs(
    holder.context, trov::fragment_samples_t(0), audio_trak(48000), aac_entry(44100, 2));
  ASSERT_EQ(configs.size(), 1u);
  auto const* rate = configs[0].get_if<trov::samplerate_filter_config_t>();
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rate->output_samplerate_, 44100u);
  EXPECT_EQ(rate->input_samplerate_, 48000u);
  EXPECT_TRUE(trov::make_filter_configs_audio(audio_trak(48000), aac_entry(48000, 2)).empty());
}

TEST(transcode_config, decoder_track_span_and_encoder)
{
  context_holder_t holder;
  trov::trak_t trak = video_trak(640, 360);
  // Differs from the id 1 that video_trak sets, so the check below shows that the id is taken from
  // the track and is not a constant.
  trak.tkhd_.track_id_ = 7;
  trov::pipeline_config_t const config = trov::make_transcode_config(
    holder.context, trak, one_sample(), {10, 11}, jpeg_entry(320, 180));
  EXPECT_EQ(config.decoder_config_.track_id_, 7u);
  EXPECT_EQ(config.decoder_config_.timespan_, (trov::timespan_t{10, 11}));
  // Going from 640 x 360 to 320 x 180 keeps the shape, yet still needs the resize filter.
  EXPECT_EQ(config.filter_configs_.size(), 1u);
  EXPECT_EQ(config.encoder_config_, trov::make_encoder_config(jpeg_entry(320, 180), 100));
}

// ---------------------------------------------------------------------------
// End to end, in process

using trov_test::psnr;

// A 2-second x264 file of 640x360 (B-frames, a GOP a second) and an AAC
// file at 48 kHz, made once per process.
struct media_t
{
  media_t() : dir("quillon-xfrm")
  {
    // Without both programs no media is made and ready stays false, which REQUIRE_MEDIA turns into
    // a skip.
    if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
      return;
    trov_test::run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "testsrc2=size=640x360:rate=25 -t 2 -pix_fmt yuv420p -c:v libx264 -bf 2 -g 25 " +
      video());
    trov_test::run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:a aac -b:a 128k " + audio());
    ready = true;
  }

  static media_t const& get()
  {
    // Built on the first call and kept until the process ends, so the tests share the two files.
    // They also write their results into the same directory, so each result needs a file name of
    // its own.
    static media_t const media;
    return media;
  }

  std::string video() const { return dir.file("video.mp4"); }
  std::string audio() const { return dir.file("audio.mp4"); }

  trov_test::temp_dir_t dir;
  bool ready = false;
};

// Belongs at the start of a test body, before any helper opens the media files. The do-while makes
// it one statement that takes a semicolon and is not caught by a following else.
#define REQUIRE_MEDIA()                                                        \
  do                                                                           \
  {                                                                            \
    if(!media_t::get().ready)                                                  \
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");         \
  } while(0)

trov::sample_table_t load_first_track(mp4_process_context_t& context, std::string const& path)
{
  // Reads track 1 over the full range of offsets and times, so the table holds the whole track.
  // Both media files are made with a single track.
  trov::url_t const url = trov::create_url_from_path(path);
  trov::mp4_scanner_t scanner(context,
                              trov::buckets_file_create(&context, url, 0, UINT64_MAX));
  return trov::load_track_samples(context, scanner, 1, url, {0, UINT64_MAX});
}

// The first group of pictures of the file, and the presentation time of
// its picture `index` in presentation order.
struct gop_t
{
  trov::trak_t trak;
  trov::fragment_samples_t samples;
  uint64_t pts;
};

gop_t first_gop(mp4_process_context_t& context, std::size_t index)
{
  trov::sample_table_t table = load_first_track(context, media_t::get().video());
  // Takes the samples from the start of the file up to the next sync sample, which leaves a group
  // that can be decoded on its own.
  trov::fragment_samples_t gop =
    table.fragment_samples_.extract(table.fragment_samples_.next_sync_sample());
  // Samples are stored in decoding order, which B-frames make different from the order of display.
  // Sorting the sums of decoding time and composition offset makes `index` count pictures as they
  // are shown, the way ffmpeg's select filter counts them in reference_luma.
  std::vector<uint64_t> ptss;
  for(trov::sample_t const& s : gop)
    ptss.push_back(s.dts_ + s.cto_);
  std::sort(ptss.begin(), ptss.end());
  // This check does not end the function; at() then throws on a bad index instead of reading past
  // the end.
  EXPECT_LT(index, ptss.size());
  return {table.trak_, std::move(gop), ptss.at(index)};
}

// The table is not const because flattening works on its buckets. The bytes are copied out, so the
// result stays valid after the table is gone.
std::vector<uint8_t> bytes_of(trov::sample_table_t& table)
{
  buckets_t* data = table.fragment_samples_.data_.get();
  uint64_t const size = buckets_size(data);
  uint8_t const* bytes = trov::buckets_flatten(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

std::string probe(std::string const& jpg)
{
  return trov_test::run_command("ffprobe -v error -show_entries stream=codec_name,width,height "
                                "-of csv=p=0 " + jpg);
}

// The luma plane of a picture file as ffmpeg decodes it, in the full range
// of JPEG pictures (yuvj420p): the limited-range source is stretched on the
// way, as ffmpeg does when it writes a JPEG itself, and a picture encoded
// without that stretch misses its reference by far.
std::vector<uint8_t> luma_of(std::string const& path, uint32_t width, uint32_t height,
                             std::string const& options = "")
{
  // The name follows from the input alone, so every call for the same file overwrites the last
  // output; it is read back before the next call can do so.
  std::string const raw = path + ".yuv";
  // The options stand after the input, which makes ffmpeg apply them to the output.
  trov_test::run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + path +
                         " " + options + " -f rawvideo -pix_fmt yuvj420p " + raw);
  std::vector<uint8_t> planes = trov_test::read_bytes(raw);
  std::size_t const luma = std::size_t(width) * height;
  EXPECT_EQ(planes.size(), luma * 3 / 2);
  // Drops the chroma planes, which follow the luma in planar 4:2:0. If ffmpeg wrote too little,
  // the plane is filled up with zeros and still has the size that callers index by.
  planes.resize(luma);
  return planes;
}

// The luma of the file's picture `index`, decoded by ffmpeg, through an
// optional filter.
std::vector<uint8_t> reference_luma(std::size_t index, uint32_t width, uint32_t height,
                                    std::string const& scale = "")
{
  // ffmpeg separates filters with commas, so the one inside eq() is escaped. A further filter has
  // to bring its own leading comma, as in \",scale=320:180\".
  std::string const filter = "select=eq(n\\," + std::to_string(index) + ")" + scale;
  // The single quotes keep the shell away from the parentheses and the backslash. One output frame
  // is enough, as select lets a single picture through.
  return luma_of(media_t::get().video(), width, height,
                 "-vf '" + filter + "' -frames:v 1");
}

// Copies a rectangle out of a plane row by row. Nothing is checked, so the rectangle must lie
// within the plane: at (13, 13) with a stride of 640 the first byte is 13 * 640 + 13 = 8333.
std::vector<uint8_t> window(std::vector<uint8_t> const& plane, uint32_t stride, uint32_t x,
                            uint32_t y, uint32_t w, uint32_t h)
{
  std::vector<uint8_t> out;
  for(uint32_t row = y; row != y + h; ++row)
    out.insert(out.end(), plane.begin() + row * stride + x,
               plane.begin() + row * stride + x + w);
  return out;
}

struct jpeg_run_t
{
  std::string path;
  std::size_t count;
};

// Makes one JPEG from the first group of pictures and leaves it in the shared directory. The whole
// group goes in, because the wanted picture may depend on others in it, and the time span picks
// out the one to keep.
jpeg_run_t thumbnail(std::string const& query, std::size_t index, uint16_t width,
                     uint16_t height, std::string const& name)
{
  context_holder_t holder(query);
  gop_t gop = first_gop(holder.context, index);
  uint32_t const timescale = gop.trak.mdia_.mdhd_.timescale_;
  // The span is a single tick long and starts at the picture's own time, so no picture with
  // another time falls into it.
  trov::sample_table_t result =
    trov::xfrm_transcode(holder.context, std::move(gop.samples), gop.trak,
                         {gop.pts, gop.pts + 1}, jpeg_entry(width, height), timescale);
  EXPECT_EQ(result.trak_.mdia_.mdhd_.timescale_, timescale);
  // Sample entries are counted from 1, so this is the first one of the result.
  EXPECT_EQ(result.trak_.mdia_.minf_.stbl_.stsd_[1].fourcc_, make_fourcc("jpeg"));
  std::size_t const count = result.fragment_samples_.size();
  std::string const path = media_t::get().dir.file(name);
  trov_test::write_bytes(path, bytes_of(result));
  return {path, count};
}

TEST(xfrm_transcode_e2e, one_picture_of_a_gop_to_jpeg)
{
  REQUIRE_MEDIA();
  jpeg_run_t const run = thumbnail("", 10, 640, 360, "same.jpg");
  EXPECT_EQ(run.count, 1u);
  EXPECT_EQ(probe(run.path), "mjpeg,640,360\n");
  std::vector<uint8_t> const got = luma_of(run.path, 640, 360);
  std::vector<uint8_t> const want = reference_luma(10, 640, 360);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_GT(psnr(got.data(), want.data(), got.size()), 40.0);
  // Another picture of the GOP is another picture.
  std::vector<uint8_t> const other = reference_luma(20, 640, 360);
  // Picture 20 of the same moving pattern has to be clearly different. This shows that the 40 dB
  // above really tells pictures apart and that the time span chose the right one.
  EXPECT_LT(psnr(got.data(), other.data(), got.size()), 30.0);
}

TEST(xfrm_transcode_e2e, smaller_target_is_letterboxed)
{
  REQUIRE_MEDIA();
  // 16:9 into 320x240: the picture 320x180 at row 30.
  jpeg_run_t const run = thumbnail("", 5, 320, 240, "letterbox.jpg");
  EXPECT_EQ(run.count, 1u);
  EXPECT_EQ(probe(run.path), "mjpeg,320,240\n");
  std::vector<uint8_t> const got = luma_of(run.path, 320, 240);
  // Rows 2 to 25 of the upper bar, which ends at row 29; the margin keeps clear of the blur that
  // JPEG blocks leave at the edge of the picture.
  std::vector<uint8_t> const bar = window(got, 320, 0, 2, 320, 24);
  // Black is 0 in full range, and the limit of 40 leaves room for coding noise.
  EXPECT_LT(*std::max_element(bar.begin(), bar.end()), 40);
  std::vector<uint8_t> const picture = window(got, 320, 0, 32, 320, 176);
  std::vector<uint8_t> const scaled = reference_luma(5, 320, 180, ",scale=320:180");
  // Row 32 of the output is row 2 of the picture placed at row 30, so both windows cover the same
  // 176 rows and leave out two at the top and two at the bottom.
  std::vector<uint8_t> const want = window(scaled, 320, 0, 2, 320, 176);
  // Lower than the 40 asked of the unscaled picture, which leaves room for a scaler that rounds
  // differently from ffmpeg's.
  EXPECT_GT(psnr(picture.data(), want.data(), picture.size()), 25.0);
}

// Makes the same picture twice with only the option changed, so a difference between the two comes
// from the logo. The offset follows the same rule as at full size: (640 x 2 + 50) / 100 = 13.
TEST(xfrm_transcode_e2e, logo_on_request_marks_its_area_only)
{
  REQUIRE_MEDIA();
  jpeg_run_t const clean = thumbnail("", 10, 640, 360, "clean.jpg");
  jpeg_run_t const marked = thumbnail("transcode_logo=1", 10, 640, 360, "logo.jpg");
  std::vector<uint8_t> const a = luma_of(clean.path, 640, 360);
  std::vector<uint8_t> const b = luma_of(marked.path, 640, 360);
  // The logo, 154x46 for a picture 640 wide, at (13, 13).
  std::vector<uint8_t> const logo_a = window(a, 640, 13, 13, 154, 46);
  std::vector<uint8_t> const logo_b = window(b, 640, 13, 13, 154, 46);
  EXPECT_LT(psnr(logo_a.data(), logo_b.data(), logo_a.size()), 25.0);
  // The logo ends above row 59, so everything from row 80 down is well clear of it and has to stay
  // nearly the same in both pictures.
  std::vector<uint8_t> const rest_a = window(a, 640, 0, 80, 640, 280);
  std::vector<uint8_t> const rest_b = window(b, 640, 0, 80, 640, 280);
  EXPECT_GT(psnr(rest_a.data(), rest_b.data(), rest_a.size()), 45.0);
}

// An empty fragment is reported here as not found, not as the failed check that
// make_filter_configs_video raises. No media file is read, so the test runs without ffmpeg.
TEST(xfrm_transcode_e2e, no_samples_is_a_missing_fragment)
{
  context_holder_t holder;
  trov_test::expect_failure_containing(
    [&] {
      trov::xfrm_transcode(holder.context, trov::fragment_samples_t(0),
                           video_trak(640, 360), {0, 1}, jpeg_entry(640, 360), 25);
    },
    TROV_FRAGMENT_NOT_FOUND, "no samples");
}

// AAC at 48 kHz to an AAC target at 44.1 kHz: the samplerate filter joins
// the chain, and the encoded frames, wrapped in ADTS, are read by ffmpeg as
// two seconds of 44.1 kHz stereo.
TEST(xfrm_transcode_e2e, aac_to_another_rate)
{
  REQUIRE_MEDIA();
  context_holder_t holder;
  trov::sample_table_t source = load_first_track(holder.context, media_t::get().audio());
  trov::audio_sample_entry_t const target = aac_entry(44100, 2);
  // Makes sure that this source really needs the converter; with equal rates the run below would
  // not exercise it.
  ASSERT_EQ(trov::make_filter_configs_audio(source.trak_, target).size(), 1u);
  trov::sample_table_t result =
    trov::xfrm_transcode(holder.context, std::move(source.fragment_samples_), source.trak_,
                         trov::default_decoder_timespan(), target, 44100);
  ASSERT_FALSE(result.fragment_samples_.empty());
  EXPECT_EQ(result.trak_.mdia_.mdhd_.timescale_, 44100u);
  uint64_t duration = 0;
  for(trov::sample_t const& s : result.fragment_samples_)
    duration += s.duration_;
  // An AAC frame here holds 1024 samples, so the total may be two frames short or four over the
  // 88200 of two seconds. This covers the encoder's delay and a padded last frame.
  EXPECT_GE(duration, 2u * 44100 - 2048);
  EXPECT_LE(duration, 2u * 44100 + 4096);

  std::vector<uint8_t> const frames = bytes_of(result);
  trov::audio_specific_config_t const asc = trov::get_audio_specific_config(target);
  std::vector<uint8_t> adts;
  // The samples lie one after the other in the flattened data, so the running sum of their sizes
  // is the offset of the next one.
  std::size_t at = 0;
  for(trov::sample_t const& s : result.fragment_samples_)
  {
    uint8_t header[trov::adts_header_size];
    // Raw AAC frames carry neither their length nor their rate and channels. A header before each
    // one supplies these, so that ffprobe and ffmpeg can read the stream without a container.
    trov::write_adts_header(header, asc, s.size_);
    adts.insert(adts.end(), header, header + sizeof header);
    adts.insert(adts.end(), frames.begin() + at, frames.begin() + at + s.size_);
    at += s.size_;
  }
  std::string const path = media_t::get().dir.file("out.aac");
  trov_test::write_bytes(path, adts);
  EXPECT_EQ(trov_test::run_command("ffprobe -v error -show_entries "
                                   "stream=codec_name,sample_rate,channels -of csv=p=0 " +
                                   path),
            "aac,44100,2\n");
  std::string const pcm = path + ".raw";
  trov_test::run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + path +
                         " -f s16le " + pcm);
  // One moment of 16-bit stereo takes 2 x 2 = 4 bytes. Counting the decoded audio checks the
  // frames themselves, where the sum above relied on the durations stated for them.
  std::size_t const decoded_frames = trov_test::read_bytes(pcm).size() / 4;
  EXPECT_GE(decoded_frames, 2u * 44100 - 2048);
  EXPECT_LE(decoded_frames, 2u * 44100 + 4096);
}

// Asks for a timescale other than the track's own. The span is still given in the source's
// timescale, and only the result is converted: at 12800 ticks a second, for example, a time of
// 1536 becomes 1536 x 90000 / 12800 = 10800.
TEST(xfrm_transcode_e2e, result_in_the_target_timescale)
{
  REQUIRE_MEDIA();
  context_holder_t holder;
  gop_t gop = first_gop(holder.context, 3);
  uint32_t const timescale = gop.trak.mdia_.mdhd_.timescale_;
  // If the source already used 90000, the times would match without any conversion and the test
  // would show nothing.
  ASSERT_NE(timescale, 90000u);
  trov::sample_table_t result =
    trov::xfrm_transcode(holder.context, std::move(gop.samples), gop.trak,
                         {gop.pts, gop.pts + 1}, jpeg_entry(640, 360), 90000);
  EXPECT_EQ(result.trak_.mdia_.mdhd_.timescale_, 90000u);
  // Has to stop the test on failure, since the next line dereferences the first sample.
  ASSERT_EQ(result.fragment_samples_.size(), 1u);
  trov::sample_t const& picture = *result.fragment_samples_.begin();
  // The picture keeps its time: pts in the new timescale, floor.
  EXPECT_EQ(picture.dts_ + picture.cto_, gop.pts * 90000 / timescale);
}

} // namespace
