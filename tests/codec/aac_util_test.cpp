/*
 * Checks how AAC AudioSpecificConfig records are parsed, built and serialised, and how ADTS
 * headers are written, patched and turned back into such records. Two tables carry the field-level
 * work: one pairs input bytes with expected fields, the other pairs constructor arguments with
 * expected fields and output bytes, and the round-trip test draws its records from both. Failure
 * tests compare the error text as well as the result code. The fixture-based tests at the end take
 * ffmpeg and ffprobe as the reference, reading media that two lazily built singletons encode in
 * parallel on first use.
 */
#include "codec/aac_util.h"

#include "codec/codec_test_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using trov::audio_specific_config_t;
using trov_test::bit_packer_t;
using trov_test::bytes_of_hex;
using trov_test::hex_of_bytes;

// Expected field values of a parsed record.
struct expected_asc_t
{
  // The tables fill this struct by position and nearly all fields share one type, so a field
  // inserted or moved here shifts the numbers of the cases without a compile error.
  uint32_t audio_object_type_;
  uint32_t sampling_frequency_index_;
  uint32_t sampling_frequency_;
  uint32_t channel_configuration_;
  // Three states: -1 when the record says nothing about SBR, 0 when it marks SBR absent, 1 when
  // SBR is present. The PS flag below uses the same scheme.
  int32_t sbr_present_flag_;
  int32_t ps_present_flag_;
  uint32_t extension_audio_object_type_;
  uint32_t extension_sampling_frequency_index_;
  uint32_t extension_sampling_frequency_;
  // What get_audio_object_type() reports: 29 with PS and 5 with SBR over an LC core, otherwise the
  // core type. A type 17 core with SBR still reports 17.
  uint32_t effective_object_type;
  // What get_samplerate() reports: the extension rate when SBR is present, otherwise the core
  // rate. A 24000 Hz core with SBR at 48000 gives 48000.
  uint32_t output_rate;
};

// Uses non-fatal expectations, so one bad record shows all its wrong fields in one run. The
// failure lines point here, which is why callers set a SCOPED_TRACE naming the case first.
void expect_fields(audio_specific_config_t const& asc, expected_asc_t const& e)
{
  EXPECT_EQ(asc.audio_object_type_, e.audio_object_type_);
  EXPECT_EQ(asc.sampling_frequency_index_, e.sampling_frequency_index_);
  EXPECT_EQ(asc.sampling_frequency_, e.sampling_frequency_);
  EXPECT_EQ(asc.channel_configuration_, e.channel_configuration_);
  EXPECT_EQ(asc.sbr_present_flag_, e.sbr_present_flag_);
  EXPECT_EQ(asc.ps_present_flag_, e.ps_present_flag_);
  EXPECT_EQ(asc.extension_audio_object_type_, e.extension_audio_object_type_);
  EXPECT_EQ(asc.extension_sampling_frequency_index_,
            e.extension_sampling_frequency_index_);
  EXPECT_EQ(asc.extension_sampling_frequency_, e.extension_sampling_frequency_);
  EXPECT_EQ(asc.get_audio_object_type(), e.effective_object_type);
  EXPECT_EQ(asc.get_samplerate(), e.output_rate);
}

// The backward-compatible SBR signalling of ISO/IEC 14496-3 1.6.5.2 after
// a core configuration: syncExtensionType 0x2B7, extensionAudioObjectType
// 5, sbrPresentFlag and the SBR rate.
bit_packer_t& sbr_extension(bit_packer_t& p, uint32_t index)
{
  // Appends 21 bits (11 + 5 + 1 + 4) and returns the same packer, so a caller can go on with an
  // explicit 24-bit rate after index 15 or with the PS extension. The non-const reference cannot
  // bind to a temporary, hence the named packers in the cases that call this.
  return p.field("syncExtensionType", 11, 0x2b7)
    .field("extensionAudioObjectType", 5, 5)
    .field("sbrPresentFlag", 1, 1)
    .field("extensionSamplingFrequencyIndex", 4, index);
}

struct parse_case_t
{
  char const* name;
  std::vector<uint8_t> bytes;
  expected_asc_t expected;
};

// Each case holds the raw record and the fields it must parse to. RoundTrips reuses these cases,
// so an addition here also has to survive being written and read again, unless the filter there
// leaves it out.
std::vector<parse_case_t> parse_cases()
{
  std::vector<parse_case_t> cases;
  // 0x1210 is 00010 0100 0010 000 in bits: object type 2, index 4 (44100 Hz), channel
  // configuration 2 and three zero GASpecificConfig flags.
  cases.push_back({"lc_44100_stereo", bytes_of_hex("1210"),
                   {2, 4, 44100, 2, -1, -1, 0, 0, 0, 2, 44100}});
  // Bits 00101 0110 0010 0011 00010 000: type 5 comes first, then core index 6, two channels,
  // extension index 3 and at last the real core type 2. The parser has to move the 5 into the
  // extension type and store 2 as the object type.
  cases.push_back({"he_hierarchical", bytes_of_hex("2b118800"),
                   {2, 6, 24000, 2, 1, -1, 5, 3, 48000, 5, 48000}});
  // The same stream parameters as the case before, signalled after the core: 0x1310 is the LC core
  // at index 6, then come 0x2b7 (11 bits), 5 (5 bits), flag 1, index 3 and three padding bits.
  cases.push_back({"he_backward_compatible", bytes_of_hex("131056e598"),
                   {2, 6, 24000, 2, 1, -1, 5, 3, 48000, 5, 48000}});
  // ffmpeg's native encoder marks SBR absent explicitly.
  cases.push_back({"lc_sbr_absent", bytes_of_hex("121056e500"),
                   {2, 4, 44100, 2, 0, -1, 5, 0, 0, 2, 44100}});
  // Object types above 30 use an escape: five one-bits (31), then six bits added to 32. Here 11111
  // 000010 gives 32 + 2 = 34, followed by index 3 and channel configuration 2.
  cases.push_back({"mp3_escape", bytes_of_hex("f84640"),
                   {34, 3, 48000, 2, -1, -1, 0, 0, 0, 34, 48000}});
  // 16 bits left but no sync word: parsing just ends.
  cases.push_back({"no_sync_word", bytes_of_hex("12100000"),
                   {2, 4, 44100, 2, -1, -1, 0, 0, 0, 2, 44100}});
  // A reserved index is no parse error: the index is kept as read and the rate becomes 0, which
  // get_samplerate() passes on.
  cases.push_back({"reserved_index_13",
                   bit_packer_t()
                     .field("audioObjectType", 5, 2)
                     .field("samplingFrequencyIndex", 4, 13)
                     .field("channelConfiguration", 4, 1)
                     .field("GASpecificConfig", 3, 0)
                     .get(),
                   {2, 13, 0, 1, -1, -1, 0, 0, 0, 2, 0}});
  // Index 15 announces a literal 24-bit rate between the index and the channel configuration, so
  // this core takes 40 bits instead of 16.
  cases.push_back({"explicit_rate",
                   bit_packer_t()
                     .field("audioObjectType", 5, 2)
                     .field("samplingFrequencyIndex", 4, 15)
                     .field("samplingFrequency", 24, 50000)
                     .field("channelConfiguration", 4, 2)
                     .field("GASpecificConfig", 3, 0)
                     .get(),
                   {2, 15, 50000, 2, -1, -1, 0, 0, 0, 2, 50000}});

  // HE-AAC v2, explicit hierarchical signalling (ISO/IEC 14496-3 1.6.2.1):
  // object type 29 announces SBR and PS before the core configuration.
  cases.push_back({"he_v2_hierarchical",
                   bit_packer_t()
                     .field("audioObjectType", 5, 29)
                     .field("samplingFrequencyIndex", 4, 6)
                     .field("channelConfiguration", 4, 1)
                     .field("extensionSamplingFrequencyIndex", 4, 3)
                     .field("audioObjectType", 5, 2)
                     .field("frameLengthFlag", 1, 0)
                     .field("dependsOnCoreCoder", 1, 0)
                     .field("extensionFlag", 1, 0)
                     .get(),
                   {2, 6, 24000, 1, 1, 1, 5, 3, 48000, 29, 48000}});
  // Hierarchical SBR with an explicit extension rate.
  cases.push_back({"he_hierarchical_explicit_rate",
                   bit_packer_t()
                     .field("audioObjectType", 5, 5)
                     .field("samplingFrequencyIndex", 4, 15)
                     .field("samplingFrequency", 24, 25000)
                     .field("channelConfiguration", 4, 2)
                     .field("extensionSamplingFrequencyIndex", 4, 15)
                     .field("extensionSamplingFrequency", 24, 50000)
                     .field("audioObjectType", 5, 2)
                     .field("GASpecificConfig", 3, 0)
                     .get(),
                   {2, 15, 25000, 2, 1, -1, 5, 15, 50000, 5, 50000}});
  // HE-AAC v2, backward-compatible: core LC, then SBR, then PS (0x548).
  {
    // The core ends at bit 16, SBR adds 21 bits and PS 12 more, 49 in total. The PS sync word
    // therefore starts in the middle of a byte, right behind the SBR index.
    bit_packer_t p;
    p.field("audioObjectType", 5, 2)
      .field("samplingFrequencyIndex", 4, 7)
      .field("channelConfiguration", 4, 1)
      .field("GASpecificConfig", 3, 0);
    sbr_extension(p, 4)
      .field("syncExtensionType", 11, 0x548)
      .field("psPresentFlag", 1, 1);
    cases.push_back({"he_v2_backward_compatible", p.get(),
                     {2, 7, 22050, 1, 1, 1, 5, 4, 44100, 29, 44100}});
  }
  // The same with psPresentFlag 0.
  {
    // PS marked absent must be stored as 0, not as the -1 of a record that never mentions PS, and
    // the effective type falls back from 29 to 5.
    bit_packer_t p;
    p.field("audioObjectType", 5, 2)
      .field("samplingFrequencyIndex", 4, 7)
      .field("channelConfiguration", 4, 1)
      .field("GASpecificConfig", 3, 0);
    sbr_extension(p, 4)
      .field("syncExtensionType", 11, 0x548)
      .field("psPresentFlag", 1, 0);
    cases.push_back({"he_ps_absent", p.get(),
                     {2, 7, 22050, 1, 1, 0, 5, 4, 44100, 5, 44100}});
  }
  // An extension of another type than SBR is recorded and ends parsing.
  cases.push_back({"other_extension",
                   bit_packer_t()
                     .field("audioObjectType", 5, 2)
                     .field("samplingFrequencyIndex", 4, 3)
                     .field("channelConfiguration", 4, 2)
                     .field("GASpecificConfig", 3, 0)
                     .field("syncExtensionType", 11, 0x2b7)
                     .field("extensionAudioObjectType", 5, 22)
                     .field("padding", 8, 0xff)
                     .get(),
                   {2, 3, 48000, 2, -1, -1, 22, 0, 0, 2, 48000}});

  // GASpecificConfig variants: a wrong field length would misplace the SBR
  // signalling that follows.
  {
    // dependsOnCoreCoder 1 inserts a 14-bit delay before extensionFlag, so the core is 30 bits
    // long. With the delay all ones, a parser that skipped too few bits would meet ones where the
    // sync word should begin.
    bit_packer_t p;
    p.field("audioObjectType", 5, 2)
      .field("samplingFrequencyIndex", 4, 6)
      .field("channelConfiguration", 4, 2)
      .field("frameLengthFlag", 1, 1)
      .field("dependsOnCoreCoder", 1, 1)
      .field("coreCoderDelay", 14, 0x3fff)
      .field("extensionFlag", 1, 0);
    sbr_extension(p, 3);
    cases.push_back({"core_coder_delay", p.get(),
                     {2, 6, 24000, 2, 1, -1, 5, 3, 48000, 5, 48000}});
  }
  {
    bit_packer_t p;
    // For type 17, extensionFlag 1 brings in three resilience flags and extensionFlag3, 20 bits
    // before the SBR sync word. The effective type stays 17 although SBR is present, while the
    // output rate does follow the extension.
    p.field("audioObjectType", 5, 17)
      .field("samplingFrequencyIndex", 4, 6)
      .field("channelConfiguration", 4, 2)
      .field("frameLengthFlag", 1, 0)
      .field("dependsOnCoreCoder", 1, 0)
      .field("extensionFlag", 1, 1)
      .field("aacSectionDataResilienceFlag", 1, 1)
      .field("aacScalefactorDataResilienceFlag", 1, 1)
      .field("aacSpectralDataResilienceFlag", 1, 1)
      .field("extensionFlag3", 1, 1);
    sbr_extension(p, 3);
    cases.push_back({"er_aac_lc_resilience", p.get(),
                     {17, 6, 24000, 2, 1, -1, 5, 3, 48000, 17, 48000}});
  }
  {
    bit_packer_t p;
    // Type 20 carries a 3-bit layerNr ahead of extensionFlag's own payload, unlike type 17, which
    // makes the core 23 bits long. The layer number is all ones and the flags after it zero, so a
    // wrong width shows up in what follows.
    p.field("audioObjectType", 5, 20)
      .field("samplingFrequencyIndex", 4, 6)
      .field("channelConfiguration", 4, 2)
      .field("frameLengthFlag", 1, 0)
      .field("dependsOnCoreCoder", 1, 0)
      .field("extensionFlag", 1, 1)
      .field("layerNr", 3, 7)
      .field("aacSectionDataResilienceFlag", 1, 0)
      .field("aacScalefactorDataResilienceFlag", 1, 0)
      .field("aacSpectralDataResilienceFlag", 1, 0)
      .field("extensionFlag3", 1, 0);
    sbr_extension(p, 3);
    cases.push_back({"er_aac_scalable_layer", p.get(),
                     {20, 6, 24000, 2, 1, -1, 5, 3, 48000, 20, 48000}});
  }
  {
    bit_packer_t p;
    // Type 22 has numOfSubFrame and layer_length, 5 + 11 bits, where types 17 and 20 have the
    // three resilience flags. With extensionFlag3 the core ends at bit 33.
    p.field("audioObjectType", 5, 22)
      .field("samplingFrequencyIndex", 4, 6)
      .field("channelConfiguration", 4, 2)
      .field("frameLengthFlag", 1, 0)
      .field("dependsOnCoreCoder", 1, 0)
      .field("extensionFlag", 1, 1)
      .field("numOfSubFrame", 5, 0x1f)
      .field("layer_length", 11, 0x7ff)
      .field("extensionFlag3", 1, 0);
    sbr_extension(p, 3);
    cases.push_back({"er_bsac", p.get(),
                     {22, 6, 24000, 2, 1, -1, 5, 3, 48000, 22, 48000}});
  }
  return cases;
}

// Runs each table entry through the parser alone; the trace carries the case name because the
// comparison happens in a shared helper.
TEST(AacUtil, ParsesConfigurations)
{
  for(auto const& c : parse_cases())
  {
    SCOPED_TRACE(c.name);
    expect_fields(trov::get_audio_specific_config(c.bytes), c.expected);
  }
}

TEST(AacUtil, EmptyRecordAndTables)
{
  // A default-constructed record must start with both flags at -1: 0 would claim that SBR and PS
  // were explicitly marked absent.
  audio_specific_config_t const asc;
  EXPECT_EQ(asc.sbr_present_flag_, -1);
  EXPECT_EQ(asc.ps_present_flag_, -1);
  // Lookups outside the table give fixed fallbacks instead of failing: a rate without an index
  // yields 15, the code for an explicit rate, and an index without a rate yields 0, even for 99,
  // which no 4-bit field can hold.
  EXPECT_EQ(trov::aac_sampling_frequency_index(7350), 12u);
  EXPECT_EQ(trov::aac_sampling_frequency_index(0), 15u);
  EXPECT_EQ(trov::aac_sampling_frequency_index(44100), 4u);
  EXPECT_EQ(trov::aac_sampling_frequency(14), 0u);
  EXPECT_EQ(trov::aac_sampling_frequency(99), 0u);

  // The configuration equals the channel count from 1 to 6, but 7 stands for eight channels.
  // Configuration 0 leaves the layout to the stream, so its count is 0, as it is for 8 to 15.
  uint32_t const counts[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  for(uint32_t cc = 0; cc != 16; ++cc)
    EXPECT_EQ(audio_specific_config_t(2, 48000, cc).get_channel_count(), counts[cc]);
  EXPECT_EQ(audio_specific_config_t(2, 48000, 99).get_channel_count(), 0u);
}

// Holds the three constructor arguments, the fields the constructor must derive from them and the
// bytes the writer must produce. For types 5 and 29 the rate is that of the core; the constructor
// doubles it for the extension.
struct build_case_t
{
  uint32_t object_type;
  uint32_t rate;
  uint32_t channel_configuration;
  expected_asc_t expected;
  std::vector<uint8_t> bytes;
};

std::vector<build_case_t> build_cases()
{
  std::vector<build_case_t> cases;
  // Type 29 is split up: the object type becomes the LC core 2, both flags are set and 24000 Hz
  // doubles to 48000. After the SBR part come 0x548 and the flag 1, 49 bits, padded to seven
  // bytes.
  cases.push_back({29, 24000, 2, {2, 6, 24000, 2, 1, 1, 5, 3, 48000, 29, 48000},
                   bytes_of_hex("131056e59d4880")});
  cases.push_back({2, 44100, 2, {2, 4, 44100, 2, -1, -1, 0, 0, 0, 2, 44100},
                   bytes_of_hex("1210")});
  cases.push_back({5, 24000, 2, {2, 6, 24000, 2, 1, -1, 5, 3, 48000, 5, 48000},
                   bytes_of_hex("131056e598")});
  cases.push_back({34, 48000, 2, {34, 3, 48000, 2, -1, -1, 0, 0, 0, 34, 48000},
                   bytes_of_hex("f84640")});
  cases.push_back({1, 32000, 1, {1, 5, 32000, 1, -1, -1, 0, 0, 0, 1, 32000},
                   bit_packer_t()
                     .field("audioObjectType", 5, 1)
                     .field("samplingFrequencyIndex", 4, 5)
                     .field("channelConfiguration", 4, 1)
                     .field("GASpecificConfig", 3, 0)
                     .get()});
  cases.push_back({2, 50000, 1, {2, 15, 50000, 1, -1, -1, 0, 0, 0, 2, 50000},
                   bit_packer_t()
                     .field("audioObjectType", 5, 2)
                     .field("samplingFrequencyIndex", 4, 15)
                     .field("samplingFrequency", 24, 50000)
                     .field("channelConfiguration", 4, 1)
                     .field("GASpecificConfig", 3, 0)
                     .align()
                     .get()});
  // SBR at a rate that has no index: both rates explicit.
  {
    // Twice 50000 is 100000, which has no index either, so the SBR index is 15 and a 24-bit rate
    // follows it. The record takes 40 + 21 + 24 = 85 bits and align() fills it up to 88.
    bit_packer_t p;
    p.field("audioObjectType", 5, 2)
      .field("samplingFrequencyIndex", 4, 15)
      .field("samplingFrequency", 24, 50000)
      .field("channelConfiguration", 4, 2)
      .field("GASpecificConfig", 3, 0);
    sbr_extension(p, 15).field("extensionSamplingFrequency", 24, 100000).align();
    cases.push_back({5, 50000, 2, {2, 15, 50000, 2, 1, -1, 5, 15, 100000, 5, 100000},
                     p.get()});
  }
  {
    // Doubling 48000 gives 96000, whose index is 0. An extension index of 0 is thus a real value
    // here, and it is the extension type and rate that tell it from a record without SBR.
    bit_packer_t p;
    p.field("audioObjectType", 5, 2)
      .field("samplingFrequencyIndex", 4, 3)
      .field("channelConfiguration", 4, 2)
      .field("GASpecificConfig", 3, 0);
    sbr_extension(p, 0).align();
    cases.push_back({5, 48000, 2, {2, 3, 48000, 2, 1, -1, 5, 0, 96000, 5, 96000},
                     p.get()});
  }
  {
    // PS at a rate other than that of the first case: core index 8 for 16000 Hz, extension index 5
    // for the doubled 32000 Hz, with the PS sync word straight after the SBR index.
    bit_packer_t p;
    p.field("audioObjectType", 5, 2)
      .field("samplingFrequencyIndex", 4, 8)
      .field("channelConfiguration", 4, 1)
      .field("GASpecificConfig", 3, 0);
    sbr_extension(p, 5)
      .field("syncExtensionType", 11, 0x548)
      .field("psPresentFlag", 1, 1)
      .align();
    cases.push_back({29, 16000, 1, {2, 8, 16000, 1, 1, 1, 5, 5, 32000, 29, 32000},
                     p.get()});
  }
  return cases;
}

TEST(AacUtil, BuildsAndSerialisesConfigurations)
{
  for(auto const& c : build_cases())
  {
    // The cases have no name field, so type and rate identify them in a failure; a new case should
    // keep that pair unique.
    SCOPED_TRACE(std::to_string(c.object_type) + " " + std::to_string(c.rate));
    audio_specific_config_t const asc(c.object_type, c.rate, c.channel_configuration);
    expect_fields(asc, c.expected);
    std::vector<uint8_t> const bytes = trov::write_audio_specific_config(asc);
    // Comparing hex strings makes a mismatch print both records in a form that can be read against
    // the tables.
    EXPECT_EQ(hex_of_bytes(bytes), hex_of_bytes(c.bytes));
  }
}

// Every record the writer can express reads back equal.
TEST(AacUtil, RoundTrips)
{
  // Constructor-built records come first, then parsed ones, so the writer is also fed records
  // whose fields came from a bitstream.
  std::vector<audio_specific_config_t> records;
  for(auto const& c : build_cases())
    records.emplace_back(c.object_type, c.rate, c.channel_configuration);
  for(auto const& c : parse_cases())
  {
    audio_specific_config_t const asc = trov::get_audio_specific_config(c.bytes);
    // An explicit "SBR absent" or "PS absent" and a foreign extension are
    // not written back.
    if((asc.sbr_present_flag_ == 1 && asc.ps_present_flag_ != 0) ||
       asc.extension_audio_object_type_ == 0)
      records.push_back(asc);
  }
  // Keeps the loop below from passing on a nearly empty list if the filter goes wrong. The tables
  // give 9 built and 14 of 17 parsed records, 23 in all; removing cases may mean lowering this
  // limit.
  ASSERT_GT(records.size(), 20u);
  for(auto const& asc : records)
  {
    std::vector<uint8_t> const bytes = trov::write_audio_specific_config(asc);
    SCOPED_TRACE(hex_of_bytes(bytes));
    EXPECT_TRUE(trov::get_audio_specific_config(bytes) == asc);
  }
}

// The hierarchical form is written back in the backward-compatible form.
TEST(AacUtil, HierarchicalIsWrittenBackwardCompatible)
{
  // The input is the he_hierarchical case and the expected output is the input of
  // he_backward_compatible. Both parse to the same fields, so the writer has nothing to tell it
  // which form was read.
  audio_specific_config_t const asc =
    trov::get_audio_specific_config(bytes_of_hex("2b118800"));
  EXPECT_EQ(hex_of_bytes(trov::write_audio_specific_config(asc)), "131056e598");
}

// An explicit "SBR absent" is dropped: the bytes written back carry the
// core only, with the same effective type and rate.
TEST(AacUtil, ExplicitSbrAbsenceIsNotWritten)
{
  // 0x1210 is followed by the sync word, type 5 and a zero sbrPresentFlag. After writing and
  // reading again the flag is -1 instead of 0, which is why RoundTrips has to leave such records
  // out.
  audio_specific_config_t const asc =
    trov::get_audio_specific_config(bytes_of_hex("121056e500"));
  std::vector<uint8_t> const bytes = trov::write_audio_specific_config(asc);
  EXPECT_EQ(hex_of_bytes(bytes), "1210");
  audio_specific_config_t const back = trov::get_audio_specific_config(bytes);
  EXPECT_EQ(back.get_audio_object_type(), 2u);
  EXPECT_EQ(back.get_samplerate(), 44100u);
  EXPECT_EQ(back.sbr_present_flag_, -1);
}

TEST(AacUtil, WriterRejectsFieldsThatDoNotFit)
{
  // The record is built valid and then changed through its public field, so it is the writer that
  // has to catch the value. The field is four bits wide, which makes 16 the first value that does
  // not fit.
  audio_specific_config_t asc(2, 48000, 2);
  asc.channel_configuration_ = 16;
  trov_test::expect_check([&] { trov::write_audio_specific_config(asc); }, TROV_415,
                           "asc.channel_configuration_ < 16 && \"Invalid "
                           "AudioSpecificConfig channel configuration\"",
                           "trov::write_audio_specific_config");
  // 0x1000000 is 2^24, one more than the 24-bit explicit rate can hold. The constructor runs
  // outside the lambda and must accept it; the error is expected from the writer.
  audio_specific_config_t big(2, 0x1000000, 2);
  EXPECT_EQ(trov_test::thrown_by([&] { trov::write_audio_specific_config(big); })
              .get_result(),
            TROV_415);
}

struct bad_case_t
{
  char const* name;
  std::vector<uint8_t> bytes;
  char const* condition; // nullptr: the bit reader's "Error parsing bitstream"
  char const* where;
};

TEST(AacUtil, RejectsBadConfigurations)
{
  // The cut records each end inside a different field: 0x12 has three of the four index bits, 0xf8
  // three of the six escape bits, and 0x2b11 three of the four extension index bits. The first and
  // the last case are refused by a named check instead, the last one because object type 34 (31,
  // then 32 + 2) must have its extension bit at 0.
  bad_case_t const cases[] = {
    {"empty", {}, "!data.empty() && \"Missing AudioSpecificConfig\"",
     "trov::get_audio_specific_config"},
    {"one_byte", bytes_of_hex("12"), nullptr, nullptr},
    {"escape_cut", bytes_of_hex("f8"), nullptr, nullptr},
    {"explicit_rate_cut",
     bit_packer_t()
       .field("audioObjectType", 5, 2)
       .field("samplingFrequencyIndex", 4, 15)
       .field("samplingFrequency (first 10 of 24 bits)", 10, 0x3ff)
       .get(),
     nullptr, nullptr},
    {"hierarchical_cut", bytes_of_hex("2b11"), nullptr, nullptr},
    {"core_coder_delay_cut",
     bit_packer_t()
       .field("audioObjectType", 5, 2)
       .field("samplingFrequencyIndex", 4, 4)
       .field("channelConfiguration", 4, 2)
       .field("frameLengthFlag", 1, 0)
       .field("dependsOnCoreCoder", 1, 1)
       .field("coreCoderDelay (first 9 of 14 bits)", 9, 0)
       .get(),
     nullptr, nullptr},
    // The sync word fits in the 16 bits left, the sbrPresentFlag does not.
    {"sbr_flag_cut", bytes_of_hex("121056e5"), nullptr, nullptr},
    {"sbr_rate_cut",
     bit_packer_t()
       .field("audioObjectType", 5, 2)
       .field("samplingFrequencyIndex", 4, 6)
       .field("channelConfiguration", 4, 2)
       .field("GASpecificConfig", 3, 0)
       .field("syncExtensionType", 11, 0x2b7)
       .field("extensionAudioObjectType", 5, 5)
       .field("sbrPresentFlag", 1, 1)
       .field("extensionSamplingFrequencyIndex", 4, 15)
       .field("extensionSamplingFrequency (first 6 of 24 bits)", 6, 0)
       .get(),
     nullptr, nullptr},
    {"mpeg_1_2_extension_bit",
     bit_packer_t()
       .field("audioObjectType", 5, 31)
       .field("audioObjectTypeExt", 6, 2)
       .field("samplingFrequencyIndex", 4, 3)
       .field("channelConfiguration", 4, 2)
       .field("extension", 1, 1)
       .get(),
     "!extension", "trov::get_mpeg_1_2_specific_config"},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto const parse = [&] { trov::get_audio_specific_config(c.bytes); };
    // A null condition selects the bit reader's general message; otherwise both the text of the
    // failed check and the function that holds it are compared, so rewording a check in the
    // library needs the same change in the table.
    if(c.condition == nullptr)
      trov_test::expect_failure(parse, TROV_415, "Error parsing bitstream");
    else
      trov_test::expect_check(parse, TROV_415, c.condition, c.where);
  }
}

// --- ADTS -------------------------------------------------------------------

uint32_t adts_frame_length(uint8_t const* h)
{
  // The 13-bit length lies across three bytes: two low bits of byte 3, all of byte 4, three high
  // bits of byte 5. A length of 378 is stored as 0, 47 and 2, and 47 * 8 + 2 gives 378 again. The
  // caller must supply at least six bytes.
  return (uint32_t(h[3] & 3) << 11) | (uint32_t(h[4]) << 3) | (h[5] >> 5);
}

TEST(AacUtil, WritesAndPatchesAdtsHeaders)
{
  audio_specific_config_t const asc(2, 44100, 2);
  uint8_t header[trov::adts_header_size];
  // The argument is the payload size without the header; the length field counts both, so 371
  // becomes 378. The profile field is the object type minus one, 1 for LC.
  trov::write_adts_header(header, asc, 371);
  // Each field of ISO/IEC 13818-7 Table 6.2 as written.
  std::vector<uint8_t> const expected =
    bit_packer_t()
      .field("syncword", 12, 0xfff)
      .field("ID", 1, 0)
      .field("layer", 2, 0)
      .field("protection_absent", 1, 1)
      .field("profile", 2, 1)
      .field("sampling_frequency_index", 4, 4)
      .field("private_bit", 1, 0)
      .field("channel_configuration", 3, 2)
      .field("original_copy", 1, 0)
      .field("home", 1, 0)
      .field("copyright_identification_bit", 1, 0)
      .field("copyright_identification_start", 1, 0)
      .field("aac_frame_length", 13, 378)
      .field("adts_buffer_fullness", 11, 0x7ff)
      .field("number_of_raw_data_blocks_in_frame", 2, 0)
      .get();
  EXPECT_EQ(hex_of_bytes(header, 7), hex_of_bytes(expected));
  EXPECT_EQ(adts_frame_length(header), 378u);

  uint8_t patched[trov::adts_header_size];
  std::copy(header, header + 7, patched);
  // Patching replaces the stored length and does not add to it: 500 + 7 = 507, whatever the 378
  // before. The header is copied first so that the original remains for the comparison.
  trov::set_adts_frame_length(patched, 500);
  EXPECT_EQ(adts_frame_length(patched), 507u);
  for(int i = 0; i != 7; ++i)
  {
    // Marks the bits that belong to the frame length. Masking them out of both headers shows that
    // the patch leaves its neighbours alone, such as the channel bits at the top of byte 3 and the
    // buffer fullness in the low bits of byte 5.
    uint8_t const length_bits[7] = {0, 0, 0, 0x03, 0xff, 0xe0, 0};
    EXPECT_EQ(patched[i] & ~length_bits[i], header[i] & ~length_bits[i]) << i;
  }

  // The largest frame ADTS can describe, and one byte more.
  trov::set_adts_frame_length(patched, trov::adts_max_frame_length - 7);
  EXPECT_EQ(adts_frame_length(patched), trov::adts_max_frame_length);
  // Saves the header in its present state, so that the last comparison can show that a refused
  // length leaves the buffer unchanged and does not write part of it.
  std::copy(patched, patched + 7, header);
  trov_test::expect_check(
    [&] { trov::set_adts_frame_length(patched, trov::adts_max_frame_length - 6); },
    TROV_415,
    "payload_size <= adts_max_frame_length - adts_header_size && \"AAC frame "
    "too large for ADTS\"",
    "trov::set_adts_frame_length");
  EXPECT_EQ(hex_of_bytes(patched, 7), hex_of_bytes(header, 7));
}

TEST(AacUtil, AdtsOfHeAacCarriesTheCore)
{
  uint8_t header[trov::adts_header_size];
  // The record's effective type is 29 and its output rate 48000, neither of which may reach the
  // header: it has to describe the LC core at 24000 Hz.
  trov::write_adts_header(header, audio_specific_config_t(29, 24000, 2), 100);
  EXPECT_EQ((header[2] >> 6) & 3, 1);    // profile: AAC LC
  EXPECT_EQ((header[2] >> 2) & 15, 6);   // core index: 24000 Hz
  // The three channel bits straddle two bytes, the high one at the bottom of byte 2 and the other
  // two at the top of byte 3. Configuration 2 is 0 and then binary 10.
  EXPECT_EQ(((header[2] & 1) << 2) | (header[3] >> 6), 2); // channels
}

TEST(AacUtil, AdtsRejectsWhatItCannotCarry)
{
  // Each row breaks one limit of the header. The profile has two bits, so types end at 4; a rate
  // without an index has no place; channel configuration 8 needs a fourth bit; and 8185 + 7 = 8192
  // is one more than 13 bits can hold.
  struct
  {
    audio_specific_config_t asc;
    uint32_t payload;
    char const* message;
  } const cases[] = {
    {audio_specific_config_t(34, 48000, 2), 10, "ADTS carries only AAC object types 1 to 4"},
    {audio_specific_config_t(17, 48000, 2), 10, "ADTS carries only AAC object types 1 to 4"},
    {audio_specific_config_t(2, 50000, 2), 10, "ADTS cannot carry an explicit sample rate"},
    {audio_specific_config_t(2, 48000, 8), 10, "ADTS cannot carry this channel configuration"},
    {audio_specific_config_t(2, 48000, 2), 8185, "AAC frame too large for ADTS"},
  };
  for(auto const& c : cases)
  {
    uint8_t header[trov::adts_header_size];
    // Looks for the message as a part of the failure text, so whatever else the text contains does
    // not matter, and prints the whole text if the message is not there.
    std::string const text = trov_test::failure_text(
      [&] { trov::write_adts_header(header, c.asc, c.payload); }, TROV_415);
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

// --- ffmpeg as the outside reference ------------------------------------------

struct aac_format_t
{
  uint32_t rate;
  uint32_t channels;
};

// File names are made from rate and channel count, so each pair must be unique or two parallel
// encodes would write the same file. The rates all have a sampling frequency index, which the
// two-byte comparison in LcConfigurationsMatchFfprobe depends on.
aac_format_t const aac_formats[] = {
  {44100, 2}, {48000, 1}, {22050, 2}, {8000, 1}, {96000, 2}, {32000, 6}, {11025, 1}};

std::string format_name(aac_format_t const& f)
{
  return std::to_string(f.rate) + "_" + std::to_string(f.channels);
}

// ffmpeg's AAC-LC encodes of a sine for every format (<name>.mp4) and the
// same frames remuxed into ADTS (<name>.aac), made once, all at once.
class aac_media_t
{
public:
  static aac_media_t& get()
  {
    // A function-local static is built on the first call, so the encoding runs only once a test
    // asks for a file, and later calls share the result. If the constructor throws, the next call
    // tries again.
    static aac_media_t media;
    return media;
  }

  std::string mp4(aac_format_t const& f) const { return dir_.file(format_name(f) + ".mp4"); }
  std::string adts(aac_format_t const& f) const { return dir_.file(format_name(f) + ".aac"); }

  /// ffprobe's first stream of the MP4 file.
  trov_test::ptree stream(aac_format_t const& f) const
  {
    return trov_test::ffprobe_streams(
             trov_test::parse_json(trov_test::read_text(mp4(f) + ".json")))
      .at(0);
  }

private:
  aac_media_t()
  {
    // Collects one background subshell per format in a single command line. Within a subshell the
    // steps are joined by && because each needs the MP4 file of the first; the closing "wait"
    // holds the constructor until the files are there to read.
    std::string command;
    for(auto const& f : aac_formats)
    {
      // One second of a 440 Hz tone. -nostdin keeps the background processes from reading the
      // terminal, and -y lets ffmpeg write without asking.
      std::string const encode =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:"
        "sample_rate=" + std::to_string(f.rate) + " -t 1 -ac " + std::to_string(f.channels) +
        " -c:a aac -b:a 96k '" + mp4(f) + "'";
      // Copying the stream instead of encoding it again keeps the AAC frames identical in both
      // files. The ADTS test relies on this when it takes the configuration from the MP4 file and
      // the payloads from the ADTS file.
      std::string const remux = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
                                mp4(f) + "' -c:a copy -f adts '" + adts(f) + "'";
      command += "( " + encode + " && " + remux + " && " + trov_test::ffprobe_command(mp4(f)) +
                 " > '" + mp4(f) + ".json' ) & ";
    }
    trov_test::run_command(command + "wait");
  }

  // Initialised before the constructor body runs, which already needs it for the paths in the
  // command.
  trov_test::temp_dir_t dir_;
};

class AacFfmpeg : public ::testing::Test
{
protected:
  // Runs before the test body, and it is the bodies that first touch the media classes, so the
  // check for the programs comes ahead of any attempt to run them.
  void SetUp() override
  {
    if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe not installed");
  }

  // Belongs to one test, since a new fixture object is made for each; it takes files a test writes
  // itself, apart from the shared media.
  trov_test::temp_dir_t dir_;
};

// Takes the configuration out of each MP4 file and holds it against ffprobe's view of the same
// stream, then checks what the writer makes of it.
TEST_F(AacFfmpeg, LcConfigurationsMatchFfprobe)
{
  for(auto const& f : aac_formats)
  {
    SCOPED_TRACE(std::to_string(f.rate) + " Hz, " + std::to_string(f.channels) + " ch");
    std::string const path = aac_media_t::get().mp4(f);
    std::vector<uint8_t> const bytes = trov_test::mp4_file_t(path).decoder_specific_info();
    audio_specific_config_t const asc = trov::get_audio_specific_config(bytes);
    auto const stream = aac_media_t::get().stream(f);

    EXPECT_EQ(stream.get<std::string>("profile"), "LC");
    EXPECT_EQ(asc.get_audio_object_type(), 2u);
    EXPECT_EQ(asc.get_samplerate(), stream.get<uint32_t>("sample_rate"));
    EXPECT_EQ(asc.get_channel_count(), stream.get<uint32_t>("channels"));
    // ffmpeg marks SBR absent explicitly.
    EXPECT_EQ(asc.extension_audio_object_type_, 5u);
    EXPECT_EQ(asc.sbr_present_flag_, 0);

    // Written back: ffmpeg's core configuration, without the marker.
    std::vector<uint8_t> const written = trov::write_audio_specific_config(asc);
    // With an indexed rate the LC core is 5 + 4 + 4 + 3 = 16 bits, so the first two bytes are the
    // whole core and the SBR marker begins at the third.
    EXPECT_EQ(hex_of_bytes(written), hex_of_bytes(bytes.data(), 2));
    audio_specific_config_t const back = trov::get_audio_specific_config(written);
    // Compared field by field and not as whole records, because the SBR flag has gone from 0 to -1
    // by being left out of the written bytes.
    EXPECT_EQ(back.get_audio_object_type(), asc.get_audio_object_type());
    EXPECT_EQ(back.get_samplerate(), asc.get_samplerate());
    EXPECT_EQ(back.channel_configuration_, asc.channel_configuration_);
  }
}

struct adts_frame_t
{
  std::vector<uint8_t> header;
  std::vector<uint8_t> payload;
};

// Walks the file from header to header by the stored lengths and throws at the first thing that
// does not fit, so a returned list covers the file without gaps. An empty file gives an empty
// list.
std::vector<adts_frame_t> split_adts(std::vector<uint8_t> const& file)
{
  std::vector<adts_frame_t> frames;
  std::size_t pos = 0;
  while(pos < file.size())
  {
    // The size test comes first because the others read the next bytes. The mask 0xf6 keeps the
    // last four sync bits and the two layer bits and ignores the MPEG version and CRC bits, so
    // 0xf1 and 0xf9 both pass.
    if(file.size() - pos < 7 || file[pos] != 0xff || (file[pos + 1] & 0xf6) != 0xf0)
      throw std::runtime_error("bad ADTS frame at " + std::to_string(pos));
    // A zero protection_absent bit means that a two-byte CRC follows the seven header bytes; the
    // fixed split at 7 below would count it as payload.
    if((file[pos + 1] & 1) == 0)
      throw std::runtime_error("ADTS frame with CRC");
    uint32_t const length = adts_frame_length(&file[pos]);
    // The length includes the header, so less than 7 is impossible. Refusing it also guarantees
    // progress, as a length of 0 would keep the loop at the same position for ever; the second
    // test keeps the copies inside the file.
    if(length < 7 || pos + length > file.size())
      throw std::runtime_error("bad ADTS frame length");
    frames.push_back({std::vector<uint8_t>(file.begin() + pos, file.begin() + pos + 7),
                      std::vector<uint8_t>(file.begin() + pos + 7,
                                           file.begin() + pos + length)});
    pos += length;
  }
  return frames;
}

// Our headers equal the ones ffmpeg writes for the same frames, and ffmpeg
// decodes the ADTS stream we write.
TEST_F(AacFfmpeg, AdtsHeadersMatchFfmpegAndDecode)
{
  for(auto const& f : aac_formats)
  {
    SCOPED_TRACE(std::to_string(f.rate) + " Hz, " + std::to_string(f.channels) + " ch");
    std::string const mp4 = aac_media_t::get().mp4(f);
    std::string const theirs = aac_media_t::get().adts(f);
    std::vector<uint8_t> const their_bytes = trov_test::read_bytes(theirs);
    std::vector<adts_frame_t> const frames = split_adts(their_bytes);
    // Fatal, because frames[0] is read below. One second at 8000 Hz, the lowest rate in the list,
    // is about eight frames of 1024 samples, so the limit leaves some room.
    ASSERT_GT(frames.size(), 5u);

    audio_specific_config_t const asc =
      trov::get_audio_specific_config(trov_test::mp4_file_t(mp4).decoder_specific_info());

    // As the stream writers do: one template, the length patched per frame.
    std::vector<uint8_t> ours;
    uint8_t header[trov::adts_header_size];
    trov::write_adts_header(header, asc, static_cast<uint32_t>(frames[0].payload.size()));
    for(auto const& frame : frames)
    {
      // Two ways are compared for each frame: a header written from scratch must match ffmpeg's
      // byte for byte, and the patched template goes into the output, where the comparison of the
      // whole stream covers it.
      uint8_t fresh[trov::adts_header_size];
      trov::write_adts_header(fresh, asc, static_cast<uint32_t>(frame.payload.size()));
      EXPECT_EQ(hex_of_bytes(fresh, 7), hex_of_bytes(frame.header));
      trov::set_adts_frame_length(header, static_cast<uint32_t>(frame.payload.size()));
      ours.insert(ours.end(), header, header + 7);
      ours.insert(ours.end(), frame.payload.begin(), frame.payload.end());
    }
    EXPECT_TRUE(ours == their_bytes);

    std::string const path = dir_.file("ours.aac");
    trov_test::write_bytes(path, ours);
    // -count_frames makes ffprobe decode the stream and report how many frames it got, so equal
    // counts mean that no frame written here was lost to the decoder.
    auto const stream = trov_test::ffprobe_first_stream(path, "-count_frames");
    EXPECT_EQ(stream.get<std::string>("codec_name"), "aac");
    EXPECT_EQ(stream.get<uint32_t>("sample_rate"), f.rate);
    EXPECT_EQ(stream.get<uint32_t>("channels"), f.channels);
    EXPECT_EQ(stream.get<std::size_t>("nb_read_frames"), frames.size());
  }
}

// --- AudioSpecificConfig of an ADTS header ----------------------------------

// Every sampling frequency index (0 to 12) and every channel configuration
// (0: a PCE in the stream, for ffmpeg's 2.1 layout, to 7: 7.1), ADTS written
// by ffmpeg's encoder.
struct adts_case_t
{
  uint32_t rate;
  char const* layout;
  uint32_t channel_configuration;
};

// The file name comes from the rate alone, so a rate may appear once only, while layouts may
// repeat.
adts_case_t const adts_cases[] = {
  {96000, "mono", 1}, {88200, "stereo", 2}, {64000, "3.0", 3}, {48000, "4.0", 4},
  {44100, "5.0", 5},  {32000, "5.1", 6},    {24000, "7.1", 7}, {22050, "2.1", 0},
  {16000, "mono", 1}, {12000, "stereo", 2}, {11025, "3.0", 3}, {8000, "4.0", 4},
  {7350, "5.1", 6}};

// The ADTS files of adts_cases (<rate>.aac) with ffprobe's reading of each
// (<rate>.aac.json), made once, all at once.
class adts_media_t
{
public:
  static adts_media_t& get()
  {
    static adts_media_t media;
    return media;
  }

  std::string adts(adts_case_t const& c) const { return dir_.file(std::to_string(c.rate) + ".aac"); }

  trov_test::ptree stream(adts_case_t const& c) const
  {
    return trov_test::ffprobe_streams(
             trov_test::parse_json(trov_test::read_text(adts(c) + ".json")))
      .at(0);
  }

private:
  adts_media_t()
  {
    // Same scheme as in aac_media_t, but encoding straight to ADTS, as no MP4 file is needed. The
    // layout is given by name because a channel count alone would not tell layouts of equal size
    // apart. At 7350 Hz, 0.2 seconds are 1470 samples, still more than one frame of 1024, and the
    // test reads just the first header.
    std::string command;
    for(auto const& c : adts_cases)
    {
      std::string const encode =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:"
        "sample_rate=" + std::to_string(c.rate) + " -t 0.2 -af aformat=channel_layouts=" +
        c.layout + " -c:a aac -f adts '" + adts(c) + "'";
      command += "( " + encode + " && " + trov_test::ffprobe_command(adts(c)) + " > '" +
                 adts(c) + ".json' ) & ";
    }
    trov_test::run_command(command + "wait");
  }

  trov_test::temp_dir_t dir_;
};

TEST_F(AacFfmpeg, ConfigurationFromAdtsHeaderMatchesFfprobe)
{
  for(adts_case_t const& c : adts_cases)
  {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + c.layout);
    std::vector<uint8_t> const file = trov_test::read_bytes(adts_media_t::get().adts(c));
    // Fatal, since the next step passes a pointer to the first bytes together with the header
    // size, not the file size.
    ASSERT_GE(file.size(), trov::adts_header_size);
    auto const stream = adts_media_t::get().stream(c);

    std::vector<uint8_t> const bytes =
      trov::audio_specific_config_from_adts(file.data(), trov::adts_header_size);
    ASSERT_EQ(bytes.size(), 2u);
    // The low three bits of the second byte are the GASpecificConfig flags. An ADTS header has no
    // such fields, so they must come out as 0; for LC any other value would announce or describe
    // data that is not there.
    EXPECT_EQ(bytes[1] & 7, 0) << "frame length, core coder and extension flags";
    audio_specific_config_t const asc = trov::get_audio_specific_config(bytes);
    EXPECT_EQ(stream.get<std::string>("profile"), "LC");
    EXPECT_EQ(asc.get_audio_object_type(), 2u);
    EXPECT_EQ(asc.sampling_frequency_index_, trov::aac_sampling_frequency_index(c.rate));
    EXPECT_EQ(asc.get_samplerate(), stream.get<uint32_t>("sample_rate"));
    EXPECT_EQ(asc.channel_configuration_, c.channel_configuration);
    // For configuration 0 get_channel_count() returns 0, because the layout stands in the stream
    // and not in the header, whereas ffprobe reports the real number; the two cannot be compared.
    if(c.channel_configuration != 0)
    {
      EXPECT_EQ(asc.get_channel_count(), stream.get<uint32_t>("channels"));
    }
  }
}

TEST(AacUtil, ConfigurationFromAdtsProfilesAndBadHeaders)
{
  // Profiles 0 to 3 are object types 1 to 4 (Main, LC, SSR, LTP).
  for(uint8_t profile = 0; profile != 4; ++profile)
  {
    // Four bytes are enough, as the fields needed end in byte 3. Index 3 and channel configuration
    // 2 are fixed; for profile 1 byte 2 is 0x4c and the result is 0x11 0x90, in bits 00010 0011
    // 0010 000: type 2, index 3, two channels.
    uint8_t const header[] = {0xff, 0xf1, uint8_t(profile << 6 | 3 << 2), 0x80};
    std::vector<uint8_t> const bytes = trov::audio_specific_config_from_adts(header, 4);
    EXPECT_EQ(hex_of_bytes(bytes), hex_of_bytes(std::vector<uint8_t>{
                                     uint8_t((profile + 1) << 3 | 1), 0x90}))
      << int(profile);
  }

  // Three bytes are one short of the minimum, and the empty vector may have a null data(), so the
  // size has to be checked before any byte is read. 0xe1 and 0x7f each clear one sync bit. 0x74,
  // 0x78 and 0x7c carry the indices 13, 14 and 15; the last means an explicit rate in an
  // AudioSpecificConfig but is refused here.
  struct
  {
    std::vector<uint8_t> header;
    char const* message;
  } const cases[] = {
    {{0xff, 0xf1, 0x50}, "ADTS header too short"},
    {{}, "ADTS header too short"},
    {{0xff, 0xe1, 0x50, 0x80}, "Missing ADTS syncword"},
    {{0x7f, 0xf1, 0x50, 0x80}, "Missing ADTS syncword"},
    {{0xff, 0xf1, 0x74, 0x80}, "Reserved ADTS sampling frequency index"},
    {{0xff, 0xf1, 0x78, 0x80}, "Reserved ADTS sampling frequency index"},
    {{0xff, 0xf1, 0x7c, 0x80}, "Reserved ADTS sampling frequency index"},
  };
  for(auto const& c : cases)
  {
    std::string const text = trov_test::failure_text(
      [&] { trov::audio_specific_config_from_adts(c.header.data(), c.header.size()); },
      TROV_415);
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

} // namespace

