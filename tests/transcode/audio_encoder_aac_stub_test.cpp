// The AAC encoder stage against a scripted stand-in of the AAC library
// (tests/transcode/aac_encoder_stub.c, built under the library's name
// beside this program): the failure of every library call with its text,
// the parameters set and their order, the configuration check, the delay
// as the edit list, input buffers gathered into access units, the flush
// one access unit per call ended by end-of-file or by no bytes, and the
// handle closed whatever happens.

#include "transcode/audio_encoder_aac.h"

#include "codec/aac_util.h"
#include "core/mp4_exception.h"
#include "io/output_buckets.h"
#include "mp4/mp4_records.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "support/test_util.h"
#include "transcode/aac_library_api.h"
#include "transcode/audio_test_source.h"
#include "transcode/mfx_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>

namespace {

using trov::audio::create_aac_encoder;
using trov_test::make_memory_audio_source;

// The stand-in's script and record (tests/transcode/aac_encoder_stub.c).
enum stub_call_t : int
{
  // The values count up from 0 and cross to the library as the plain int in fail_call, so an
  // enumerator added in the middle renumbers those after it.
  stub_fail_none,
  stub_fail_lib_info,
  stub_fail_open,
  stub_fail_set_param,
  stub_fail_apply,
  stub_fail_info,
  stub_fail_encode,
  stub_fail_flush
};

// Handed over by pointer to a function found with dlsym, so no compiler checks it against the
// library's own declaration: order and types of the fields must agree on both sides. The defaults
// describe a run in which no call fails, but their conf_size of 0 does not pass the stage's size
// check; matching_script() fills that in.
struct stub_script_t
{
  int fail_call = stub_fail_none;
  int fail_param = 0;
  int error = 0;
  unsigned int delay = 1024;
  unsigned int conf_size = 0;
  unsigned char conf[64] = {};
  unsigned int input_channels = 2;
  unsigned int frame_length = 1024;
  // Access units the library still holds when the input ends. With flush_eof at 1 the flush then
  // ends by end-of-file, with 0 by a call that yields no bytes.
  int flush_units = 0;
  int flush_eof = 1;
};

struct stub_record_t
{
  int opens;
  int closes;
  int param_count;
  // One row per parameter set, in call order: the parameter's id, then its value. Only the first
  // param_count rows count.
  int params[32][2];
  int flush_calls;
  int encode_calls;
};

// The stand-in, loaded as the stage loads it (so both see one copy of its
// state) for as long as the test runs.
class stub_library_t
{
public:
  // Loading the same path again gives the same loaded library, with one set of globals. That is
  // how a script set here reaches the encoder stage, and how its calls show up in the record.
  stub_library_t() : handle_(dlopen(trov::aac_library_path().c_str(), RTLD_NOW))
  {
    if(handle_ == nullptr)
      throw std::runtime_error(dlerror());
    set_ = reinterpret_cast<void (*)(stub_script_t const*)>(
      dlsym(handle_, "aac_encoder_stub_set"));
    get_ = reinterpret_cast<stub_record_t const* (*)()>(
      dlsym(handle_, "aac_encoder_stub_get"));
    // A real AAC library at this path would load without complaint but lacks these two functions,
    // so the tests stop here instead of running against it.
    if(set_ == nullptr || get_ == nullptr)
      throw std::runtime_error("not the stand-in library");
  }
  ~stub_library_t() { dlclose(handle_); }

  // Callers pass temporaries, so the pointer holds only during the call. The tests also count on
  // each call starting the record afresh: they expect closes to be 1 although earlier tests closed
  // handles too.
  void set(stub_script_t const& script) { set_(&script); }
  stub_record_t const& record() const { return *get_(); }

private:
  void* handle_;
  void (*set_)(stub_script_t const*);
  stub_record_t const* (*get_)();
};

stub_library_t& stub()
{
  // Built on first use and shared by the whole program. If the constructor throws, the static
  // stays unbuilt and the next call tries again, so each test that needs the library reports the
  // failure.
  static stub_library_t library;
  return library;
}

trov::audio_sample_entry_t lc_target()
{
  // AAC LC (object type 2), 48 kHz, stereo. The same numbers are expected back as parameter values
  // in sets_the_parameters_of_the_target_in_order, so a change here needs one there.
  trov::audio_sample_entry_t entry(trov::fourcc::mp4a);
  entry.codec_config_ = trov::write_audio_specific_config(
    trov::audio_specific_config_t(2, 48000, 2));
  entry.samplerate_ = 48000;
  entry.avg_bitrate_ = 128000;
  return entry;
}

// A script whose configuration is the target's.
stub_script_t matching_script()
{
  stub_script_t script;
  std::vector<uint8_t> const config = lc_target().codec_config_;
  script.conf_size = static_cast<unsigned int>(config.size());
  // The stage compares these bytes with the target's own, so both come from lc_target(). The
  // configuration must fit the 64 bytes of conf.
  std::memcpy(script.conf, config.data(), config.size());
  return script;
}

// The values are interleaved for two channels, matching the script's input_channels, and the
// chunks are buffer sizes in frames. With the defaults the input is empty, which is enough for
// tests of the setup or of the flush alone.
trov::unique_sample_source_ptr make_encoder(
  std::vector<int16_t> values = {}, std::vector<uint32_t> chunks = { 1 },
  mp4_process_context_t* context = nullptr)
{
  return create_aac_encoder(std::make_shared<trov::audio::session_impl_t>(context),
                            make_memory_audio_source(2, std::move(values),
                                                     std::move(chunks)),
                            lc_target());
}

std::vector<uint8_t> bytes_of(trov::full_sample_t& sample)
{
  // The flattening writes into memory it is given, so the vector has to have its full size first.
  std::vector<uint8_t> bytes(buckets_size(sample.data()));
  trov::buckets_flatten_to_buffer(sample.data(), bytes.data());
  return bytes;
}

// ---------------------------------------------------------------------------
// Failures of the library's calls

struct failure_case_t
{
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  char const* name;
  int call;
  // The id of the parameter whose setting fails; 0 in the cases where another call fails.
  int param;
  int error;
  std::string condition;
};

void PrintTo(failure_case_t const& c, std::ostream* out) { *out << c.name; }

class aac_encoder_stub_failure : public testing::TestWithParam<failure_case_t>
{
};

TEST_P(aac_encoder_stub_failure, names_the_call_and_the_library_text)
{
  failure_case_t const& c = GetParam();
  stub_script_t script = matching_script();
  script.fail_call = c.call;
  script.fail_param = c.param;
  script.error = c.error;
  stub().set(script);
  std::string const text = trov_test::failure_text(
    [] {
      // 4096 values are 2048 stereo frames, two units of 1024, so this one body reaches every call
      // in the table: setup failures throw from make_encoder(), encode and flush failures from the
      // loop.
      auto encoder = make_encoder(std::vector<int16_t>(4096, 1), { 4096 });
      while(encoder->next_sample())
      {
      }
    },
    TROV_FDK_AAC_ERROR);
  // The quotes are part of the search, so nothing may stand before the call or after the library's
  // text.
  EXPECT_NE(text.find("'" + c.condition + "'"), std::string::npos) << text;
  // An opened handle is closed on the way out, before the unload.
  EXPECT_EQ(stub().record().closes, stub().record().opens);
}

std::string set_param(char const* name, char const* value)
{
  // The failure text quotes the call as the stage's source spells it. So `value` is the argument's
  // expression, such as audio_object_type, and renaming that variable in the stage changes the
  // expected text.
  return std::string("libfdk_aac_->aacEncoder_SetParam(handle_, ") + name + ", " +
         value + ")";
}

// Each of the 13 parameters has its own case, with the ids in the order the stage sets them. The
// error codes vary along the table, so the texts for the codes are checked along with the calls.
INSTANTIATE_TEST_SUITE_P(
  table, aac_encoder_stub_failure,
  testing::Values(
    failure_case_t{ "lib_info", stub_fail_lib_info, 0, 0x21,
                    "libfdk_aac_->aacEncGetLibInfo(infos.data()): Memory allocation failed." },
    failure_case_t{ "open", stub_fail_open, 0, 0x20,
                    "libfdk_aac_->aacEncOpen(&handle_, 0, 0): Handle passed to function "
                    "call was invalid." },
    failure_case_t{ "aot", stub_fail_set_param, 0x0100, 0x23,
                    set_param("AACENC_AOT", "audio_object_type") +
                      ": Configuration not provided." },
    failure_case_t{ "bitrate", stub_fail_set_param, 0x0101, 0x22,
                    set_param("AACENC_BITRATE", "audio_sample_entry.avg_bitrate_") +
                      ": Parameter not available." },
    failure_case_t{ "bitratemode", stub_fail_set_param, 0x0102, 0x40,
                    set_param("AACENC_BITRATEMODE", "0") + ": General initialization error." },
    failure_case_t{ "samplerate", stub_fail_set_param, 0x0103, 0x42,
                    set_param("AACENC_SAMPLERATE", "samplerate") +
                      ": SBR library initialization error." },
    failure_case_t{ "channelmode", stub_fail_set_param, 0x0106, 0x43,
                    set_param("AACENC_CHANNELMODE", "channel_mode") +
                      ": Transport library initialization error." },
    failure_case_t{ "channelorder", stub_fail_set_param, 0x0107, 0x44,
                    set_param("AACENC_CHANNELORDER", "1") +
                      ": Meta data library initialization error." },
    failure_case_t{ "afterburner", stub_fail_set_param, 0x0200, 0x60,
                    set_param("AACENC_AFTERBURNER", "1") +
                      ": The encoding process was interrupted by an unexpected error." },
    failure_case_t{ "transmux", stub_fail_set_param, 0x0300, 0x80,
                    set_param("AACENC_TRANSMUX", "0") + ": End of file reached." },
    failure_case_t{ "signaling", stub_fail_set_param, 0x0302, 0x41,
                    set_param("AACENC_SIGNALING_MODE", "1") +
                      ": AAC library initialization error." },
    failure_case_t{ "tpsubframes", stub_fail_set_param, 0x0303, 0x20,
                    set_param("AACENC_TPSUBFRAMES", "1") +
                      ": Handle passed to function call was invalid." },
    failure_case_t{ "protection", stub_fail_set_param, 0x0306, 0x21,
                    set_param("AACENC_PROTECTION", "0") + ": Memory allocation failed." },
    failure_case_t{ "ancillary", stub_fail_set_param, 0x0500, 0x23,
                    set_param("AACENC_ANCILLARY_BITRATE", "0") +
                      ": Configuration not provided." },
    failure_case_t{ "metadata", stub_fail_set_param, 0x0600, 0x7f,
                    set_param("AACENC_METADATA_MODE", "0") + ": Unkown Error" },
    failure_case_t{ "apply", stub_fail_apply, 0, 0x40,
                    "libfdk_aac_->aacEncEncode(handle_, nullptr, nullptr, nullptr, "
                    "nullptr): General initialization error." },
    failure_case_t{ "info", stub_fail_info, 0, 0x41,
                    "libfdk_aac_->aacEncInfo(handle_, &info_): AAC library "
                    "initialization error." },
    failure_case_t{ "encode", stub_fail_encode, 0, 0x60,
                    "libfdk_aac_->aacEncEncode( handle_, &in_buf, &out_buf, &in_args, "
                    "&out_args): The encoding process was interrupted by an unexpected "
                    "error." },
    failure_case_t{ "flush", stub_fail_flush, 0, 0x21, "err: Memory allocation failed." }),
  [](testing::TestParamInfo<failure_case_t> const& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Configuration

TEST(aac_encoder_stub, sets_the_parameters_of_the_target_in_order)
{
  stub().set(matching_script());
  // The parameters are set during creation, so no sample is read. The returned encoder dies at the
  // end of this statement, which is why one close is already expected below.
  make_encoder();
  std::vector<std::pair<int, int>> const want = {
    { 0x0100, 2 }, { 0x0101, 128000 }, { 0x0102, 0 }, { 0x0103, 48000 },
    { 0x0106, 2 }, { 0x0107, 1 },      { 0x0200, 1 }, { 0x0300, 0 },
    { 0x0302, 1 }, { 0x0303, 1 },      { 0x0306, 0 }, { 0x0500, 0 },
    { 0x0600, 0 }
  };
  stub_record_t const& record = stub().record();
  // Stops the test on a mismatch, so the loop never compares rows that were not recorded.
  ASSERT_EQ(record.param_count, int(want.size()));
  for(std::size_t i = 0; i != want.size(); ++i)
  {
    EXPECT_EQ(record.params[i][0], want[i].first) << i;
    EXPECT_EQ(record.params[i][1], want[i].second) << i;
  }
  EXPECT_EQ(record.opens, 1);
  EXPECT_EQ(record.closes, 1);
}

TEST(aac_encoder_stub, configuration_of_other_bytes_is_refused)
{
  stub_script_t script = matching_script();
  // The second byte is 0x90, with the channel configuration in bits 6 to 3. Flipping 0x08 turns 2
  // (0010) into 3 (0011): the length stays the same, so only the byte comparison can refuse it.
  script.conf[1] ^= 0x08;
  stub().set(script);
  std::string const text = trov_test::failure_text([] { make_encoder(); }, TROV_500);
  EXPECT_NE(text.find("'std::memcmp(data.data(), info_.confBuf, info_.confSize) == 0'"),
            std::string::npos)
    << text;
  // Starts again from matching bytes, so that the length, 3 against 2, is the only difference
  // left.
  script = matching_script();
  script.conf_size = 3;
  stub().set(script);
  std::string const size_text = trov_test::failure_text([] { make_encoder(); }, TROV_500);
  EXPECT_NE(size_text.find("'info_.confSize == data.size()'"), std::string::npos)
    << size_text;
  // Counts the second attempt only. The handle was open when the check failed, and a failed
  // creation must still close it.
  EXPECT_EQ(stub().record().closes, 1);
}

TEST(aac_encoder_stub, delay_becomes_the_edit_list)
{
  for(unsigned int delay : { 2048u, 0u })
  {
    stub_script_t script = matching_script();
    script.delay = delay;
    stub().set(script);
    // Declared before the encoder and so destroyed after it, since the encoder's session holds a
    // pointer to this context.
    trov_test::mfx_logged_context_t log(3);
    auto encoder = make_encoder({}, { 1 }, &log.context);
    trov::edts_t const& edts = encoder->trak().edts_;
    if(delay == 0)
    {
      // Without a delay there is no edit at all, not one that starts at 0.
      EXPECT_TRUE(edts.empty());
      continue;
    }
    ASSERT_EQ(edts.edits_.size(), 1u);
    EXPECT_EQ(edts.edits_[0].segment_duration_, 0u);
    // In the track's 48 kHz ticks: playback starts 2048 frames in, about 43 ms, past the encoder's
    // priming.
    EXPECT_EQ(edts.edits_[0].media_time_, 2048);
    EXPECT_EQ(edts.edits_[0].media_rate_integer_, 1);
    EXPECT_TRUE(log.has(3, "audio_encoder_aac: nDelay=2048 coreDelay=1024"));
    // The titled records, in array order.
    EXPECT_TRUE(log.has(3, "audio_encoder_aac(stub encoder=1.2.3, stub transport=4.5)"));
  }
}

// ---------------------------------------------------------------------------
// Encoding and flushing

TEST(aac_encoder_stub, gathers_input_into_units_then_flushes_one_per_call)
{
  stub_script_t script = matching_script();
  script.flush_units = 3;
  stub().set(script);
  // Level 4 takes in the line logged per sample; the totals are logged at level 3.
  trov_test::mfx_logged_context_t log(4);
  // 2.5 frames in buffers of 300 frames: several buffers per unit.
  auto encoder = make_encoder(std::vector<int16_t>(2560 * 2, 5), { 300 }, &log.context);
  std::vector<uint8_t> firsts;
  while(auto sample = encoder->next_sample())
  {
    // 2560 frames are two units of 1024 and 512 left over. The first unit needs four buffers (1200
    // frames) and the second is full within the seventh (2100), so frames must carry over from one
    // unit to the next.
    EXPECT_EQ(sample->duration_, 1024u);
    std::vector<uint8_t> const bytes = bytes_of(*sample);
    ASSERT_EQ(bytes.size(), 5u);
    firsts.push_back(bytes[0]);
  }
  // Two whole frames, then the three the flush holds, one per call.
  ASSERT_EQ(firsts.size(), 5u);
  // Units from the flush start with 100, 101 and so on, which shows that none is lost, repeated or
  // out of order.
  EXPECT_EQ(firsts[2], 100);
  EXPECT_EQ(firsts[3], 101);
  EXPECT_EQ(firsts[4], 102);
  // Three calls that each give a unit and a fourth that reports the end.
  EXPECT_EQ(stub().record().flush_calls, 4);
  // Samples are numbered from 0, so this is the fifth and last.
  EXPECT_TRUE(log.has(4, "audio_encoder_aac: sample=4 duration= 1024 size= 5"));
  EXPECT_TRUE(log.has(3, "audio_encoder_aac: encoded 5 samples"));
  // Once ended, the library is not asked again.
  EXPECT_FALSE(encoder->next_sample().has_value());
  EXPECT_EQ(stub().record().flush_calls, 4);
  // Destroyed by hand so that the close can be seen in the record before the test ends.
  encoder.reset();
  EXPECT_EQ(stub().record().closes, 1);
}

TEST(aac_encoder_stub, flush_also_ends_on_no_bytes)
{
  stub_script_t script = matching_script();
  script.flush_units = 1;
  script.flush_eof = 0;
  stub().set(script);
  trov_test::mfx_logged_context_t log(3);
  auto encoder = make_encoder({}, { 1 }, &log.context);
  // The input is empty, so this sample can only come from the flush.
  EXPECT_TRUE(encoder->next_sample().has_value());
  EXPECT_FALSE(encoder->next_sample().has_value());
  EXPECT_TRUE(log.has(3, "audio_encoder_aac: encoded 1 samples"));
}

TEST(aac_encoder_stub, empty_input_with_nothing_held_logs_no_sample)
{
  stub().set(matching_script());
  trov_test::mfx_logged_context_t log(3);
  auto encoder = make_encoder({}, { 1 }, &log.context);
  EXPECT_FALSE(encoder->next_sample().has_value());
  EXPECT_TRUE(log.has(3, "audio_encoder_aac: encoded 0 samples"));
  // Even with no input the library is asked once, as it alone knows whether it holds anything.
  EXPECT_EQ(stub().record().flush_calls, 1);
}

TEST(aac_encoder_stub, flush_that_never_ends_is_cut_off)
{
  stub_script_t script = matching_script();
  // Far more units than the stage accepts, standing in for a library that never reports its end.
  script.flush_units = 1000000;
  stub().set(script);
  auto encoder = make_encoder();
  std::string const text = trov_test::failure_text(
    [&] {
      while(encoder->next_sample())
      {
      }
    },
    TROV_500);
  // Looks for the counter's name only, and the bound below is loose, so the stage's exact limit
  // can change without breaking this test.
  EXPECT_NE(text.find("flushed_units_"), std::string::npos) << text;
  EXPECT_LT(stub().record().flush_calls, 20);
}

} // namespace
