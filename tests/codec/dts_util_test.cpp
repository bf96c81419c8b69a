/*
 * Checks how the library reads a DTS configuration box and what it derives from the fields. Tests
 * fill a plain struct of field values, make_ddts packs it into bytes bit by bit, and read_ddts
 * passes those bytes to the library's reader, so a test changes just the fields it is about. From
 * there the tests compare raw fields, flags, frame durations and channel layouts. The sample rate
 * lookup and the size check are tested directly, without read_ddts.
 */
#include "codec/dts_util.h"

#include "codec/codec_test_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

namespace {

using trov::ddts_i;
using trov::ddts_t;
using trov_test::bit_packer_t;

// The DTSSpecificBox payload of ETSI TS 102 114 Annex E.2.2.
struct ddts_fields_t
{
  uint32_t sampling_frequency = 48000;
  uint32_t max_bitrate = 1509000;
  uint32_t avg_bitrate = 1509000;
  uint32_t pcm_sample_depth = 24;
  uint32_t frame_duration = 0;
  uint32_t stream_construction = 1;
  uint32_t core_lfe_present = 0;
  uint32_t core_layout = 0;
  // Zero means there is no core: the core layout and LFE flag are then ignored, as the "no layout,
  // no core" row below expects.
  uint32_t core_size = 0;
  uint32_t stereo_downmix = 0;
  uint32_t representation_type = 0;
  // Zero makes the reader fall back to the core fields for the speaker layout.
  uint32_t channel_layout = 0;
  uint32_t multi_asset_flag = 0;
  uint32_t lbr_duration_mod = 0;
  uint32_t reserved_box_present = 0;
  uint32_t reserved = 0;
};

std::vector<uint8_t> make_ddts(ddts_fields_t const& f)
{
  // The call order is the bit layout, and the widths add up to 160 bits, or 20 bytes. The packer
  // keeps just the low bits of a value, so one too wide for its field is cut without an error.
  return bit_packer_t()
    .field("DTSSamplingFrequency", 32, f.sampling_frequency)
    .field("maxBitrate", 32, f.max_bitrate)
    .field("avgBitrate", 32, f.avg_bitrate)
    .field("pcmSampleDepth", 8, f.pcm_sample_depth)
    .field("FrameDuration", 2, f.frame_duration)
    .field("StreamConstruction", 5, f.stream_construction)
    .field("CoreLFEPresent", 1, f.core_lfe_present)
    .field("CoreLayout", 6, f.core_layout)
    .field("CoreSize", 14, f.core_size)
    .field("StereoDownmix", 1, f.stereo_downmix)
    .field("RepresentationType", 3, f.representation_type)
    .field("ChannelLayout", 16, f.channel_layout)
    .field("MultiAssetFlag", 1, f.multi_asset_flag)
    .field("LBRDurationMod", 1, f.lbr_duration_mod)
    .field("ReservedBoxPresent", 1, f.reserved_box_present)
    .field("Reserved", 5, f.reserved)
    .get();
}

ddts_t read_ddts(std::vector<uint8_t> const& b)
{
  return ddts_t(ddts_i(b.data(), b.size()));
}

TEST(DtsUtil, ReadsEveryField)
{
  // Distinct values whose bits show a field read one position off.
  ddts_fields_t f;
  f.sampling_frequency = 0x0000bb80;
  f.max_bitrate = 0x12345678;
  f.avg_bitrate = 0x9abcdef0;
  f.pcm_sample_depth = 16;
  f.frame_duration = 2;
  f.stream_construction = 0x15;
  f.core_lfe_present = 1;
  f.core_layout = 0x2a;
  f.core_size = 0x2abc;
  f.stereo_downmix = 1;
  f.representation_type = 5;
  f.channel_layout = 0xa55a;
  f.multi_asset_flag = 1;
  f.lbr_duration_mod = 0;
  f.reserved_box_present = 1;
  // All ones, so byte 19 is 0xbf while the expected flags are 0xa0; reserved bits leaking into
  // get_flags() would show.
  f.reserved = 0x1f;
  std::vector<uint8_t> const b = make_ddts(f);
  // An ASSERT, because b[19] is read further down and a shorter vector must end the test first.
  ASSERT_EQ(b.size(), 20u);
  ddts_t const ddts = read_ddts(b);
  EXPECT_EQ(ddts.sampling_frequency_, 48000u);
  EXPECT_EQ(ddts.max_bitrate_, 0x12345678u);
  EXPECT_EQ(ddts.avg_bitrate_, 0x9abcdef0u);
  EXPECT_EQ(ddts.pcm_sample_depth_, 16u);
  EXPECT_EQ(ddts.frame_duration_code_, 2u);
  EXPECT_EQ(ddts.stream_construction_, 0x15u);
  EXPECT_EQ(ddts.core_lfe_present_, 1u);
  EXPECT_EQ(ddts.core_layout_, 0x2au);
  EXPECT_EQ(ddts.core_size_, 0x2abcu);
  EXPECT_EQ(ddts.stereo_downmix_, 1u);
  EXPECT_EQ(ddts.representation_type_, 5u);
  EXPECT_EQ(ddts.channel_layout_, 0xa55au);
  EXPECT_EQ(ddts.multi_asset_flag_, 1u);
  EXPECT_EQ(ddts.lbr_duration_mod_, 0u);
  EXPECT_EQ(ddts.reserved_box_present_, 1u);
  EXPECT_EQ(ddts.get_samples_per_frame(), 2048u);
  // The flags go back into their places of byte 19, reserved bits dropped.
  EXPECT_EQ(ddts.get_flags(), uint32_t(b[19] & 0xe0));

  // Longer payloads (a reserved box follows) read the same.
  std::vector<uint8_t> longer = b;
  // An empty box of 8 bytes: a big-endian size, then the type. The reader must take 20 bytes as a
  // minimum, not as the exact size.
  longer.insert(longer.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  EXPECT_EQ(read_ddts(longer).channel_layout_, 0xa55au);
}

TEST(DtsUtil, FlagsAndFrameDurations)
{
  uint32_t const durations[4] = {512, 1024, 2048, 4096};
  for(uint32_t code = 0; code != 4; ++code)
  {
    ddts_fields_t f;
    f.frame_duration = code;
    EXPECT_EQ(read_ddts(make_ddts(f)).get_samples_per_frame(), durations[code]);
  }
  for(uint32_t bits = 0; bits != 8; ++bits)
  {
    ddts_fields_t f;
    // The top bit of the counter is the multi asset flag, so bits = 6 sets the first two flags and
    // expects 6 * 32 = 0xc0.
    f.multi_asset_flag = bits >> 2;
    f.lbr_duration_mod = (bits >> 1) & 1;
    f.reserved_box_present = bits & 1;
    EXPECT_EQ(read_ddts(make_ddts(f)).get_flags(), bits * 32) << bits;
  }
}

TEST(DtsUtil, ChannelLayoutsAndCounts)
{
  struct
  {
    char const* name;
    uint32_t channel_layout;
    uint32_t core_size;
    uint32_t core_layout;
    uint32_t core_lfe;
    uint32_t layout;
    // Pair bits count as two channels: 0x12 is L/R plus Cs, so 3.
    uint32_t channels;
  } const rows[] = {
    {"5.1: C, L/R, Ls/Rs, LFE", 0x000f, 1006, 9, 1, 0x000f, 6},
    {"no layout, no core", 0, 0, 9, 1, 0, 0},
    {"core C L R Ls Rs + LFE", 0, 1006, 9, 1, 0x000f, 6},
    {"core C", 0, 100, 0, 0, 0x1, 1},
    {"core L R", 0, 100, 2, 0, 0x2, 2},
    {"core C L R", 0, 100, 5, 0, 0x3, 3},
    {"core L R Cs", 0, 100, 6, 0, 0x12, 3},
    {"core C L R Cs", 0, 100, 7, 0, 0x13, 4},
    {"core L R Ls Rs", 0, 100, 8, 0, 0x6, 4},
    {"core dual mono (no layout) + LFE", 0, 100, 1, 1, 0x8, 1},
    {"core reserved layout", 0, 100, 31, 0, 0, 0},
    {"7.1: C, L/R, Ls/Rs, LFE, Lsr/Rsr", 0x004f, 1006, 9, 1, 0x004f, 8},
    {"every speaker", 0xffff, 0, 0, 0, 0xffff, 25},
  };
  for(auto const& r : rows)
  {
    SCOPED_TRACE(r.name);
    ddts_fields_t f;
    f.channel_layout = r.channel_layout;
    f.core_size = r.core_size;
    f.core_layout = r.core_layout;
    f.core_lfe_present = r.core_lfe;
    // The packed bytes are a temporary that ends with this statement, so the getters below must
    // work from values ddts_t holds itself.
    ddts_t const ddts = read_ddts(make_ddts(f));
    EXPECT_EQ(ddts.get_channel_layout(), r.layout);
    EXPECT_EQ(ddts.get_channel_count(), r.channels);
  }
  // Each of the 16 bits must be either a pair or a single. Nine pairs and seven singles give the
  // 25 channels of the last row.
  EXPECT_EQ(trov::dts_channel_layout_pairs | trov::dts_channel_layout_singles, 0xffffu);
  EXPECT_EQ(trov::dts_channel_layout_pairs & trov::dts_channel_layout_singles, 0u);
}

TEST(DtsUtil, SampleRateCodes)
{
  uint32_t const rates[16] = {8000,   16000,  32000, 64000, 128000, 22050,
                              44100,  88200,  176400, 352800, 12000, 24000,
                              48000,  96000,  192000, 384000};
  // The expected code is the position in the table, so the order of rates matters.
  for(uint32_t i = 0; i != 16; ++i)
    EXPECT_EQ(trov::dts::get_samplerate_index(rates[i]), i);
  EXPECT_EQ(trov::dts::get_samplerate_index(48000), 12u);
  EXPECT_EQ(trov::dts::get_samplerate_index(44100), 6u);
  // 47999 shows that a near miss is refused, not rounded to 48000.
  for(uint32_t rate : {11025u, 0u, 47999u})
  {
    trov_test::expect_check([&] { trov::dts::get_samplerate_index(rate); }, TROV_415,
                             "code != codes.end()", "Invalid DTS samplerate");
  }
}

TEST(DtsUtil, RejectsShortBoxes)
{
  std::vector<uint8_t> const full = make_ddts(ddts_fields_t());
  // 12 cuts right after the three 32-bit fields, and 19 lacks just the flags byte.
  for(std::size_t size : {0, 1, 12, 19})
  {
    SCOPED_TRACE(size);
    std::vector<uint8_t> const b(full.begin(), full.begin() + size);
    trov_test::expect_check([&] { ddts_i(b.data(), b.size()); }, TROV_415,
                             "size >= 20 && \"Invalid ddts box\"", "trov::ddts_i::ddts_i");
  }
}

} // namespace
