// The transcode driver: which path a transcoder URL takes, what the
// in-process chain refuses before anything is decoded (codecs, track,
// spans, parametric-stereo targets, filters the track kind cannot take),
// the order in which filters join the chain, and the size of the default
// logo.

#include "transcode/transcode_process.h"

#include "codec/aac_util.h"
#include "core/mp4_exception.h"
#include "io/process_context_life.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "support/test_util.h"
#include "transcode/audio_test_source.h"
#include "transcode/transcode_filters.h"
#include "transcode/video_factory.h"
#include "transcode/video_test_util.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using trov::frac32_t;
using trov::make_fourcc;

// A context that keeps its warnings.
struct context_holder_t : trov_test::context_holder_t
{
  context_holder_t() { keep_log_lines(trov::log_level_warning); }

  std::vector<std::string> warnings() const { return texts(trov::log_level_warning); }
};

std::shared_ptr<trov::sample_entry_t> video_entry(uint32_t code, uint16_t width = 640,
                                                  uint16_t height = 360)
{
  auto entry = std::make_shared<trov::video_sample_entry_t>(code);
  entry->width_ = width;
  entry->height_ = height;
  return entry;
}

std::shared_ptr<trov::sample_entry_t> aac_entry(uint32_t object_type, uint32_t rate,
                                                uint32_t channels)
{
  auto entry = std::make_shared<trov::audio_sample_entry_t>(trov::fourcc::mp4a);
  entry->channel_count_ = static_cast<uint16_t>(channels);
  entry->samplerate_ = rate;
  entry->codec_config_ = trov::write_audio_specific_config(
    trov::audio_specific_config_t(object_type, rate, channels));
  return entry;
}

std::shared_ptr<trov::sample_entry_t> audio_entry(uint32_t code)
{
  return std::make_shared<trov::audio_sample_entry_t>(code);
}

// A source of no sample over a track whose only entry is `entry`: enough
// for every refusal that comes before decoding.
trov::unique_sample_source_ptr entry_only_source(std::shared_ptr<trov::sample_entry_t> entry,
                                                 uint32_t track_id = 1)
{
  uint32_t const handler =
    dynamic_cast<trov::audio_sample_entry_t const*>(entry.get()) != nullptr
      ? trov::fourcc::soun
      : trov::fourcc::vide;
  trov::trak_t trak(0, handler);
  trak.tkhd_.track_id_ = track_id;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(std::move(entry));
  return trov::create_fragment_samples_source(std::move(trak), trov::fragment_samples_t(0));
}

trov::pipeline_config_t pipeline(trov::sample_entry_t const& target,
                                 trov::timespan_t timespan = trov::default_decoder_timespan(),
                                 trov::filter_configs_t filters = {}, uint32_t track_id = 1)
{
  return trov::make_pipeline_config(trov::decoder_config_t(track_id, timespan),
                                    std::move(filters), trov::make_encoder_config(target, 90));
}

std::string const track_check =
  "pipeline_config.decoder_config_.track_id_ == input->trak().tkhd_.track_id_";

// ---------------------------------------------------------------------------
// The path a transcoder URL takes

struct path_case_t
{
  char const* name;
  char const* url;
  bool local;
};

std::ostream& operator<<(std::ostream& os, path_case_t const& c) { return os << c.name; }

class transcode_path : public testing::TestWithParam<path_case_t>
{
};

// A decoder configuration for another track: the local path refuses it at
// once, the remote path posts it unchanged (and fails otherwise: no
// transcoder listens there).
TEST_P(transcode_path, local_or_remote)
{
  context_holder_t holder;
  holder.context.transcode_proxy_pass_ = GetParam().url;
  auto const jpeg = video_entry(make_fourcc("jpeg"));
  trov::exception const e = trov_test::thrown_by([&] {
    trov::transcode(holder.context, entry_only_source(video_entry(trov::fourcc::avc1), 1),
                    pipeline(*jpeg, trov::default_decoder_timespan(), {}, 2));
  });
  bool const refused_locally = std::string(e.what()).find(track_check) != std::string::npos;
  EXPECT_EQ(refused_locally, GetParam().local) << e.what();
}

INSTANTIATE_TEST_SUITE_P(
  urls, transcode_path,
  testing::Values(path_case_t{"unset", nullptr, true},
                  path_case_t{"localhost_slash", "http://localhost/", true},
                  path_case_t{"localhost_no_slash", "http://localhost", false},
                  path_case_t{"localhost_path", "http://localhost/x", false}));

// ---------------------------------------------------------------------------
// Refusals of the in-process chain

struct refusal_case_t
{
  char const* name;
  std::function<std::shared_ptr<trov::sample_entry_t>()> input;
  std::function<std::shared_ptr<trov::sample_entry_t>()> target;
  trov::timespan_t timespan;
  trov_result code;
  std::string text;
  bool exact;
};

std::ostream& operator<<(std::ostream& os, refusal_case_t const& c) { return os << c.name; }

class transcode_refusal : public testing::TestWithParam<refusal_case_t>
{
};

TEST_P(transcode_refusal, before_decoding)
{
  refusal_case_t const& c = GetParam();
  context_holder_t holder;
  auto const target = c.target();
  auto const run = [&] {
    trov::transcode_local(holder.context, entry_only_source(c.input()),
                          pipeline(*target, c.timespan));
  };
  if(c.exact)
    trov_test::expect_failure(run, c.code, c.text);
  else
    trov_test::expect_failure_containing(run, c.code, c.text);
}

auto const avc1 = [] { return video_entry(trov::fourcc::avc1); };
auto const jpeg = [] { return video_entry(make_fourcc("jpeg")); };
auto const aac = [] { return aac_entry(2, 48000, 2); };
trov::timespan_t const whole = trov::default_decoder_timespan();

INSTANTIATE_TEST_SUITE_P(
  cases, transcode_refusal,
  testing::Values(
    refusal_case_t{"video_input_codec", [] { return video_entry(make_fourcc("mp4v")); },
                   jpeg, whole, TROV_NOT_IMPLEMENTED, "Not implemented", true},
    refusal_case_t{"audio_input_codec", [] { return audio_entry(make_fourcc("ac-3")); },
                   aac, whole, TROV_NOT_IMPLEMENTED, "Not implemented", true},
    refusal_case_t{"video_target_codec", avc1,
                   [] { return video_entry(make_fourcc("mp4v")); }, whole,
                   TROV_NOT_IMPLEMENTED, "Not implemented", true},
    refusal_case_t{"audio_target_codec", aac, [] { return audio_entry(make_fourcc("sowt")); },
                   whole, TROV_NOT_IMPLEMENTED, "Not implemented", true},
    // Accepted by the driver, refused by the decoder factory by name.
    refusal_case_t{"hev1_input", [] { return video_entry(trov::fourcc::hev1); }, jpeg, whole,
                   TROV_NOT_IMPLEMENTED, "input_codec=\"hev1\" not implemented", true},
    refusal_case_t{"audio_span", aac, aac, {0, 1000}, TROV_400,
                   "timespan == default_decoder_timespan()", false},
    refusal_case_t{"audio_span_open_end", aac, aac, {1, UINT64_MAX}, TROV_400,
                   "timespan == default_decoder_timespan()", false},
    refusal_case_t{"parametric_stereo_target_of_two_channels", aac,
                   [] { return aac_entry(29, 24000, 2); }, whole, TROV_400,
                   "channel_count == 1", false}));

TEST(transcode_local, refuses_a_missing_input)
{
  context_holder_t holder;
  auto const target = jpeg();
  trov_test::expect_failure_containing(
    [&] { trov::transcode_local(holder.context, nullptr, pipeline(*target)); }, TROV_500,
    "input != nullptr");
}

TEST(transcode_local, refuses_another_track)
{
  context_holder_t holder;
  auto const target = jpeg();
  trov_test::expect_failure_containing(
    [&] {
      trov::transcode_local(holder.context, entry_only_source(avc1(), 3),
                            pipeline(*target, whole, {}, 4));
    },
    TROV_500, track_check);
}

// A mono parametric-stereo target passes the driver's checks: what stops it
// is the encoder, which makes AAC LC only.
TEST(transcode_local, mono_parametric_stereo_target_passes_the_channel_check)
{
  context_holder_t holder;
  auto const target = aac_entry(29, 24000, 1);
  trov::exception const e = trov_test::thrown_by([&] {
    trov::transcode_local(holder.context, entry_only_source(aac()), pipeline(*target));
  });
  EXPECT_EQ(std::string(e.what()).find("channel_count == 1"), std::string::npos) << e.what();
}

// ---------------------------------------------------------------------------
// Filters the track kind cannot take

struct filter_refusal_t
{
  char const* name;
  trov::filter_config_t config;
  char const* audio_text; // null: audio takes it
  char const* video_text; // null: video takes it
};

std::ostream& operator<<(std::ostream& os, filter_refusal_t const& c) { return os << c.name; }

std::vector<filter_refusal_t> filter_table()
{
  using trov::filter_config_t;
  return {
    {"pts", filter_config_t(trov::pts_filter_config_t{{0}}),
     "Can't create pts filter for audio track", nullptr},
    {"tile", filter_config_t(trov::tile_filter_config_t{1, 1}),
     "Can't create tile filter for audio track", nullptr},
    {"resize", filter_config_t(trov::resize_filter_config_t{8, 8, 0, 0, 0, 0}),
     "Can't create resize filter for audio track", nullptr},
    {"grayscale_logo", filter_config_t(trov::grayscale_logo_filter_config_t{}),
     "Can't create grayscale_logo filter for audio track", nullptr},
    {"color_logo", filter_config_t(trov::color_logo_filter_config_t{}),
     "Can't create color_logo filter for audio track", "color logo filtering not implemented"},
    {"keyframe", filter_config_t(trov::keyframe_filter_config_t{{0}}),
     "Can't create keyframe filter for audio track", nullptr},
    {"samplerate", filter_config_t(trov::samplerate_filter_config_t{44100, 48000}), nullptr,
     "Can't create samplerate filter for video track"},
    {"interval", filter_config_t(trov::interval_filter_config_t{trov::frac64_t(1, 1)}),
     "Can't create interval filter for audio track", nullptr},
    {"timespan", filter_config_t(trov::timespan_filter_config_t{{0, 10}}),
     "Can't create timespan filter for audio track", nullptr}};
}

class filter_kinds : public testing::TestWithParam<filter_refusal_t>
{
};

trov::mfx_session_ptr software_session(mp4_process_context_t& context)
{
  return trov::make_mfx_session(&context, trov::transcode_mode_sw);
}

TEST_P(filter_kinds, on_audio)
{
  filter_refusal_t const& c = GetParam();
  auto const append = [&] {
    return trov::append_audio_filters(
      trov_test::make_memory_audio_source(2, std::vector<int16_t>(64, 0), {32}),
      std::make_shared<trov::audio::session_impl_t>(nullptr), 2, {c.config});
  };
  if(c.audio_text != nullptr)
    trov_test::expect_failure(append, TROV_400, c.audio_text);
  else
    EXPECT_NE(append(), nullptr);
}

TEST_P(filter_kinds, on_video)
{
  filter_refusal_t const& c = GetParam();
  context_holder_t holder;
  auto const entry = video_entry(trov::fourcc::avc1, 8, 8);
  auto const append = [&] {
    return trov::append_video_filters(
      trov::video::create_frame_queue(trov_test::frames_at({0})),
      software_session(holder.context),
      static_cast<trov::video_sample_entry_t const&>(*entry), {c.config});
  };
  if(c.video_text != nullptr)
    trov_test::expect_failure(append, TROV_400, c.video_text);
  else
    EXPECT_NE(append(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(table, filter_kinds, testing::ValuesIn(filter_table()));

TEST(filter_appenders, refuse_a_missing_tail)
{
  context_holder_t holder;
  auto const entry = video_entry(trov::fourcc::avc1, 8, 8);
  trov_test::expect_failure_containing(
    [&] {
      trov::append_video_filters(nullptr, software_session(holder.context),
                                 static_cast<trov::video_sample_entry_t const&>(*entry), {});
    },
    TROV_500, "tail");
  trov_test::expect_failure_containing(
    [&] {
      trov::append_audio_filters(nullptr,
                                 std::make_shared<trov::audio::session_impl_t>(nullptr), 2, {});
    },
    TROV_500, "tail");
}

// The columns and rows where a frame's luma is bright (the logo's letters).
struct extent_t
{
  uint32_t right = 0;
  uint32_t bottom = 0;
};

extent_t bright_extent(trov::video::frame_t const& frame)
{
  extent_t extent;
  for(uint32_t y = 0; y != frame.height_; ++y)
    for(uint32_t x = 0; x != frame.width_; ++x)
      if(frame.data_[std::size_t(y) * frame.width_ + x] > 100)
      {
        extent.right = std::max(extent.right, x + 1);
        extent.bottom = std::max(extent.bottom, y + 1);
      }
  return extent;
}

// [resize, grayscale_logo]: the logo, sized for the 1280-wide input (306 x
// 92, unscaled), is drawn after the scaling into the 640 x 360 output. Had
// it been drawn first, the scaling would have halved it.
TEST(filter_appenders, video_filters_join_in_list_order)
{
  context_holder_t holder;
  auto const entry = video_entry(trov::fourcc::avc1, 1280, 720);
  std::deque<trov::video::frame_t> frames;
  frames.push_back(trov_test::flat_frame(1280, 720, 0, 25, 16, true));
  trov::grayscale_logo_filter_config_t logo;
  logo.url_ = trov::url_t("http://example.com/logo.png");
  logo.luma_key_min_ = 0;
  logo.luma_key_max_ = 16;
  trov::video::frame_source_ptr chain = trov::append_video_filters(
    trov::video::create_frame_queue(std::move(frames)), software_session(holder.context),
    static_cast<trov::video_sample_entry_t const&>(*entry),
    {trov::filter_config_t(trov::resize_filter_config_t{640, 360, 0, 0, 0, 0}),
     trov::filter_config_t(logo)});
  trov::video::frame_t const frame = (*chain)();
  ASSERT_EQ(frame.width_, 640u);
  ASSERT_EQ(frame.height_, 360u);
  extent_t const extent = bright_extent(frame);
  EXPECT_GT(extent.right, 200u);
  EXPECT_LE(extent.right, 306u);
  EXPECT_GT(extent.bottom, 60u);
  EXPECT_LE(extent.bottom, 92u);
  EXPECT_TRUE((*chain)().empty());
  // The configured logo is not fetched: the warning says so.
  ASSERT_EQ(holder.warnings().size(), 1u);
  EXPECT_EQ(holder.warnings()[0],
            "logo URL http://example.com/logo.png ignored. Using default grayscale logo.");
}

TEST(filter_appenders, an_empty_logo_url_draws_the_default_logo)
{
  context_holder_t holder;
  auto const entry = video_entry(trov::fourcc::avc1, 640, 360);
  std::deque<trov::video::frame_t> frames;
  frames.push_back(trov_test::flat_frame(640, 360, 0, 25, 16, true));
  trov::video::frame_source_ptr chain = trov::append_video_filters(
    trov::video::create_frame_queue(std::move(frames)), software_session(holder.context),
    static_cast<trov::video_sample_entry_t const&>(*entry),
    {trov::filter_config_t(trov::grayscale_logo_filter_config_t{})});
  extent_t const extent = bright_extent((*chain)());
  EXPECT_GT(extent.right, 100u);
  EXPECT_LE(extent.right, 154u);
  ASSERT_EQ(holder.warnings().size(), 1u);
  EXPECT_EQ(holder.warnings()[0], "logo URL  ignored. Using default grayscale logo.");
}

// ---------------------------------------------------------------------------
// The default logo's size

struct logo_case_t
{
  uint32_t width;
  frac32_t par;
  uint32_t logo_width;
  uint32_t logo_height;
};

std::ostream& operator<<(std::ostream& os, logo_case_t const& c)
{
  return os << c.width << " par " << c.par.x_ << ":" << c.par.y_;
}

class default_logo : public testing::TestWithParam<logo_case_t>
{
};

TEST_P(default_logo, size)
{
  context_holder_t holder;
  logo_case_t const& c = GetParam();
  trov::video::frame_t const logo =
    trov::video::make_default_logo(software_session(holder.context), c.width, 99, c.par);
  EXPECT_EQ(logo.width_, c.logo_width);
  EXPECT_EQ(logo.height_, c.logo_height);
  EXPECT_EQ(logo.data_.size(), std::size_t(c.logo_width) * c.logo_height * 3 / 2);
}

INSTANTIATE_TEST_SUITE_P(
  sizes, default_logo,
  testing::Values(logo_case_t{1280, {1, 1}, 306, 92}, logo_case_t{1152, {1, 1}, 306, 92},
                  logo_case_t{1408, {1, 1}, 306, 92}, logo_case_t{1920, {1, 1}, 460, 138},
                  logo_case_t{640, {1, 1}, 154, 46}, logo_case_t{1151, {1, 1}, 276, 82},
                  logo_case_t{1280, {4, 3}, 230, 92}, logo_case_t{720, {8, 9}, 172, 46},
                  // Pictures too small for the scaled logo keep one chroma pair,
                  // and no pixel aspect ratio wraps the arithmetic.
                  logo_case_t{2, {1, 1}, 2, 2},
                  logo_case_t{1280, {4000000000u, 1}, 2, 92}));

} // namespace
