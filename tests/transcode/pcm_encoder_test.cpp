// The PCM encoder: 1024-frame samples from input buffers of any sizes, the
// short last sample, the end, its track, its byte order (checked by ffmpeg
// reading the samples as a WAV file) and its refusals.

#include "transcode/pcm_encoder.h"

#include "core/mp4_exception.h"
#include "io/output_buckets.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "transcode/audio_encoded_samples.h"
#include "transcode/audio_test_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using trov::audio::create_pcm_encoder;
using trov_test::encoded_sample_t;
using trov_test::make_memory_audio_source;
using trov_test::read_encoded;

constexpr uint32_t lpcm = trov::make_fourcc("lpcm");

// Each call makes a fresh session around a null pointer, so no two encoders in these tests share
// one.
std::shared_ptr<trov::audio::session_impl_t> make_session()
{
  return std::make_shared<trov::audio::session_impl_t>(nullptr);
}

// Checks nothing itself, so a channel count or sample rate of 0 reaches the encoder as given. The
// channel count is narrowed to 16 bits, which the largest one used here, 65, fits.
trov::audio_sample_entry_t make_target(uint32_t channels, uint32_t samplerate)
{
  trov::audio_sample_entry_t entry(lpcm);
  entry.channel_count_ = static_cast<uint16_t>(channels);
  entry.samplerate_ = samplerate;
  return entry;
}

// Values that tell every frame and channel apart, negative ones included.
std::vector<int16_t> ramp(uint32_t channels, uint32_t frames)
{
  // The braces widen channels before the product, so the multiplication is done in size_t and not
  // in 32 bits.
  std::vector<int16_t> values(std::size_t{channels} * frames);
  // Steps of 37 modulo 65536, moved down to the signed range: i = 0 gives -32768, i = 1 gives
  // -32731, i = 1771 gives 32759, and i = 1772 wraps round to -32740. As 37 is odd, a value comes
  // back only after 65536 steps.
  for(std::size_t i = 0; i != values.size(); ++i)
    values[i] = static_cast<int16_t>(int(i * 37 % 65536) - 32768);
  return values;
}

// The expected bytes are built with shifts, not by copying memory, so they are the same on a host
// of either byte order.
std::vector<uint8_t> little_endian_bytes(std::vector<int16_t> const& values)
{
  std::vector<uint8_t> bytes;
  for(int16_t value : values)
  {
    // Going through the unsigned type keeps the sign out of the shift below: -2 becomes 0xfffe and
    // gives the bytes fe, ff.
    auto const bits = static_cast<uint16_t>(value);
    bytes.push_back(static_cast<uint8_t>(bits & 0xff));
    bytes.push_back(static_cast<uint8_t>(bits >> 8));
  }
  return bytes;
}

// Joins the samples in the order they were read. The borders between them are lost, so a test that
// cares about the split has to check the sizes separately.
std::vector<uint8_t> joined(std::vector<encoded_sample_t> const& samples)
{
  std::vector<uint8_t> bytes;
  for(auto const& sample : samples)
    bytes.insert(bytes.end(), sample.bytes.begin(), sample.bytes.end());
  return bytes;
}

// One input and the samples it must give. The durations add up to frames, but chunk_frames need
// not: {1000} serves an input of 2048 frames.
struct packing_case_t
{
  char const* name;
  uint32_t channels;
  uint32_t frames;
  std::vector<uint32_t> chunk_frames;
  std::vector<uint32_t> durations;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(packing_case_t const& c, std::ostream* out)
{
  *out << c.name;
}

class pcm_packing : public testing::TestWithParam<packing_case_t>
{
};

// The same interleaved input goes in cut as the case says, and must come out in samples whose
// borders do not depend on those cuts.
TEST_P(pcm_packing, makes_samples_of_1024_frames)
{
  packing_case_t const& c = GetParam();
  std::vector<int16_t> const input = ramp(c.channels, c.frames);
  auto encoder = create_pcm_encoder(
    make_session(), make_memory_audio_source(c.channels, input, c.chunk_frames),
    make_target(c.channels, 48000));
  std::vector<encoded_sample_t> const samples = read_encoded(*encoder);

  // Fatal on a mismatch, because the loop indexes the expected durations by the sample's position.
  ASSERT_EQ(samples.size(), c.durations.size());
  // Running sum of the durations so far: 2500 frames start their samples at 0, 1024 and 2048.
  uint64_t decode_time = 0;
  for(std::size_t i = 0; i != samples.size(); ++i)
  {
    EXPECT_EQ(samples[i].duration, c.durations[i]) << "sample " << i;
    EXPECT_EQ(samples[i].decode_time, decode_time) << "sample " << i;
    // Two bytes for each channel of each frame: the last 452 stereo frames take 1808 bytes.
    EXPECT_EQ(samples[i].bytes.size(), std::size_t{c.durations[i]} * c.channels * 2)
      << "sample " << i;
    decode_time += c.durations[i];
  }
  // Sizes and times would not notice frames that were swapped, repeated or lost at a buffer
  // border; comparing all the bytes does.
  EXPECT_EQ(joined(samples), little_endian_bytes(input));
}

// The odd pieces first fill a sample exactly (1 + 1023) and then stop in the middle of one. An
// input of 0 frames must give no sample at all, not an empty one.
INSTANTIATE_TEST_SUITE_P(
  inputs, pcm_packing,
  testing::Values(
    packing_case_t{"stereo_2500_in_one", 2, 2500, {2500}, {1024, 1024, 452}},
    packing_case_t{"stereo_2500_in_odd_pieces", 2, 2500, {1, 1023, 7, 600}, {1024, 1024, 452}},
    packing_case_t{"stereo_2500_in_aac_frames", 2, 2500, {1024}, {1024, 1024, 452}},
    packing_case_t{"stereo_exactly_2048", 2, 2048, {1000}, {1024, 1024}},
    // 70000 frames: 68 full samples and 368 frames, from buffers larger
    // than a sample.
    packing_case_t{"surround_in_full_buffers", 6, 70000, {32768},
                   [] {
                     // The parentheses matter: they make 68 elements of 1024, where braces would
                     // make the two elements 68 and 1024.
                     std::vector<uint32_t> durations(68, 1024);
                     durations.push_back(368);
                     return durations;
                   }()},
    packing_case_t{"mono_short", 1, 5, {2, 3}, {5}},
    packing_case_t{"nothing", 2, 0, {1024}, {}}),
  [](testing::TestParamInfo<packing_case_t> const& info) {
    // googletest takes only letters, digits and underscores here, and each name must be unique
    // within the suite.
    return std::string(info.param.name);
  });

// One stereo frame, worked by hand: -2 is 0xfffe, stored as fe ff, and 1 is 0x0001, stored as 01
// 00.
TEST(pcm_encoder, stores_values_little_endian)
{
  auto encoder = create_pcm_encoder(
    make_session(), make_memory_audio_source(2, {-2, 1}, {1}), make_target(2, 44100));
  auto sample = encoder->next_sample();
  ASSERT_TRUE(sample.has_value());
  // Exactly two channels of two bytes. The flattening gets a bare pointer and no size, so this
  // must match what the sample holds.
  std::vector<uint8_t> bytes(4);
  trov::buckets_flatten_to_buffer(sample->data(), bytes.data());
  EXPECT_EQ(trov_test::hex_of_bytes(bytes), "feff0100");
  EXPECT_EQ(sample->duration_, 1u);
}

// The source is empty and no sample is asked for, so the track has to be complete as soon as the
// encoder is constructed.
TEST(pcm_encoder, describes_its_track)
{
  auto encoder = create_pcm_encoder(
    make_session(), make_memory_audio_source(2, {}, {1}), make_target(2, 44100));
  trov::trak_t const& trak = encoder->trak();
  EXPECT_EQ(trak.tkhd_.track_id_, 1u);
  EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, trov::fourcc::soun);
  // The timescale is the target's sample rate, which makes one unit of duration one frame.
  EXPECT_EQ(trak.mdia_.mdhd_.timescale_, 44100u);
  ASSERT_EQ(trak.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 1u);
  trov::sample_entry_t const& entry = *trak.mdia_.minf_.stbl_.stsd_.sample_entries_[0];
  EXPECT_EQ(entry.fourcc_, lpcm);
  EXPECT_TRUE(trak.is_self_contained(1));
  EXPECT_TRUE(trak.edts_.empty());
  EXPECT_EQ(encoder->base_media_decode_time(), 0u);
}

// Construction is outside the expected failure: the mismatch of two channels against one shows
// only when the first buffer is pulled. The expected text quotes the checked condition, so
// renaming those variables breaks this test.
TEST(pcm_encoder, refuses_a_buffer_of_another_channel_count)
{
  auto encoder = create_pcm_encoder(
    make_session(), make_memory_audio_source(2, ramp(2, 100), {100}), make_target(1, 48000));
  trov_test::expect_failure_containing([&] { encoder->next_sample(); }, TROV_500,
                                       "'current_frame_.num_channels_ == num_channels_'");
}

// A combination that must be refused. The text need only be contained in the message, and
// with_input set to false leaves the input pointer null.
struct refusal_case_t
{
  char const* name;
  bool with_input;
  uint32_t channels;
  uint32_t samplerate;
  trov_result code;
  char const* text;
};

void PrintTo(refusal_case_t const& c, std::ostream* out)
{
  *out << c.name;
}

class pcm_refusal : public testing::TestWithParam<refusal_case_t>
{
};

TEST_P(pcm_refusal, fails_at_construction)
{
  refusal_case_t const& c = GetParam();
  trov::audio::unique_filter_ptr input;
  if(c.with_input)
    input = make_memory_audio_source(1, {}, {1});
  trov::audio_sample_entry_t const target = make_target(c.channels, c.samplerate);
  // The move inside the lambda empties input, so the lambda can serve for one call only.
  trov_test::expect_failure_containing(
    [&] { create_pcm_encoder(make_session(), std::move(input), target); }, c.code, c.text);
}

// Each case breaks a single condition and keeps the rest valid, so no other check can be the one
// that fails. A missing input gives TROV_500, an unusable target TROV_415.
INSTANTIATE_TEST_SUITE_P(
  targets, pcm_refusal,
  testing::Values(
    refusal_case_t{"no_input", false, 2, 48000, TROV_500, "'input'"},
    // A target without channels would gather nothing and never end.
    refusal_case_t{"no_channels", true, 0, 48000, TROV_415, "num_channels >= 1"},
    refusal_case_t{"too_many_channels", true, 65, 48000, TROV_415,
                   "num_channels <= buffer_t::max_channels"},
    refusal_case_t{"no_samplerate", true, 2, 0, TROV_415, "samplerate != 0"}),
  [](testing::TestParamInfo<refusal_case_t> const& info) {
    return std::string(info.param.name);
  });

// Writes the low byte first: 44100 is 0xac44, so four bytes give 44 ac 00 00. At most 4 bytes may
// be asked for, since a shift by 32 is undefined; with fewer, the high part is dropped.
void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
  for(int i = 0; i != bytes; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A canonical 16-bit PCM WAV file around the samples' bytes.
std::vector<uint8_t> wav_file(std::vector<uint8_t> const& data, uint32_t channels,
                              uint32_t samplerate)
{
  std::vector<uint8_t> wav;
  // Copies exactly four characters and no terminator, hence the space that fills up "fmt ".
  auto const tag = [&wav](char const* text) { wav.insert(wav.end(), text, text + 4); };
  tag("RIFF");
  // The RIFF size leaves out its own 8 bytes: the 44-byte header counts as 36, so 10000 bytes of
  // data give 10036.
  put_le(wav, static_cast<uint32_t>(36 + data.size()), 4);
  tag("WAVE");
  tag("fmt ");
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);
  put_le(wav, channels, 2);
  put_le(wav, samplerate, 4);
  // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
  put_le(wav, samplerate * channels * 2, 4);
  put_le(wav, channels * 2, 2);
  put_le(wav, 16, 2);
  tag("data");
  put_le(wav, static_cast<uint32_t>(data.size()), 4);
  wav.insert(wav.end(), data.begin(), data.end());
  return wav;
}

// Buffers of 333 frames never end on a sample border here, so most samples are gathered from
// several buffers before ffmpeg sees them.
TEST(pcm_encoder, ffmpeg_reads_the_samples_as_the_input)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  std::vector<int16_t> const input = ramp(2, 2500);
  auto encoder = create_pcm_encoder(
    make_session(), make_memory_audio_source(2, input, {333}), make_target(2, 44100));
  std::vector<uint8_t> const data = joined(read_encoded(*encoder));

  trov_test::temp_dir_t dir("quillon-pcm");
  std::string const wav = dir.file("out.wav");
  std::string const raw = dir.file("out.raw");
  trov_test::write_bytes(wav, wav_file(data, 2, 44100));
  // Raw output has no header, so the file compares directly with the input's bytes. No rate or
  // channel count is given, which leaves ffmpeg nothing to convert.
  trov_test::run_command("ffmpeg -nostdin -v error -y -i " + wav +
                         " -f s16le -acodec pcm_s16le " + raw);
  EXPECT_EQ(trov_test::read_bytes(raw), little_endian_bytes(input));
}

} // namespace
