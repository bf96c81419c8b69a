// The sample-rate converter beside ffmpeg's aresample over the same sines,
// its stream rules (no empty buffer before the end, the end passes through
// and stays), its buffer limits with many channels and large upstream
// buffers, and its construction failures.

#include "transcode/audio_samplerate_filter.h"

#include "core/mp4_exception.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "transcode/audio_test_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using trov::audio::buffer_t;
using trov::audio::make_samplerate_filter;
using trov::audio::session_impl_t;
using trov_test::make_memory_audio_source;

constexpr double pi = 3.14159265358979323846;
constexpr double sine_amplitude = 12000;

std::shared_ptr<session_impl_t> make_session()
{
  return std::make_shared<session_impl_t>(nullptr);
}

// `frames` frames of a sine per channel, each channel its own frequency.
std::vector<int16_t> make_sines(uint32_t rate, uint32_t channels, uint32_t frames)
{
  std::vector<int16_t> values(std::size_t{frames} * channels);
  for(uint32_t i = 0; i != frames; ++i)
    for(uint32_t c = 0; c != channels; ++c)
    {
      double const hz = 300.0 + 400.0 * c;
      values[std::size_t{i} * channels + c] = static_cast<int16_t>(
        std::lround(sine_amplitude * std::sin(2 * pi * hz * i / rate)));
    }
  return values;
}

struct converted_t
{
  std::vector<int16_t> values;
  std::size_t buffers = 0;
  std::size_t empty_before_end = 0;
};

// Pulls until the end; the end must then stay.
converted_t convert_all(trov::audio::filter_t& filter, uint32_t channels)
{
  converted_t result;
  for(;;)
  {
    buffer_t buffer = filter.next();
    EXPECT_EQ(buffer.num_channels_, channels);
    if(buffer.num_samples_ == 0)
      break;
    ++result.buffers;
    result.values.insert(result.values.end(), buffer.data(),
                         buffer.data() + buffer.size());
  }
  EXPECT_EQ(filter.next().num_samples_, 0u);
  return result;
}

std::vector<int16_t> aresample_by_ffmpeg(std::vector<int16_t> const& input,
                                         uint32_t in_rate, uint32_t out_rate,
                                         uint32_t channels)
{
  trov_test::temp_dir_t dir("quillon-samplerate");
  std::string const in = dir.file("in.raw");
  std::string const out = dir.file("out.raw");
  auto const* bytes = reinterpret_cast<uint8_t const*>(input.data());
  trov_test::write_bytes(in, std::vector<uint8_t>(bytes, bytes + input.size() * 2));
  trov_test::run_command(
    "ffmpeg -nostdin -v error -y -f s16le -ar " + std::to_string(in_rate) +
    " -ac " + std::to_string(channels) + " -i " + in + " -af aresample=" +
    std::to_string(out_rate) + " -f s16le " + out);
  std::vector<uint8_t> const result = trov_test::read_bytes(out);
  std::vector<int16_t> values(result.size() / 2);
  std::memcpy(values.data(), result.data(), values.size() * 2);
  return values;
}

// Signal over difference, in dB, of one channel over frames [first, last).
double snr_db(std::vector<int16_t> const& reference, std::vector<int16_t> const& test,
              uint32_t channels, uint32_t channel, std::size_t first, std::size_t last)
{
  double signal = 0;
  double noise = 0;
  for(std::size_t i = first; i != last; ++i)
  {
    double const r = reference[i * channels + channel];
    double const d = r - test[i * channels + channel];
    signal += r * r;
    noise += d * d;
  }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

double rms(std::vector<int16_t> const& values, uint32_t channels, uint32_t channel,
           std::size_t first, std::size_t last)
{
  double sum = 0;
  for(std::size_t i = first; i != last; ++i)
    sum += double(values[i * channels + channel]) * values[i * channels + channel];
  return std::sqrt(sum / double(last - first));
}

struct conversion_case_t
{
  char const* name;
  uint32_t in_rate;
  uint32_t out_rate;
  uint32_t channels;
  std::vector<uint32_t> chunk_frames;
};

void PrintTo(conversion_case_t const& c, std::ostream* out)
{
  *out << c.name;
}

class samplerate_conversion : public testing::TestWithParam<conversion_case_t>
{
};

// Frames at each end where the two resamplers' filters see different
// padding: left out of the comparison of values.
constexpr std::size_t delay_frames = 64;
// Both compensate their filter's delay and end after the whole input: the
// output lasts as long as the input, to the rounding of its last frame. A
// converter that is not drained at the end falls short by about its
// filter's delay (some 50 frames here).
constexpr double length_slack_frames = 2;
// Sinc of medium quality and swresample's default filter agree far beyond
// 16-bit rounding over a low sine.
constexpr double min_snr_db = 60;

TEST_P(samplerate_conversion, matches_ffmpeg_aresample)
{
  conversion_case_t const& c = GetParam();
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");

  uint32_t const in_frames = 2 * c.in_rate + 123;
  std::vector<int16_t> const input = make_sines(c.in_rate, c.channels, in_frames);
  auto filter = make_samplerate_filter(
    make_session(), make_memory_audio_source(c.channels, input, c.chunk_frames),
    c.channels, c.out_rate, c.in_rate);
  converted_t const ours = convert_all(*filter, c.channels);
  std::vector<int16_t> const theirs = aresample_by_ffmpeg(input, c.in_rate, c.out_rate, c.channels);

  std::size_t const our_frames = ours.values.size() / c.channels;
  std::size_t const their_frames = theirs.size() / c.channels;
  double const expected = double(in_frames) * c.out_rate / c.in_rate;
  EXPECT_NEAR(double(our_frames), expected, length_slack_frames);
  EXPECT_NEAR(double(our_frames), double(their_frames), length_slack_frames);

  std::size_t const common = std::min(our_frames, their_frames);
  for(uint32_t channel = 0; channel != c.channels; ++channel)
  {
    EXPECT_GT(snr_db(theirs, ours.values, c.channels, channel, delay_frames,
                     common - delay_frames),
              min_snr_db)
      << "channel " << channel;
    // No early end: the sine runs on to the last filter length.
    EXPECT_NEAR(rms(ours.values, c.channels, channel, our_frames - 2048,
                    our_frames - delay_frames),
                sine_amplitude / std::sqrt(2.0), sine_amplitude * 0.02)
      << "channel " << channel;
  }
}

INSTANTIATE_TEST_SUITE_P(
  sines, samplerate_conversion,
  testing::Values(
    conversion_case_t{"mono_44100_to_48000", 44100, 48000, 1, {1024}},
    conversion_case_t{"mono_48000_to_44100", 48000, 44100, 1, {32768}},
    conversion_case_t{"stereo_44100_to_48000", 44100, 48000, 2, {777, 1, 32768, 4096}},
    conversion_case_t{"stereo_48000_to_44100", 48000, 44100, 2, {1024}},
    // Full upstream buffers of six channels hold six times what the
    // converter's float buffers take at once.
    conversion_case_t{"surround_44100_to_48000", 44100, 48000, 6, {32768}},
    conversion_case_t{"surround_48000_to_44100", 48000, 44100, 6, {32768, 5}}),
  [](testing::TestParamInfo<conversion_case_t> const& info) {
    return std::string(info.param.name);
  });

TEST(samplerate_filter, returns_no_empty_buffer_before_the_end)
{
  // Buffers of one frame each: most single steps yield nothing, and the
  // converter pulls on instead of returning an empty buffer.
  std::vector<int16_t> const input = make_sines(48000, 2, 3000);
  auto filter = make_samplerate_filter(
    make_session(), make_memory_audio_source(2, input, {1}), 2, 44100, 48000);
  converted_t const ours = convert_all(*filter, 2);
  EXPECT_GT(ours.buffers, 0u);
  EXPECT_NEAR(double(ours.values.size() / 2), 3000.0 * 44100 / 48000, 2.0);
}

TEST(samplerate_filter, empty_upstream_ends_at_once)
{
  auto source = make_memory_audio_source(2, {}, {1024});
  auto* upstream = source.get();
  auto filter = make_samplerate_filter(make_session(), std::move(source), 2, 48000, 44100);
  buffer_t const first = filter->next();
  EXPECT_EQ(first.num_samples_, 0u);
  EXPECT_EQ(first.num_channels_, 2u);
  EXPECT_EQ(filter->next().num_samples_, 0u);
  // Once ended, upstream is not asked again.
  EXPECT_EQ(upstream->pulls(), 1u);
}

TEST(samplerate_filter, upstream_of_another_channel_count_fails)
{
  auto filter = make_samplerate_filter(
    make_session(), make_memory_audio_source(1, make_sines(44100, 1, 100), {100}),
    2, 48000, 44100);
  trov_test::expect_failure_containing([&] { filter->next(); }, TROV_500,
                                       "buffer.num_channels_ == num_channels_");
}

struct construction_case_t
{
  char const* name;
  bool with_input;
  uint32_t channels;
  uint32_t out_rate;
  uint32_t in_rate;
  trov_result code;
  char const* text;
};

void PrintTo(construction_case_t const& c, std::ostream* out)
{
  *out << c.name;
}

class samplerate_construction : public testing::TestWithParam<construction_case_t>
{
};

TEST_P(samplerate_construction, fails)
{
  construction_case_t const& c = GetParam();
  trov::audio::unique_filter_ptr input;
  if(c.with_input)
    input = make_memory_audio_source(c.channels == 0 ? 1 : c.channels, {}, {1});
  trov_test::expect_failure_containing(
    [&] {
      make_samplerate_filter(make_session(), std::move(input), c.channels,
                             c.out_rate, c.in_rate);
    },
    c.code, c.text);
}

INSTANTIATE_TEST_SUITE_P(
  refusals, samplerate_construction,
  testing::Values(
    construction_case_t{"no_input", false, 2, 48000, 44100, TROV_500, "'input != nullptr'"},
    // An input rate of 0 makes an infinite ratio.
    construction_case_t{"input_rate_0", true, 2, 48000, 0, TROV_500,
                        "'libsamplerate_->src_is_valid_ratio(src_data_.src_ratio)'"},
    construction_case_t{"output_rate_0", true, 2, 0, 44100, TROV_500,
                        "'libsamplerate_->src_is_valid_ratio(src_data_.src_ratio)'"},
    construction_case_t{"ratio_past_256", true, 2, 96000, 44, TROV_500,
                        "'libsamplerate_->src_is_valid_ratio(src_data_.src_ratio)'"},
    construction_case_t{"no_channels", true, 0, 48000, 44100, TROV_415,
                        "num_channels >= 1"},
    construction_case_t{"too_many_channels", true, 65, 48000, 44100, TROV_415,
                        "num_channels <= buffer_t::max_channels"}),
  [](testing::TestParamInfo<construction_case_t> const& info) {
    return std::string(info.param.name);
  });

TEST(samplerate_filter, two_converters_each_keep_their_own_load)
{
  std::vector<int16_t> const input = make_sines(44100, 2, 20000);
  auto first = make_samplerate_filter(
    make_session(), make_memory_audio_source(2, input, {1024}), 2, 48000, 44100);
  auto second = make_samplerate_filter(
    make_session(), make_memory_audio_source(2, input, {1024}), 2, 48000, 44100);
  EXPECT_GT(first->next().num_samples_, 0u);
  first.reset();
  // The library stays loaded for the second converter.
  converted_t const rest = convert_all(*second, 2);
  EXPECT_NEAR(double(rest.values.size() / 2), 20000.0 * 48000 / 44100, 2.0);
}

} // namespace
