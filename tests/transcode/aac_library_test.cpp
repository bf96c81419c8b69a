// libquillon_aac.so itself, through the bound tables the stages use: the
// encoder is AAC LC only, hands out the AudioSpecificConfig the codec layer
// writes and a delay of 1024, refuses HE targets, survives too small an
// output buffer; what it encodes decodes back close to the input; the
// decoder conceals a broken access unit (or reports it without
// concealment) and refuses what it cannot use. Exactly the fourteen
// functions are exported.

#include "transcode/aac_library_api.h"

#include "codec/aac_util.h"
#include "support/peers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace trov;

// An encoder for AAC LC at `rate` with `channels`, parameters applied.
struct encoder_fixture_t
{
  // The steps use EXPECT because a fatal ASSERT cannot return out of a constructor. A failed step
  // is reported, the later ones still run, and the test body goes on.
  encoder_fixture_t(unsigned rate, unsigned channels)
  {
    EXPECT_EQ(api_.aacEncOpen(&handle_, 0, 0), AACENC_OK);
    EXPECT_EQ(api_.aacEncoder_SetParam(handle_, AACENC_AOT, 2), AACENC_OK);
    // The bit rate is for the whole stream, so it grows with the channel count: stereo asks for
    // 128000, six channels for 384000.
    EXPECT_EQ(api_.aacEncoder_SetParam(handle_, AACENC_BITRATE, 64000 * channels), AACENC_OK);
    EXPECT_EQ(api_.aacEncoder_SetParam(handle_, AACENC_SAMPLERATE, rate), AACENC_OK);
    EXPECT_EQ(api_.aacEncoder_SetParam(handle_, AACENC_CHANNELMODE, channels), AACENC_OK);
    EXPECT_EQ(api_.aacEncoder_SetParam(handle_, AACENC_CHANNELORDER, 1), AACENC_OK);
    EXPECT_EQ(api_.aacEncoder_SetParam(handle_, AACENC_TRANSMUX, 0), AACENC_OK);
    // A call with null for everything but the handle encodes nothing; it applies the parameters
    // set above. It has to come after the last of them and before aacEncInfo, which reports the
    // resulting configuration.
    EXPECT_EQ(api_.aacEncEncode(handle_, nullptr, nullptr, nullptr, nullptr), AACENC_OK);
    EXPECT_EQ(api_.aacEncInfo(handle_, &info_), AACENC_OK);
  }
  // The fixture owns the handle. Pass it by reference, as encode_all does, since a copy would
  // close the same encoder a second time.
  ~encoder_fixture_t() { api_.aacEncClose(&handle_); }

  // One call: `values` in (none and -1 at the end), into `out` of `room`
  // bytes.
  int encode(std::vector<int16_t> const& values, int count, std::vector<uint8_t>& out,
             int room, AACENC_OutArgs& out_args)
  {
    void* in_ptr = const_cast<int16_t*>(values.data());
    int in_id = IN_AUDIO_DATA;
    // Buffer sizes are in bytes while `count` is in 16-bit values: 3000 values make in_size 6000
    // and numInSamples 3000.
    int in_size = int(values.size() * 2);
    int in_el = 2;
    // A negative count describes no input buffer at all, which together with numInSamples of -1
    // tells the encoder that the input has ended. The descriptors point at locals of this
    // function, so they are good for this one call.
    AACENC_BufDesc in{count < 0 ? 0 : 1, &in_ptr, &in_id, &in_size, &in_el};
    // `out` keeps the full `room` bytes after the call, whatever was written. Callers must take
    // just the first numOutBytes of it.
    out.resize(std::size_t(room));
    void* out_ptr = out.data();
    int out_id = OUT_BITSTREAM_DATA;
    int out_el = 1;
    AACENC_BufDesc out_desc{1, &out_ptr, &out_id, &room, &out_el};
    AACENC_InArgs in_args{count, 0};
    return api_.aacEncEncode(handle_, &in, &out_desc, &in_args, &out_args);
  }

  aac_encoder_api_t api_;
  HANDLE_AACENCODER handle_ = nullptr;
  // Filled once, at the end of the constructor. encode_all takes its output room from
  // maxOutBufBytes, and the round trip configures the decoder from confBuf.
  AACENC_InfoStruct info_{};
};

// Interleaved values, frames * channels of them. Channel c carries 440 * (c + 1) Hz, so stereo has
// 440 and 880 Hz and swapped channels would not pass for the input. The amplitude of 12000 stays
// well inside the 16-bit range.
std::vector<int16_t> sine(unsigned rate, unsigned channels, unsigned frames)
{
  std::vector<int16_t> values;
  for(unsigned i = 0; i != frames; ++i)
    for(unsigned c = 0; c != channels; ++c)
      values.push_back(int16_t(
        std::lrint(12000.0 * std::sin(2 * M_PI * (440.0 * (c + 1)) * i / rate))));
  return values;
}

// Every access unit of `values`, fed in pieces of `piece` values.
std::vector<std::vector<uint8_t>> encode_all(encoder_fixture_t& encoder,
                                             std::vector<int16_t> const& values,
                                             std::size_t piece)
{
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> out;
  std::size_t at = 0;
  // The bound turns an encoder that neither takes input nor reports its end into a test failure
  // instead of a hang.
  for(int guard = 0; guard != 100000; ++guard)
  {
    // Once all input is taken, n is 0, the chunk is empty and the count passed becomes -1. That
    // call is repeated until the encoder has handed out what it still holds and answers
    // AACENC_ENCODE_EOF.
    std::size_t const n = std::min(piece, values.size() - at);
    std::vector<int16_t> const chunk(values.begin() + long(at), values.begin() + long(at + n));
    AACENC_OutArgs out_args{};
    int const result = encoder.encode(chunk, at == values.size() ? -1 : int(n), out,
                                      int(encoder.info_.maxOutBufBytes), out_args);
    if(result == AACENC_ENCODE_EOF)
      return units;
    EXPECT_EQ(result, AACENC_OK);
    if(result != AACENC_OK)
      return units;
    // Advances by what the encoder took, not by what was offered, so values it left are offered
    // again in the next round.
    at += std::size_t(out_args.numInSamples);
    // A successful call may yield no unit, for instance while less than a frame has been gathered.
    // An empty unit must not be stored, as the decoder would count it as a lost one.
    if(out_args.numOutBytes != 0)
      units.emplace_back(out.begin(), out.begin() + out_args.numOutBytes);
  }
  ADD_FAILURE() << "the encoder never ended";
  return units;
}

TEST(aac_library, encoder_info_is_lc_with_the_codec_layers_configuration)
{
  for(auto [rate, channels] : {std::pair{48000u, 2u}, std::pair{44100u, 1u},
                               std::pair{48000u, 6u}, std::pair{22050u, 2u}})
  {
    encoder_fixture_t encoder(rate, channels);
    EXPECT_EQ(encoder.info_.frameLength, 1024u);
    EXPECT_EQ(encoder.info_.nDelay, 1024u);
    EXPECT_EQ(encoder.info_.inputChannels, channels);
    // AAC allows at most 6144 bits per channel in a frame, which is 768 bytes; six channels need
    // room for 4608.
    EXPECT_GE(encoder.info_.maxOutBufBytes, 768u * channels);
    // The expected bytes come from the codec layer's own writer, with object type 2 for LC, so the
    // two sources of the configuration cannot drift apart unnoticed.
    std::vector<uint8_t> const want =
      write_audio_specific_config(audio_specific_config_t(2, rate, channels));
    EXPECT_EQ(std::vector<uint8_t>(encoder.info_.confBuf,
                                   encoder.info_.confBuf + encoder.info_.confSize),
              want)
      << rate << " " << channels;
  }
}

TEST(aac_library, encoder_refuses_what_it_does_not_do)
{
  aac_encoder_api_t api;
  HANDLE_AACENCODER handle = nullptr;
  ASSERT_EQ(api.aacEncOpen(&handle, 0, 0), AACENC_OK);
  struct refused_t
  {
    int param;
    unsigned value;
  };
  // Object types 5 and 29 are the HE-AAC and HE-AACv2 targets, 1 is AAC Main, and 12345 Hz is not
  // a standard AAC rate. The refusals share one handle, and the encode call after the loop checks
  // that they left nothing to apply.
  for(refused_t const r : {refused_t{AACENC_AOT, 5}, refused_t{AACENC_AOT, 29},
                           refused_t{AACENC_AOT, 1}, refused_t{AACENC_SAMPLERATE, 12345},
                           refused_t{AACENC_CHANNELMODE, 0}, refused_t{AACENC_CHANNELMODE, 8},
                           refused_t{AACENC_CHANNELORDER, 0}, refused_t{AACENC_TRANSMUX, 2},
                           refused_t{AACENC_BITRATEMODE, 3}, refused_t{0x7777, 0}})
    EXPECT_EQ(api.aacEncoder_SetParam(handle, r.param, r.value), AACENC_UNSUPPORTED_PARAMETER)
      << r.param << " " << r.value;
  // Nothing set: no configuration to apply.
  EXPECT_EQ(api.aacEncEncode(handle, nullptr, nullptr, nullptr, nullptr), AACENC_INVALID_CONFIG);
  // Closing takes the address of the handle and clears it, so the caller is not left with a
  // dangling pointer.
  EXPECT_EQ(api.aacEncClose(&handle), AACENC_OK);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(std::string(aac_encoder_error_text(AACENC_UNSUPPORTED_PARAMETER)),
            "Parameter not available.");
}

// The round trip through both halves of the library, the encoder's delay
// dropped: a signal-to-noise ratio of an AAC encode at 64 kbit/s per channel.
TEST(aac_library, what_the_encoder_makes_decodes_back_close_to_the_input)
{
  unsigned const rate = 48000;
  encoder_fixture_t encoder(rate, 2);
  std::vector<int16_t> const input = sine(rate, 2, rate);
  // A piece of 3000 values is 1500 stereo frames, no multiple of 1024, so the encoder has to carry
  // remainders from call to call. The expected count is 50047 / 1024, rounded down to 48 units.
  std::vector<std::vector<uint8_t>> const units = encode_all(encoder, input, 3000);
  // 48000 frames and the 1024 of delay, in frames of 1024.
  EXPECT_EQ(units.size(), (48000u + 1024 + 1023) / 1024);

  aac_decoder_api_t api;
  HANDLE_AACDECODER decoder = api.aacDecoder_Open(TT_MP4_RAW, 1);
  ASSERT_NE(decoder, nullptr);
  unsigned char* conf[] = {encoder.info_.confBuf};
  unsigned int const conf_size[] = {encoder.info_.confSize};
  ASSERT_EQ(api.aacDecoder_ConfigRaw(decoder, conf, conf_size), AAC_DEC_OK);
  std::vector<int16_t> output;
  std::vector<int16_t> frame(4096 * 2);
  // Each unit is copied because aacDecoder_Fill wants pointers to mutable bytes and `units` is
  // const.
  for(std::vector<uint8_t> unit : units)
  {
    unsigned char* data[] = {unit.data()};
    unsigned int const size[] = {unsigned(unit.size())};
    // Goes in as the number of bytes on offer and comes back as the number left unread; 0 means
    // the whole unit was taken.
    unsigned int valid = size[0];
    ASSERT_EQ(api.aacDecoder_Fill(decoder, data, size, &valid), AAC_DEC_OK);
    ASSERT_EQ(valid, 0u);
    ASSERT_EQ(api.aacDecoder_DecodeFrame(decoder, frame.data(), int(frame.size()), 0), AAC_DEC_OK);
    CStreamInfo const* info = api.aacDecoder_GetStreamInfo(decoder);
    // frameSize counts sample frames per channel, so an LC frame of 1024 adds 2048 values and the
    // rest of the larger buffer is ignored.
    output.insert(output.end(), frame.begin(), frame.begin() + info->frameSize * 2);
  }
  // Concealment also makes DecodeFrame return AAC_DEC_OK, so the results in the loop alone would
  // not reveal a unit that failed to decode.
  EXPECT_EQ(api.aacDecoder_GetStreamInfo(decoder)->numLostAccessUnits, 0);
  api.aacDecoder_Close(decoder);

  // Guards the indexing below, which reads up to 2048 values past the input's length: 96000 + 2048
  // = 98048 are needed, and 48 units give 98304.
  ASSERT_GE(output.size(), input.size() + 1024 * 2);
  double signal = 0;
  double noise = 0;
  for(std::size_t i = 0; i != input.size(); ++i)
  {
    // The output lags the input by 1024 frames, or 2048 interleaved values. Comparing without this
    // shift would measure the delay as noise.
    double const d = double(output[i + 1024 * 2]) - input[i];
    signal += double(input[i]) * input[i];
    noise += d * d;
  }
  double const snr = 10 * std::log10(signal / noise);
  // 20 dB means that the noise has less than a hundredth of the signal's power.
  EXPECT_GT(snr, 20.0);
}

TEST(aac_library, too_small_an_output_buffer_keeps_the_access_unit)
{
  encoder_fixture_t encoder(48000, 1);
  std::vector<int16_t> const input = sine(48000, 1, 4096);
  std::vector<uint8_t> out;
  AACENC_OutArgs out_args{};
  std::size_t at = 0;
  // Feed until the first unit is ready, with a buffer of one byte.
  int result = AACENC_OK;
  // Calls succeed while no unit is ready, whatever the room. The first one that has a unit to
  // deliver fails on the single byte and ends the loop.
  for(int i = 0; i != 10 && result == AACENC_OK; ++i)
  {
    std::vector<int16_t> const chunk(input.begin() + long(at), input.begin() + long(at + 1024));
    result = encoder.encode(chunk, 1024, out, 1, out_args);
    // The failing call is counted too, by what it reports as taken, so the chunk offered
    // afterwards starts at the first value not yet consumed.
    at += std::size_t(out_args.numInSamples);
  }
  EXPECT_EQ(result, AACENC_ENCODE_ERROR);
  // The same unit comes with enough room, without taking input.
  std::vector<int16_t> const chunk(input.begin() + long(at), input.begin() + long(at + 1024));
  EXPECT_EQ(encoder.encode(chunk, 1024, out, int(encoder.info_.maxOutBufBytes), out_args),
            AACENC_OK);
  EXPECT_GT(out_args.numOutBytes, 1);
  // The pending unit goes out before new input is accepted. A caller that advanced by the 1024
  // values offered, instead of by this count, would lose them.
  EXPECT_EQ(out_args.numInSamples, 0);
}

struct decoder_fixture_t
{
  explicit decoder_fixture_t(std::vector<uint8_t> config)
    : config_(std::move(config)), handle_(api_.aacDecoder_Open(TT_MP4_RAW, 1))
  {
  }
  ~decoder_fixture_t() { api_.aacDecoder_Close(handle_); }

  // Kept apart from the constructor so that a test can check the result, including a refusal, or
  // decode without configuring.
  int configure()
  {
    unsigned char* conf[] = {config_.data()};
    unsigned int const size[] = {unsigned(config_.size())};
    return api_.aacDecoder_ConfigRaw(handle_, conf, size);
  }

  // `unit` is taken by value to have mutable bytes for the library. The result is that of the
  // first call to fail, and the size given to DecodeFrame is in values, not bytes.
  int decode(std::vector<uint8_t> unit, std::vector<int16_t>& out)
  {
    unsigned char* data[] = {unit.data()};
    unsigned int const size[] = {unsigned(unit.size())};
    unsigned int valid = size[0];
    int const filled = api_.aacDecoder_Fill(handle_, data, size, &valid);
    if(filled != AAC_DEC_OK)
      return filled;
    return api_.aacDecoder_DecodeFrame(handle_, out.data(), int(out.size()), 0);
  }

  // Members are initialised in this order, and the initialiser of handle_ calls through api_, so
  // api_ must stay ahead of it.
  aac_decoder_api_t api_;
  std::vector<uint8_t> config_;
  HANDLE_AACDECODER handle_;
};

TEST(aac_library, decoder_conceals_a_broken_access_unit_when_asked)
{
  std::vector<uint8_t> const broken = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  {
    decoder_fixture_t decoder({0x11, 0x90}); // LC 48 kHz stereo
    ASSERT_EQ(decoder.configure(), AAC_DEC_OK);
    // Filled with 7 so that the zeros expected below must have been written by the decoder. No
    // parameter is set here: concealment is on by default.
    std::vector<int16_t> out(4096 * 2, 7);
    EXPECT_EQ(decoder.decode(broken, out), AAC_DEC_OK);
    CStreamInfo const* info = decoder.api_.aacDecoder_GetStreamInfo(decoder.handle_);
    EXPECT_EQ(info->frameSize, 1024);
    EXPECT_EQ(info->numLostAccessUnits, 1);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 2048), std::vector<int16_t>(2048, 0));
    // An empty access unit is a lost one too.
    EXPECT_EQ(decoder.decode({}, out), AAC_DEC_OK);
    // `info` was fetched before this decode, yet shows the new count: it points at the decoder's
    // live record, not at a snapshot.
    EXPECT_EQ(info->numLostAccessUnits, 2);
  }
  {
    decoder_fixture_t decoder({0x11, 0x90});
    ASSERT_EQ(decoder.configure(), AAC_DEC_OK);
    // Method 0 turns concealment off, and the same bytes now surface as an error.
    ASSERT_EQ(decoder.api_.aacDecoder_SetParam(decoder.handle_, AAC_CONCEAL_METHOD, 0), AAC_DEC_OK);
    std::vector<int16_t> out(4096 * 2);
    EXPECT_EQ(decoder.decode(broken, out), AAC_DEC_PARSE_ERROR);
  }
}

// HE-AACv2 (object type 29: a mono core at 22.05 kHz, SBR to 44.1 kHz,
// parametric stereo) is two channels from the configuration on, and a lost
// access unit is concealed in two channels too.
TEST(aac_library, decoder_takes_parametric_stereo_as_two_channels)
{
  decoder_fixture_t decoder({0xeb, 0x8a, 0x08, 0x00});
  ASSERT_EQ(decoder.configure(), AAC_DEC_OK);
  CStreamInfo const* info = decoder.api_.aacDecoder_GetStreamInfo(decoder.handle_);
  EXPECT_EQ(info->numChannels, 2);
  std::vector<int16_t> out(4096 * 2);
  EXPECT_EQ(decoder.decode({}, out), AAC_DEC_OK);
  EXPECT_EQ(info->numChannels, 2);
}

TEST(aac_library, decoder_refuses_what_it_cannot_use)
{
  std::vector<int16_t> out(4096 * 2);
  {
    decoder_fixture_t decoder({});
    EXPECT_EQ(decoder.configure(), AAC_DEC_UNSUPPORTED_FORMAT);
    // Not configured.
    EXPECT_EQ(decoder.decode({1, 2, 3}, out), AAC_DEC_UNSUPPORTED_FORMAT);
  }
  {
    decoder_fixture_t decoder({0x11, 0x90});
    ASSERT_EQ(decoder.configure(), AAC_DEC_OK);
    // Nothing was filled, which differs from filling an empty unit: it is reported as missing
    // input, not concealed as a loss.
    EXPECT_EQ(decoder.api_.aacDecoder_DecodeFrame(decoder.handle_, out.data(), 4096, 0),
              AAC_DEC_NOT_ENOUGH_BITS);
    for(int bad : {0, 9, -2})
      EXPECT_NE(decoder.api_.aacDecoder_SetParam(decoder.handle_, AAC_PCM_MAX_OUTPUT_CHANNELS, bad),
                AAC_DEC_OK);
    // A second unit waits until the first is decoded.
    std::vector<uint8_t> unit(10, 0);
    unsigned char* data[] = {unit.data()};
    unsigned int const size[] = {10};
    unsigned int valid = 10;
    EXPECT_EQ(decoder.api_.aacDecoder_Fill(decoder.handle_, data, size, &valid), AAC_DEC_OK);
    EXPECT_EQ(valid, 0u);
    valid = 10;
    // The call succeeds although it takes nothing. Only `valid`, still 10, tells the caller that
    // the unit has to be offered again.
    EXPECT_EQ(decoder.api_.aacDecoder_Fill(decoder.handle_, data, size, &valid), AAC_DEC_OK);
    EXPECT_EQ(valid, 10u);
    // More bytes valid than the buffer holds.
    valid = 11;
    EXPECT_EQ(decoder.api_.aacDecoder_Fill(decoder.handle_, data, size, &valid),
              AAC_DEC_INVALID_HANDLE);
  }
}

TEST(aac_library, exports_exactly_the_fourteen_functions)
{
  if(!trov_test::have_program("nm"))
    QUILLON_SKIP_WITHOUT_PEER("nm is not installed");
  // -D lists the dynamic symbols, and --defined-only leaves out those the library merely imports.
  std::string const symbols =
    trov_test::run_command("nm -D --defined-only '" + aac_library_path() + "'");
  std::set<std::string> names;
  std::istringstream lines(symbols);
  std::string address, kind, name;
  // Each defined symbol prints as address, kind and name, which the loop reads as triples. Kind T
  // is a global function; comparing sets then catches a missing export as well as an extra one.
  while(lines >> address >> kind >> name)
    if(kind == "T")
      names.insert(name);
  std::set<std::string> const want = {
    "aacDecoder_GetLibInfo", "aacDecoder_Open", "aacDecoder_GetStreamInfo",
    "aacDecoder_Close", "aacDecoder_ConfigRaw", "aacDecoder_DecodeFrame",
    "aacDecoder_Fill", "aacDecoder_SetParam", "aacEncGetLibInfo", "aacEncOpen",
    "aacEncClose", "aacEncEncode", "aacEncInfo", "aacEncoder_SetParam"};
  EXPECT_EQ(names, want);
}

// Null handles and records are refused, never followed.
TEST(aac_library, null_handles_are_refused)
{
  aac_decoder_api_t decoder;
  aac_encoder_api_t encoder;
  EXPECT_EQ(decoder.aacDecoder_GetStreamInfo(nullptr), nullptr);
  EXPECT_EQ(decoder.aacDecoder_SetParam(nullptr, AAC_CONCEAL_METHOD, 1), AAC_DEC_INVALID_HANDLE);
  EXPECT_EQ(decoder.aacDecoder_ConfigRaw(nullptr, nullptr, nullptr), AAC_DEC_INVALID_HANDLE);
  EXPECT_EQ(decoder.aacDecoder_Open(1, 1), nullptr);
  EXPECT_NE(decoder.aacDecoder_GetLibInfo(nullptr), AAC_DEC_OK);
  // There is no result to check; the call passes by returning.
  decoder.aacDecoder_Close(nullptr);
  EXPECT_EQ(encoder.aacEncOpen(nullptr, 0, 0), AACENC_INVALID_HANDLE);
  EXPECT_EQ(encoder.aacEncEncode(nullptr, nullptr, nullptr, nullptr, nullptr),
            AACENC_INVALID_HANDLE);
  EXPECT_EQ(encoder.aacEncInfo(nullptr, nullptr), AACENC_INVALID_HANDLE);
  EXPECT_EQ(encoder.aacEncoder_SetParam(nullptr, AACENC_AOT, 2), AACENC_INVALID_HANDLE);
  std::vector<LIB_INFO> infos(aac_lib_info_count);
  // A record that already has a title is left alone and the next one is filled, so several
  // libraries can describe themselves in one array.
  infos[0].title = "taken";
  EXPECT_EQ(encoder.aacEncGetLibInfo(infos.data()), AACENC_OK);
  EXPECT_STREQ(infos[0].title, "taken");
  ASSERT_NE(infos[1].title, nullptr);
  // rfind with position 0 matches at the start only, so this checks the prefix and leaves the
  // version after it open.
  EXPECT_EQ(std::string(infos[1].versionStr).rfind("libavcodec ", 0), 0u);
}

} // namespace
