// The codec factories: which stage each (input codec, target codec) gets,
// the not-implemented messages for the others (printable and not), the
// missing input, the engine a request's arguments choose and the session
// made for it. The chosen stages are shown working on ffmpeg-made media.

#include "transcode/audio_factory.h"
#include "transcode/video_factory.h"

#include "codec/aac_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "io/output_buckets.h"
#include "mp4/mp4_records.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "transcode/audio_test_source.h"
#include "transcode/mfx_soft_runtime.h"
#include "transcode/video_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using trov::make_fourcc;

// A source whose track has one sample entry of a chosen code and no
// sample: enough for a factory that refuses it.
class entry_only_source_t : public trov::sample_source_t
{
public:
  // Builds the least a factory needs to look up a codec: a track of the given handler type with
  // one sample entry carrying the code under test. No decoder configuration is filled in, so this
  // fits cases that are refused on the code alone.
  entry_only_source_t(uint32_t handler_type, uint32_t code)
    : trak_(0, handler_type)
  {
    auto entry = trov::create_sample_entry(handler_type, code);
    // The index that insert() returns ties the entry to the data reference just added. It has to
    // be stored before the entry is moved into the table below.
    entry->data_reference_index_ =
      trak_.mdia_.minf_.dref_.insert(trov::dref_entry_t::dref_entry_t_self());
    trak_.mdia_.minf_.stbl_.stsd_.insert(handler_type, std::move(entry));
  }

  // Hands out a reference into this object, so the source must outlive whoever keeps it.
  trov::trak_t const& trak() const override { return trak_; }
  uint64_t base_media_decode_time() const override { return 0; }
  // An empty optional is the end of the stream, so the source is at its end from the first call.
  trov::optional_full_sample_t next_sample() override { return {}; }

private:
  trov::trak_t trak_;
};

// Builds the expected text: role input_codec and code avc3 give input_codec="avc3" not
// implemented. Decoder cases use input_codec as the role, encoder cases output_codec.
std::string not_implemented(std::string const& role, std::string const& code)
{
  return role + "=\"" + code + "\" not implemented";
}

// Each call makes a new session, so no state passes from one case to the next through it.
trov::audio::session_ptr audio_session()
{
  return std::make_shared<trov::audio::session_impl_t>(nullptr);
}

mp4_process_context_t quiet_context()
{
  // The braces zero every field that is not set explicitly afterwards.
  mp4_process_context_t context{};
  context.log_level_ = 0;
  return context;
}

// ---------------------------------------------------------------------------
// Refusals

enum class stage_t { audio_decoder, audio_encoder, video_decoder, video_encoder };

struct refusal_case_t
{
  char const* name;
  stage_t stage;
  uint32_t code;
  // A std::string and not a char pointer, because not_implemented() puts the text together at run
  // time and the case has to own it.
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(refusal_case_t const& c, std::ostream* out) { *out << c.name; }

class codec_factory_refusal : public testing::TestWithParam<refusal_case_t>
{
};

// Each factory tried with the code of the case; the failure it gives.
void call_factory(stage_t stage, uint32_t code)
{
  // Declared ahead of the switch because the video sessions are given its address; it outlives the
  // temporaries created in each case.
  mp4_process_context_t context = quiet_context();
  switch(stage)
  {
  // A decoder takes the code from the sample entry of its source's track, hence the source made
  // just for this code.
  case stage_t::audio_decoder:
    trov::audio::create_decoder(
      audio_session(),
      std::make_unique<entry_only_source_t>(trov::fourcc::soun, code), 2);
    break;
  // An encoder takes the code from the target entry instead, so the input can be an ordinary
  // source without values. Its chunk list still holds one number, since next() divides by the
  // length of that list.
  case stage_t::audio_encoder:
    trov::audio::create_encoder(audio_session(),
                                trov_test::make_memory_audio_source(2, {}, {1}),
                                trov::audio_sample_entry_t(code));
    break;
  case stage_t::video_decoder:
    trov::video::create_decoder(
      trov::make_mfx_session(&context, trov::transcode_mode_sw),
      std::make_unique<entry_only_source_t>(trov::fourcc::vide, code));
    break;
  // The same split as for audio: the code travels in the target entry, and the frame queue feeding
  // the encoder is empty.
  case stage_t::video_encoder:
    trov::video::create_encoder(
      trov::make_mfx_session(&context, trov::transcode_mode_sw),
      trov::video::create_frame_queue({}), trov::video_sample_entry_t(code), 80);
    break;
  }
}

TEST_P(codec_factory_refusal, names_the_code_it_cannot_handle)
{
  refusal_case_t const& c = GetParam();
  // Sources and sessions are also made inside the lambda. The expected result code and message
  // tell the factory's refusal apart from a failure while setting those up.
  trov_test::expect_failure([&] { call_factory(c.stage, c.code); },
                            TROV_NOT_IMPLEMENTED, c.message);
}

// The unprintable audio code flips the top bit of the last byte: 0x61 ^ 0x80 is 0xe1, so the
// message shows 0x6d7034e1. The video one shows that leading zeros are kept, giving eight hex
// digits. Case names become test names, which allow no hyphen, so ac-3 is named ac3.
INSTANTIATE_TEST_SUITE_P(
  table, codec_factory_refusal,
  testing::Values(
    refusal_case_t{ "video_decoder_avc3", stage_t::video_decoder,
                    make_fourcc("avc3"), not_implemented("input_codec", "avc3") },
    refusal_case_t{ "video_decoder_hev1", stage_t::video_decoder,
                    make_fourcc("hev1"), not_implemented("input_codec", "hev1") },
    refusal_case_t{ "video_decoder_jpeg", stage_t::video_decoder,
                    make_fourcc("jpeg"), not_implemented("input_codec", "jpeg") },
    refusal_case_t{ "audio_decoder_ac3", stage_t::audio_decoder,
                    make_fourcc("ac-3"), not_implemented("input_codec", "ac-3") },
    refusal_case_t{ "audio_decoder_lpcm", stage_t::audio_decoder,
                    make_fourcc("lpcm"), not_implemented("input_codec", "lpcm") },
    refusal_case_t{ "video_encoder_hvc1", stage_t::video_encoder,
                    make_fourcc("hvc1"), not_implemented("output_codec", "hvc1") },
    refusal_case_t{ "video_encoder_avc3", stage_t::video_encoder,
                    make_fourcc("avc3"), not_implemented("output_codec", "avc3") },
    refusal_case_t{ "audio_encoder_ec3", stage_t::audio_encoder,
                    make_fourcc("ec-3"), not_implemented("output_codec", "ec-3") },
    // A code with a byte outside the printable range is shown in hex.
    refusal_case_t{ "audio_encoder_unprintable", stage_t::audio_encoder,
                    0x6d703461 ^ 0x80, not_implemented("output_codec", "0x6d7034e1") },
    refusal_case_t{ "video_decoder_unprintable", stage_t::video_decoder,
                    0x00000001, not_implemented("input_codec", "0x00000001") }),
  [](testing::TestParamInfo<refusal_case_t> const& info) { return info.param.name; });

TEST(codec_factory, decoders_need_an_input)
{
  mp4_process_context_t context = quiet_context();
  // The failure text quotes the condition that did not hold. Looking for that condition proves
  // that the null input was caught by its own check and not by some later failure with the same
  // code.
  std::string const audio = trov_test::failure_text(
    [] { trov::audio::create_decoder(audio_session(), nullptr, 2); }, TROV_500);
  EXPECT_NE(audio.find("'sample_source != nullptr'"), std::string::npos) << audio;
  std::string const video = trov_test::failure_text(
    [&] {
      // A real session is passed, so the null source is the one thing wrong with this call.
      trov::video::create_decoder(
        trov::make_mfx_session(&context, trov::transcode_mode_sw), nullptr);
    },
    TROV_500);
  EXPECT_NE(video.find("'sample_source != nullptr'"), std::string::npos) << video;
}

// ---------------------------------------------------------------------------
// Engine choice

struct mode_case_t
{
  char const* query;
  // The expected engine as a plain number: 0 for automatic, which is also the result without an
  // engine argument, 1 for software and 2 for hardware.
  uint32_t mode;
};

// The quotes keep the empty query visible in a failure report.
void PrintTo(mode_case_t const& c, std::ostream* out) { *out << '"' << c.query << '"'; }

class transcode_mode : public testing::TestWithParam<mode_case_t>
{
};

TEST_P(transcode_mode, last_engine_argument_wins)
{
  mp4_options_t options;
  std::string const query = GetParam().query;
  // Stops the test here if the query does not parse, since the mode would then say nothing about
  // the choice of engine.
  ASSERT_TRUE(options.parse(query.data(), query.size()));
  EXPECT_EQ(trov::get_transcode_mode(options), GetParam().mode);
}

// The presence of a name decides, not its value: transcode_hw=0 still gives 2. Names must match in
// full and in case, and one that does not match leaves an earlier choice alone, so
// transcode_sw&TRANSCODE_HW&transcode_hw2 stays at 1.
INSTANTIATE_TEST_SUITE_P(
  table, transcode_mode,
  testing::Values(mode_case_t{ "", 0 },
                  mode_case_t{ "file=a.mp4&format=mp4", 0 },
                  mode_case_t{ "transcode_sw", 1 },
                  mode_case_t{ "transcode_sw&transcode_hw", 2 },
                  mode_case_t{ "transcode_hw&transcode_auto", 0 },
                  mode_case_t{ "transcode_hw=0", 2 },
                  mode_case_t{ "transcode_sw=&x=1", 1 },
                  mode_case_t{ "TRANSCODE_HW", 0 },
                  mode_case_t{ "transcode_hw2&transcode_hwx=1", 0 },
                  mode_case_t{ "transcode_sw&TRANSCODE_HW&transcode_hw2", 1 },
                  // Escapes are decoded before names are compared.
                  mode_case_t{ "transcode%5Fhw=1", 2 }));

TEST(make_mfx_session, auto_and_software_open_the_software_runtime)
{
  mp4_process_context_t context = quiet_context();
  for(uint32_t mode : { trov::transcode_mode_auto, trov::transcode_mode_sw })
  {
    trov::mfx_session_ptr session = trov::make_mfx_session(&context, mode);
    ASSERT_NE(session, nullptr);
    // The session holds the caller's pointer and not a copy, so the context has to outlive the
    // session. Here it is declared outside the loop.
    EXPECT_EQ(session->get_context(), &context);
    EXPECT_EQ(session->implementation(), uint32_t(MFX_IMPL_SOFTWARE)) << mode;
    // The caller is the sole owner: no other shared pointer keeps the session, and with it the
    // context pointer, alive after this iteration.
    EXPECT_EQ(session.use_count(), 1);
  }
}

TEST(make_mfx_session, transcode_hw_asks_for_the_hardware_runtime)
{
  // This machine has no hardware runtime: the request's transcode_hw
  // reaches the SDK's dispatcher, which refuses.
  mp4_options_t options;
  // Both rules of the table at once: the later argument wins over transcode_sw, and its value 0
  // does not switch it off, so the mode is hardware.
  std::string const query = "transcode_sw&transcode_hw=0";
  ASSERT_TRUE(options.parse(query.data(), query.size()));
  mp4_process_context_t context = quiet_context();
  try
  {
    trov::make_mfx_session(&context, trov::get_transcode_mode(options));
    // Reached only when the session opened, which means the refusal checked below cannot be
    // observed on this host.
    GTEST_SKIP() << "a hardware media runtime is usable here";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.result_, TROV_500);
    // Just the start of the message is compared, because what follows depends on the failure
    // reported.
    EXPECT_TRUE(trov_test::starts_with(e.what(), "Can't initialize Media SDK: "))
      << e.what();
  }
}

// ---------------------------------------------------------------------------
// The stages chosen

// A short ffmpeg-made H.264 file (avc1), made once.
std::vector<uint8_t> const& avc1_file()
{
  // The lambda runs on the first call only, and later calls share the bytes. They are read into
  // memory while the temporary directory is in scope, so tests do not depend on the file. Callers
  // check for ffmpeg first, as the command cannot run without it.
  static std::vector<uint8_t> const bytes = [] {
    trov_test::temp_dir_t dir("quillon-factory");
    std::string const mp4 = dir.file("in.mp4");
    // Ten frames a second for half a second make 5 frames, the count the tests below expect. Width
    // 64 and height 48 are multiples of the 16-pixel macroblock, so no cropping is involved.
    trov_test::run_command(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "testsrc2=size=64x48:rate=10 -t 0.5 -pix_fmt yuv420p -c:v libx264 -g 5 " +
      mp4);
    return trov_test::read_bytes(mp4);
  }();
  return bytes;
}

TEST(codec_factory, avc1_input_gets_the_avc_decoder)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  mp4_process_context_t context = quiet_context();
  auto source = trov::create_fragment_samples_source_from_sample_table(
    trov_test::load_track(avc1_file(), trov::fourcc::vide));
  trov::video::frame_source_ptr decoder = trov::video::create_decoder(
    trov::make_mfx_session(&context, trov::transcode_mode_auto), std::move(source));
  std::vector<trov::video::frame_t> frames = trov_test::drain(*decoder);
  // An ASSERT, because the next lines index into the vector and an empty one must not get that
  // far.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0].width_, 64u);
  EXPECT_EQ(frames[0].height_, 48u);
}

TEST(codec_factory, avc1_target_gets_the_avc_encoder)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  // The input's own entry is the target: decoded and encoded again.
  mp4_process_context_t context = quiet_context();
  // One session serves both the decoder and the encoder, which run as a single chain.
  trov::mfx_session_ptr session =
    trov::make_mfx_session(&context, trov::transcode_mode_sw);
  auto source = trov::create_fragment_samples_source_from_sample_table(
    trov_test::load_track(avc1_file(), trov::fourcc::vide));
  // The entry belongs to the source's track, and the source is moved into the decoder below. The
  // clone gives the target a life of its own and lets its bit rates be changed. The cast relies on
  // the track having been loaded as video.
  std::unique_ptr<trov::video_sample_entry_t> target(
    static_cast<trov::video_sample_entry_t const&>(source->trak().get_sample_entry(1))
      .clone());
  target->avg_bitrate_ = 200000;
  target->max_bitrate_ = 400000;
  trov::unique_sample_source_ptr encoder = trov::video::create_encoder(
    session, trov::video::create_decoder(session, std::move(source)), *target, 80);
  auto const& entry =
    static_cast<trov::video_sample_entry_t const&>(encoder->trak().get_sample_entry(1));
  EXPECT_EQ(entry.fourcc_, trov::fourcc::avc1);
  // The decoder configuration is present before the first sample is pulled, so a writer can emit
  // the track header up front.
  EXPECT_NE(entry.avcC_, nullptr);
  std::size_t samples = 0;
  // Pulls until the empty optional. Five frames in and five samples out show that none stays
  // behind in the decoder or encoder at the end.
  while(encoder->next_sample())
    ++samples;
  EXPECT_EQ(samples, 5u);
}

TEST(codec_factory, jpeg_target_gets_the_jpeg_encoder)
{
  mp4_process_context_t context = quiet_context();
  // With no input file to copy an entry from, size and aspect ratio are set by hand. The checks
  // below expect them unchanged in the encoder's own entry.
  trov::video_sample_entry_t target(make_fourcc("jpeg"));
  target.width_ = 16;
  target.height_ = 8;
  target.pixel_aspect_ratio_ = trov::frac32_t(4, 3);
  std::deque<trov::video::frame_t> frames;
  frames.push_back(trov_test::flat_frame(16, 8, 0, 1000, 90));
  frames.push_back(trov_test::flat_frame(16, 8, 40, 1000, 90));
  trov::unique_sample_source_ptr encoder = trov::video::create_encoder(
    trov::make_mfx_session(&context, trov::transcode_mode_sw),
    trov::video::create_frame_queue(std::move(frames)), target, 80);
  auto const& entry = static_cast<trov::video_sample_entry_t const&>(
    encoder->trak().get_sample_entry(1));
  EXPECT_EQ(entry.fourcc_, make_fourcc("jpeg"));
  EXPECT_EQ(entry.width_, 16u);
  EXPECT_EQ(entry.height_, 8u);
  EXPECT_EQ(entry.pixel_aspect_ratio_.x_, 4u);
  EXPECT_EQ(entry.pixel_aspect_ratio_.y_, 3u);
  auto sample = encoder->next_sample();
  ASSERT_TRUE(sample.has_value());
  // The sample's data is a chain of buckets, so it is copied into one block of the right size
  // before single bytes are looked at.
  std::vector<uint8_t> bytes(buckets_size(sample->data()));
  trov::buckets_flatten_to_buffer(sample->data(), bytes.data());
  ASSERT_GE(bytes.size(), 2u);
  // Every JPEG image starts with the start-of-image marker, the bytes ff d8.
  EXPECT_EQ(bytes[0], 0xff);
  EXPECT_EQ(bytes[1], 0xd8);
}

// A short ffmpeg-made stereo AAC LC file (mp4a), made once.
std::vector<uint8_t> const& mp4a_file()
{
  // Made once and shared, like the H.264 file above. Half a second at 44100 Hz is 22050 frames,
  // the figure the decoder test compares with.
  static std::vector<uint8_t> const bytes = [] {
    trov_test::temp_dir_t dir("quillon-factory");
    std::string const m4a = dir.file("in.m4a");
    trov_test::run_command(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "sine=frequency=440:sample_rate=44100 -t 0.5 -ac 2 -c:a aac -b:a 96k " +
      m4a);
    return trov_test::read_bytes(m4a);
  }();
  return bytes;
}

TEST(codec_factory, mp4a_input_gets_the_aac_decoder)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  auto source = trov::create_fragment_samples_source_from_sample_table(
    trov_test::load_track(mp4a_file(), trov::fourcc::soun));
  // Mixed down to the channel count asked for.
  trov::audio::unique_filter_ptr decoder =
    trov::audio::create_decoder(audio_session(), std::move(source), 1);
  uint64_t frames = 0;
  // A buffer without samples marks the end, so the loop tests each buffer before counting it.
  for(trov::audio::buffer_t buffer = decoder->next(); buffer.num_samples_ != 0;
      buffer = decoder->next())
  {
    EXPECT_EQ(buffer.num_channels_, 1u);
    frames += buffer.num_samples_;
  }
  // The tolerance is one AAC frame of 1024 samples, as coding in whole frames can leave some
  // padding in the count.
  EXPECT_NEAR(double(frames), 22050.0, 1024.0);
}

TEST(codec_factory, mp4a_target_gets_the_aac_encoder)
{
  trov::audio_sample_entry_t target(trov::fourcc::mp4a);
  // Object type 2 is AAC LC. The rate and channel count here agree with the entry's own fields set
  // below and with the mono source.
  target.codec_config_ =
    trov::write_audio_specific_config(trov::audio_specific_config_t(2, 44100, 1));
  target.channel_count_ = 1;
  target.samplerate_ = 44100;
  target.avg_bitrate_ = 64000;
  trov::unique_sample_source_ptr encoder = trov::audio::create_encoder(
    audio_session(),
    trov_test::make_memory_audio_source(1, std::vector<int16_t>(2048, 100), { 2048 }),
    target);
  trov::sample_entry_t const& entry = encoder->trak().get_sample_entry(1);
  EXPECT_EQ(entry.fourcc_, trov::fourcc::mp4a);
  EXPECT_EQ(entry.codec_config_, target.codec_config_);
  // The timescale equals the sample rate, so durations count audio frames and the first sample
  // lasts 1024.
  EXPECT_EQ(encoder->trak().mdia_.mdhd_.timescale_, 44100u);
  auto sample = encoder->next_sample();
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->duration_, 1024u);
}

TEST(codec_factory, lpcm_target_gets_the_pcm_encoder)
{
  // PCM needs no codec configuration here: channel count and sample rate are all that is set.
  trov::audio_sample_entry_t target(make_fourcc("lpcm"));
  target.channel_count_ = 1;
  target.samplerate_ = 8000;
  trov::unique_sample_source_ptr encoder = trov::audio::create_encoder(
    audio_session(), trov_test::make_memory_audio_source(1, { 1, -2, 3 }, { 3 }),
    target);
  EXPECT_EQ(encoder->trak().get_sample_entry(1).fourcc_, make_fourcc("lpcm"));
  EXPECT_EQ(encoder->trak().mdia_.mdhd_.timescale_, 8000u);
  auto sample = encoder->next_sample();
  ASSERT_TRUE(sample.has_value());
  // The three frames of the upstream buffer come out as one sample, with a duration of 3 at a
  // timescale of 8000.
  EXPECT_EQ(sample->duration_, 3u);
  // Three frames of one channel at two bytes each make 6 bytes.
  EXPECT_EQ(buckets_size(sample->data()), 6u);
}

} // namespace
