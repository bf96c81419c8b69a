// The AAC decoder stage against a stand-in library with the same names
// (aac_library_fake.c, beside this program under the library's real name):
// every failure of the library reaches the caller with its code and text,
// the channel parameters follow the stream's channel count, the last access
// unit is flushed, and the priming plus the library's delay are dropped
// across access units.

#include "transcode/audio_decoder_aac.h"

#include "core/mp4_exception.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "support/test_util.h"
#include "transcode/aac_library_api.h"
#include "transcode/dynamic_library.h"
#include "transcode/mfx_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace {

using trov::audio::create_aac_decoder;

// AAC LC, 44.1 kHz; channel configuration 1 or 2; with the parametric
// stereo extension signalled (HE-AACv2, mono core at 22.05 kHz).
std::vector<uint8_t> const lc_mono = {0x12, 0x08};
std::vector<uint8_t> const lc_stereo = {0x12, 0x10};
std::vector<uint8_t> const he_v2 = {0xeb, 0x8a, 0x08, 0x00};
std::vector<uint8_t> const lc_pce = {0x12, 0x00};

// The access units of a track held in memory.
class memory_aac_source_t : public trov::sample_source_t
{
public:
  memory_aac_source_t(std::vector<uint8_t> const& config, int units, int64_t media_time)
    : trak_(0, trov::fourcc::soun), left_(units)
  {
    trak_.mdia_.mdhd_.timescale_ = 44100;
    auto entry = std::make_shared<trov::audio_sample_entry_t>(trov::fourcc::mp4a);
    entry->codec_config_ = config;
    entry->data_reference_index_ =
      trak_.mdia_.minf_.dref_.insert(trov::dref_entry_t::dref_entry_t_self());
    trak_.mdia_.minf_.stbl_.stsd_.insert(trov::fourcc::soun, entry);
    if(media_time != 0)
    {
      trov::edit_t edit;
      edit.media_time_ = media_time;
      trak_.edts_.edits_.push_back(edit);
    }
  }

  trov::trak_t const& trak() const override { return trak_; }
  uint64_t base_media_decode_time() const override { return 0; }
  trov::optional_full_sample_t next_sample() override
  {
    if(left_ == 0)
      return {};
    --left_;
    trov::unique_buckets_ptr data = trov::buckets_create();
    {
      trov::bucket_writer writer(data.get(), 0);
      uint8_t const bytes[] = {0x21, 0x10, 0x04, 0x60};
      writer.write_bytes(bytes, bytes + sizeof bytes);
    }
    return trov::full_sample_t(1024, 0, 1, 0, {}, std::move(data), trov::buckets_create());
  }

private:
  trov::trak_t trak_;
  int left_;
};

trov::unique_sample_source_ptr memory_source(std::vector<uint8_t> const& config, int units,
                                             int64_t media_time = 0)
{
  return std::make_unique<memory_aac_source_t>(config, units, media_time);
}

std::shared_ptr<trov::audio::session_impl_t> make_session()
{
  return std::make_shared<trov::audio::session_impl_t>(nullptr);
}

class aac_fake_test : public ::testing::Test
{
protected:
  aac_fake_test()
    : fake_(trov::aac_library_path()),
      set_(reinterpret_cast<void (*)(char const*, int)>(
        fake_.get_function("quillon_aac_fake_set"))),
      record_(reinterpret_cast<int (*)(char const*, int)>(
        fake_.get_function("quillon_aac_fake_record")))
  {
    reinterpret_cast<void (*)()>(fake_.get_function("quillon_aac_fake_reset"))();
  }

  // The (param, value) pairs of the SetParam calls, in order.
  std::vector<std::pair<int, int>> params() const
  {
    std::vector<std::pair<int, int>> pairs;
    for(int i = 0; i != record_("param_calls", 0); ++i)
      pairs.emplace_back(record_("param", i), record_("value", i));
    return pairs;
  }

  // The stand-in stays loaded (and keeps what it was told) for the test.
  trov::dynamic_library_t fake_;
  void (*set_)(char const*, int);
  int (*record_)(char const*, int);
};

TEST_F(aac_fake_test, library_failures_give_their_codes_and_texts)
{
  struct failure_case_t
  {
    char const* function;
    int code;
    trov_result result;
    std::string text; // whole message, or a part of an assertion's
    bool whole;
  };
  std::vector<failure_case_t> const cases = {
    {"aacDecoder_GetLibInfo", 5, TROV_FDK_AAC_ERROR, "aacDecoder_GetLibInfo()", true},
    {"open_null", 1, TROV_500, "handle_", false},
    {"aacDecoder_ConfigRaw", 0x2002, TROV_FDK_AAC_ERROR,
     "The AOT found in the configuration is not supported.", true},
    {"aacDecoder_ConfigRaw", 0x2004, TROV_FDK_AAC_ERROR, "Unkown Error", true},
    {"aacDecoder_ConfigRaw", 0x1000, TROV_FDK_AAC_ERROR, "", true},
    {"aacDecoder_SetParam", 0x2001, TROV_FDK_AAC_ERROR,
     "The handle passed to the function call was invalid (NULL).", true},
    {"aacDecoder_Fill", 0x1002, TROV_FDK_AAC_ERROR, "The input buffer ran out of bits.", true},
    {"leave_bytes", 1, TROV_500, "len == 0", false},
    {"aacDecoder_DecodeFrame", 0x4005, TROV_FDK_AAC_ERROR, "The embedded CRC did not match.",
     true},
    {"frame_size", 40000, TROV_500, "aac_decoder_t::fill", false},
  };
  for(failure_case_t const& c : cases)
  {
    SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.code));
    reinterpret_cast<void (*)()>(fake_.get_function("quillon_aac_fake_reset"))();
    set_(c.function, c.code);
    std::string const text = trov_test::failure_text(
      [&] {
        // Mono asked of a stereo stream: the channel parameter is set.
        auto decoder = create_aac_decoder(make_session(), memory_source(lc_stereo, 3), 1);
        decoder->next();
      },
      c.result);
    if(c.whole)
      EXPECT_EQ(text, c.text);
    else
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

TEST_F(aac_fake_test, the_decoder_is_closed_when_construction_fails_after_open)
{
  set_("aacDecoder_ConfigRaw", 0x2003);
  trov_test::failure_text(
    [&] { create_aac_decoder(make_session(), memory_source(lc_stereo, 1), 2); },
    TROV_FDK_AAC_ERROR);
  EXPECT_EQ(record_("closed", 0), 1);
  set_("aacDecoder_ConfigRaw", 0);
  create_aac_decoder(make_session(), memory_source(lc_stereo, 1), 2);
  EXPECT_EQ(record_("closed", 0), 2);
}

TEST_F(aac_fake_test, channel_parameters_follow_the_stream_channel_count)
{
  struct channel_case_t
  {
    std::vector<uint8_t> config;
    uint32_t channels;
    std::vector<std::pair<int, int>> want;
  };
  std::vector<channel_case_t> const cases = {
    {lc_mono, 2, {{trov::AAC_CONCEAL_METHOD, 1}, {trov::AAC_PCM_MIN_OUTPUT_CHANNELS, 2}}},
    {lc_stereo, 1, {{trov::AAC_CONCEAL_METHOD, 1}, {trov::AAC_PCM_MAX_OUTPUT_CHANNELS, 1}}},
    {lc_stereo, 2, {{trov::AAC_CONCEAL_METHOD, 1}}},
    {he_v2, 2, {{trov::AAC_CONCEAL_METHOD, 1}}},
    {he_v2, 1, {{trov::AAC_CONCEAL_METHOD, 1}, {trov::AAC_PCM_MAX_OUTPUT_CHANNELS, 1}}},
    // Channel configuration 0 (a program configuration element): no count
    // known, so both bounds are set.
    {lc_pce, 2,
     {{trov::AAC_CONCEAL_METHOD, 1},
      {trov::AAC_PCM_MAX_OUTPUT_CHANNELS, 2},
      {trov::AAC_PCM_MIN_OUTPUT_CHANNELS, 2}}},
  };
  for(channel_case_t const& c : cases)
  {
    reinterpret_cast<void (*)()>(fake_.get_function("quillon_aac_fake_reset"))();
    create_aac_decoder(make_session(), memory_source(c.config, 1), c.channels);
    EXPECT_EQ(params(), c.want) << "channels " << c.channels;
  }
}

TEST_F(aac_fake_test, only_the_last_access_unit_is_flushed)
{
  auto decoder = create_aac_decoder(make_session(), memory_source(lc_stereo, 3), 2);
  for(int i = 0; i != 3; ++i)
    EXPECT_EQ(decoder->next().num_samples_, 1024u);
  EXPECT_EQ(decoder->next().num_samples_, 0u);
  ASSERT_EQ(record_("decode_calls", 0), 3);
  EXPECT_EQ(record_("decode_flags", 0), 0);
  EXPECT_EQ(record_("decode_flags", 1), 0);
  EXPECT_EQ(record_("decode_flags", 2), int(trov::AACDEC_FLUSH));
}

TEST_F(aac_fake_test, a_track_without_samples_ends_at_once)
{
  auto decoder = create_aac_decoder(make_session(), memory_source(lc_stereo, 0), 2);
  EXPECT_EQ(decoder->next().num_samples_, 0u);
  EXPECT_EQ(record_("decode_calls", 0), 0);
}

// The first value of every frame is the count of frames decoded before it,
// so the first one handed out tells how many were dropped.
TEST_F(aac_fake_test, priming_and_delay_are_dropped_across_access_units)
{
  struct discard_case_t
  {
    int64_t media_time;
    int delay;
    uint32_t dropped;
  };
  for(discard_case_t const c : {discard_case_t{2048, 100, 2148}, discard_case_t{-1, 100, 100},
                                discard_case_t{0, 0, 0}, discard_case_t{1024, 0, 1024},
                                discard_case_t{5000, 7, 5007}})
  {
    reinterpret_cast<void (*)()>(fake_.get_function("quillon_aac_fake_reset"))();
    set_("output_delay", c.delay);
    auto decoder = create_aac_decoder(make_session(), memory_source(lc_stereo, 8, c.media_time), 2);
    trov::audio::buffer_t first = decoder->next();
    ASSERT_GT(first.num_samples_, 0u);
    EXPECT_EQ(uint32_t(first.data()[0]), c.dropped) << c.media_time;
    uint32_t total = first.num_samples_;
    while(uint32_t n = decoder->next().num_samples_)
      total += n;
    EXPECT_EQ(total, 8 * 1024 - c.dropped) << c.media_time;
  }
}

// The library's parts at info level; the discarding; at debug level every
// buffer of another size than 1024 frames, the final empty one among them.
TEST_F(aac_fake_test, log_lines)
{
  trov_test::mfx_logged_context_t logged(trov::log_level_debug);
  auto session = std::make_shared<trov::audio::session_impl_t>(&logged.context);
  auto decoder = create_aac_decoder(session, memory_source(lc_stereo, 3, 1000), 2);
  while(decoder->next().num_samples_ != 0)
    ;
  EXPECT_EQ(logged.at(trov::log_level_info),
            (std::vector<std::string>{"audio_decoder_aac(fake decoder=9.8.7, second part=1.0)",
                                      "audio_decoder_aac: discarding 1000 samples"}));
  EXPECT_EQ(logged.at(trov::log_level_debug),
            (std::vector<std::string>{"audio_decoder_aac: output 24 samples",
                                      "audio_decoder_aac: output 0 samples"}));
}

} // namespace
