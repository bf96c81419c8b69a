// The AAC encoder over the project's AAC library (found beside this test
// program, as the module finds it beside itself): a 48 kHz stereo sine
// encoded, wrapped in ADTS and decoded by ffmpeg, with an SNR bound; the
// output track (a copy of the target entry, the library's delay of 1024 as
// the edit list's media time, 1024-tick sync samples); the configuration
// check; HE targets refused with their text; a wrong channel count; an
// empty input.

#include "transcode/audio_encoder_aac.h"

#include "codec/aac_util.h"
#include "core/mp4_exception.h"
#include "io/output_buckets.h"
#include "mp4/mp4_records.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "transcode/audio_decoder_aac.h"
#include "transcode/audio_encoded_samples.h"
#include "transcode/audio_test_source.h"
#include "transcode/mfx_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using trov::audio::create_aac_encoder;
using trov_test::make_memory_audio_source;

constexpr uint32_t frame_length = 1024;
constexpr double pi = 3.14159265358979323846;

trov::audio::session_ptr make_session(mp4_process_context_t* context = nullptr)
{
  return std::make_shared<trov::audio::session_impl_t>(context);
}

// An mp4a target entry whose configuration is `asc` as the codec layer
// writes it.
trov::audio_sample_entry_t make_target(std::vector<uint8_t> const& config,
                                       uint32_t channels, uint32_t bitrate)
{
  trov::audio_sample_entry_t entry(trov::fourcc::mp4a);
  entry.codec_config_ = config;
  entry.channel_count_ = static_cast<uint16_t>(channels);
  entry.samplerate_ = trov::get_audio_specific_config(config).get_samplerate();
  entry.avg_bitrate_ = bitrate;
  entry.max_bitrate_ = bitrate;
  return entry;
}

trov::audio_sample_entry_t lc_target(uint32_t rate, uint32_t channels,
                                     uint32_t bitrate)
{
  return make_target(trov::write_audio_specific_config(
                       trov::audio_specific_config_t(2, rate, channels)),
                     channels, bitrate);
}

// A sine of `hz` on the left, 1.5 * hz on the right, at 0.4 of full scale.
std::vector<int16_t> stereo_sine(uint32_t rate, uint32_t frames, double hz)
{
  std::vector<int16_t> values(std::size_t{frames} * 2);
  for(uint32_t i = 0; i != frames; ++i)
  {
    double const t = double(i) / rate;
    values[2 * i] = static_cast<int16_t>(std::lround(13107 * std::sin(2 * pi * hz * t)));
    values[2 * i + 1] =
      static_cast<int16_t>(std::lround(13107 * std::sin(2 * pi * 1.5 * hz * t)));
  }
  return values;
}

struct encoded_t
{
  std::vector<uint32_t> durations;
  std::vector<std::vector<uint8_t>> units;
};

encoded_t read_all(trov::sample_source_t& encoder)
{
  EXPECT_EQ(encoder.base_media_decode_time(), 0u);
  encoded_t encoded;
  for(trov_test::encoded_sample_t& sample : trov_test::read_encoded(encoder))
  {
    encoded.durations.push_back(sample.duration);
    encoded.units.push_back(std::move(sample.bytes));
  }
  return encoded;
}

// The access units as an ADTS stream ffmpeg reads.
std::vector<uint8_t> adts_stream(encoded_t const& encoded,
                                 std::vector<uint8_t> const& config)
{
  trov::audio_specific_config_t const asc = trov::get_audio_specific_config(config);
  std::vector<uint8_t> stream;
  for(auto const& unit : encoded.units)
  {
    uint8_t header[trov::adts_header_size];
    trov::write_adts_header(header, asc, static_cast<uint32_t>(unit.size()));
    stream.insert(stream.end(), header, header + sizeof header);
    stream.insert(stream.end(), unit.begin(), unit.end());
  }
  return stream;
}

std::vector<int16_t> ffmpeg_decode(std::string const& file, std::string const& raw)
{
  trov_test::run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f aac -i " +
                         file + " -f s16le -acodec pcm_s16le " + raw);
  std::vector<uint8_t> const bytes = trov_test::read_bytes(raw);
  std::vector<int16_t> values(bytes.size() / 2);
  for(std::size_t i = 0; i != values.size(); ++i)
    values[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return values;
}

// Signal to noise of `got` against `want`, over `count` values from `from`.
double snr_db(std::vector<int16_t> const& want, std::vector<int16_t> const& got,
              std::size_t from, std::size_t count)
{
  double signal = 0;
  double noise = 0;
  for(std::size_t i = from; i != from + count; ++i)
  {
    double const d = double(got[i]) - want[i];
    signal += double(want[i]) * want[i];
    noise += d * d;
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

TEST(audio_encoder_aac, stereo_sine_decodes_back_with_ffmpeg)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  uint32_t const frames = 48000 * 2 + 333;
  std::vector<int16_t> const input = stereo_sine(48000, frames, 440);
  trov::audio_sample_entry_t const target = lc_target(48000, 2, 128000);
  trov_test::mfx_logged_context_t log(3);
  // Input buffers of sizes that never line up with the frame length.
  auto encoder = create_aac_encoder(make_session(&log.context),
                                    make_memory_audio_source(2, input, { 700, 2900, 61 }),
                                    target);

  trov::trak_t const& trak = encoder->trak();
  EXPECT_EQ(trak.tkhd_.track_id_, 1u);
  EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, trov::fourcc::soun);
  EXPECT_EQ(trak.mdia_.mdhd_.timescale_, 48000u);
  auto const& entry =
    static_cast<trov::audio_sample_entry_t const&>(trak.get_sample_entry(1));
  EXPECT_EQ(entry.fourcc_, trov::fourcc::mp4a);
  EXPECT_EQ(entry.codec_config_, target.codec_config_);
  EXPECT_EQ(entry.avg_bitrate_, 128000u);
  EXPECT_EQ(entry.channel_count_, 2u);
  EXPECT_TRUE(trak.is_self_contained(1));
  // The priming delay is described, not cut.
  ASSERT_EQ(trak.edts_.edits_.size(), 1u);
  EXPECT_EQ(trak.edts_.edits_[0].segment_duration_, 0u);
  EXPECT_EQ(trak.edts_.edits_[0].media_time_, 1024);
  EXPECT_EQ(trak.edts_.edits_[0].media_rate_integer_, 1);
  EXPECT_TRUE(log.has(3, "audio_encoder_aac: nDelay=1024 coreDelay=1024")) << log.lines.size();
  std::vector<std::string> const info = log.at(3);
  ASSERT_FALSE(info.empty());
  EXPECT_TRUE(trov_test::starts_with(info[0], "audio_encoder_aac(")) << info[0];

  encoded_t const encoded = read_all(*encoder);
  // Every input frame and the delay come out, in whole access units.
  EXPECT_EQ(encoded.units.size(), (frames + 1024 + frame_length - 1) / frame_length);
  for(uint32_t duration : encoded.durations)
    EXPECT_EQ(duration, frame_length);
  EXPECT_TRUE(log.has(3, "audio_encoder_aac: encoded " +
                           std::to_string(encoded.units.size()) + " samples"));

  trov_test::temp_dir_t dir("quillon-aac-enc");
  std::string const file = dir.file("out.aac");
  trov_test::write_bytes(file, adts_stream(encoded, target.codec_config_));
  std::vector<int16_t> const decoded = ffmpeg_decode(file, dir.file("out.raw"));
  ASSERT_GE(decoded.size(), (std::size_t{frames} + 1024) * 2);
  // After the priming delay the decoded values follow the input.
  std::vector<int16_t> const aligned(decoded.begin() + 1024 * 2, decoded.end());
  double const snr = snr_db(input, aligned, 4096, input.size() - 8192);
  EXPECT_GT(snr, 25.0);
  std::cerr << "snr " << snr << " dB\n";
}

TEST(audio_encoder_aac, decoder_drops_the_delay_the_edit_list_describes)
{
  // The encoder is itself a sample source: the AAC decoder stage reads it
  // and drops the priming its edit list names, so what comes out lines up
  // with what went in, frame for frame.
  uint32_t const frames = 48000;
  std::vector<int16_t> const input = stereo_sine(48000, frames, 1000);
  trov::audio::session_ptr session = make_session();
  auto encoder = create_aac_encoder(session, make_memory_audio_source(2, input, { 1024 }),
                                    lc_target(48000, 2, 160000));
  auto decoder = trov::audio::create_aac_decoder(session, std::move(encoder), 2);
  std::vector<int16_t> decoded;
  for(trov::audio::buffer_t buffer = decoder->next(); buffer.num_samples_ != 0;
      buffer = decoder->next())
    decoded.insert(decoded.end(), buffer.data(), buffer.data() + buffer.size());
  ASSERT_GE(decoded.size(), input.size());
  // Aligned: a shift of even one frame would ruin the SNR of a 1 kHz tone.
  EXPECT_GT(snr_db(input, decoded, 4096, input.size() - 8192), 25.0);
}

TEST(audio_encoder_aac, configurations_the_library_does_not_write_are_refused)
{
  // LC at 48 kHz with the rate written out (index 15): the library writes
  // the table index, two bytes, so the lengths differ.
  trov::audio_specific_config_t asc(2, 48000, 2);
  asc.sampling_frequency_index_ = 15;
  std::vector<uint8_t> const config = trov::write_audio_specific_config(asc);
  ASSERT_EQ(config.size(), 5u);
  std::string const text = trov_test::failure_text(
    [&] {
      create_aac_encoder(make_session(), make_memory_audio_source(2, {}, { 1 }),
                         make_target(config, 2, 128000));
    },
    TROV_500);
  EXPECT_NE(text.find("'info_.confSize == data.size()'"), std::string::npos) << text;
}

struct he_case_t
{
  char const* name;
  uint32_t object_type;
  uint32_t core_rate;
  uint32_t channels;
};

void PrintTo(he_case_t const& c, std::ostream* out) { *out << c.name; }

class audio_encoder_aac_he : public testing::TestWithParam<he_case_t>
{
};

TEST_P(audio_encoder_aac_he, targets_are_refused_by_the_library)
{
  he_case_t const& c = GetParam();
  std::vector<uint8_t> const config = trov::write_audio_specific_config(
    trov::audio_specific_config_t(c.object_type, c.core_rate, c.channels));
  std::string const text = trov_test::failure_text(
    [&] {
      create_aac_encoder(make_session(), make_memory_audio_source(2, {}, { 1 }),
                         make_target(config, 2, 64000));
    },
    TROV_FDK_AAC_ERROR);
  EXPECT_NE(text.find("'libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_AOT, "
                      "audio_object_type): Parameter not available. (audio object type " +
                      std::to_string(c.object_type) +
                      " cannot be encoded: only AAC LC, type 2)'"),
            std::string::npos)
    << text;
}

INSTANTIATE_TEST_SUITE_P(table, audio_encoder_aac_he,
                         testing::Values(he_case_t{ "he_aac", 5, 24000, 2 },
                                         he_case_t{ "he_aac_v2", 29, 24000, 1 }),
                         [](testing::TestParamInfo<he_case_t> const& info) {
                           return info.param.name;
                         });

TEST(audio_encoder_aac, input_of_another_channel_count_fails)
{
  auto encoder = create_aac_encoder(
    make_session(), make_memory_audio_source(1, std::vector<int16_t>(4096, 7), { 4096 }),
    lc_target(44100, 2, 96000));
  EXPECT_EQ(encoder->trak().mdia_.mdhd_.timescale_, 44100u);
  std::string const text =
    trov_test::failure_text([&] { encoder->next_sample(); }, TROV_500);
  EXPECT_NE(text.find("'info_.inputChannels == current_frame_.num_channels_'"),
            std::string::npos)
    << text;
}

TEST(audio_encoder_aac, empty_input_ends_at_once)
{
  trov_test::mfx_logged_context_t log(3);
  auto encoder = create_aac_encoder(make_session(&log.context),
                                    make_memory_audio_source(2, {}, { 1 }),
                                    lc_target(48000, 2, 128000));
  encoded_t const encoded = read_all(*encoder);
  EXPECT_LE(encoded.units.size(), 2u);
  EXPECT_TRUE(log.has(3, "audio_encoder_aac: encoded " +
                           std::to_string(encoded.units.size()) + " samples"));
}

TEST(audio_encoder_aac, needs_an_input)
{
  std::string const text = trov_test::failure_text(
    [] { create_aac_encoder(make_session(), nullptr, lc_target(48000, 2, 128000)); },
    TROV_500);
  EXPECT_NE(text.find("'input'"), std::string::npos) << text;
}

} // namespace
