/*
 * Packs DTS-UHD box payloads bit by bit and checks what comes back when they are read. make_udts
 * turns a udts_fields_t into bytes, udts_i reads raw codes straight from those bytes, and udts_t
 * converts such a view into plain values like rates, sizes and optional tags. read_udts chains the
 * two reading steps for tests that need only the final values. The field defaults form a valid
 * box, so a test changes just the fields it is about and packs again. Failure cases cut or alter a
 * packed payload and name the exact condition and function that must reject it.
 */
#include "codec/dtsx_util.h"

#include "codec/codec_test_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

namespace {

using trov::udts_i;
using trov::udts_t;
using trov::uint128_t;
using trov_test::bit_packer_t;

// The DTSUHDSpecificBox payload of ETSI TS 103 491 Annex B.
struct udts_fields_t
{
  uint32_t decoder_profile_code = 0;
  // The duration in samples is 512 shifted left by this code, so 0 gives 512 and 3 gives 4096.
  uint32_t frame_duration_code = 0;
  uint32_t max_payload_code = 2;
  uint32_t num_presentations_code = 0;
  uint32_t channel_mask = 0x3f;
  // Selects the base rate: 0 is 44100 Hz and 1 is 48000 Hz. sample_rate_mod then doubles it that
  // many times.
  uint32_t base_sampling_frequency_code = 1;
  uint32_t sample_rate_mod = 0;
  uint32_t representation_type = 0;
  uint32_t stream_index = 0;
  uint32_t expansion_box_present = 0;
  std::vector<uint32_t> id_tag_present;      // one per presentation; default none
  // The count has to equal the number of set bits in id_tag_present. make_udts writes whatever is
  // here without comparing the two, so a mismatch shifts everything behind the tags.
  std::vector<uint128_t> presentation_id_tags; // for the set bits, in order
  std::vector<uint8_t> expansion_box;
};

// The fields up to ExpansionBoxPresent take 58 bits, and one IDTagPresent bit per presentation
// follows. One to six presentations therefore fit in 8 bytes, and a seventh spills into byte 8.
std::vector<uint8_t> make_udts(udts_fields_t const& f)
{
  bit_packer_t p;
  p.field("DecoderProfileCode", 6, f.decoder_profile_code)
    .field("FrameDurationCode", 2, f.frame_duration_code)
    .field("MaxPayloadCode", 3, f.max_payload_code)
    .field("NumPresentationsCode", 5, f.num_presentations_code)
    .field("ChannelMask", 32, f.channel_mask)
    .field("BaseSamplingFrequencyCode", 1, f.base_sampling_frequency_code)
    .field("SampleRateMod", 2, f.sample_rate_mod)
    .field("RepresentationType", 3, f.representation_type)
    .field("StreamIndex", 3, f.stream_index)
    .field("ExpansionBoxPresent", 1, f.expansion_box_present);
  // The loop is inclusive because the code stores the number of presentations minus one: code 0
  // still writes one bit. Entries absent from id_tag_present are written as 0.
  for(uint32_t i = 0; i <= f.num_presentations_code; ++i)
    p.field("IDTagPresent[i]", 1, i < f.id_tag_present.size() ? f.id_tag_present[i] : 0);
  // Tags are whole bytes, so the bit run is padded first; with one presentation 59 bits become 64.
  p.align();
  for(auto const& tag : f.presentation_id_tags)
    p.field("PresentationIDTag (high)", 64, tag.high_).field("PresentationIDTag (low)", 64, tag.low_);
  p.bytes(f.expansion_box);
  return p.get();
}

// The result is used after the input vector has been destroyed in several tests, so udts_t has to
// keep its own copy of the tags and the expansion box.
udts_t read_udts(std::vector<uint8_t> const& b)
{
  return udts_t(udts_i(b.data(), b.size()));
}

TEST(DtsxUtil, ReadsTheFixedFields)
{
  udts_fields_t f;
  f.decoder_profile_code = 0x2a;
  f.frame_duration_code = 2;
  f.max_payload_code = 5;
  f.num_presentations_code = 0;
  // The highest and lowest mask bits are both set, so a mask that is read shifted or truncated
  // differs.
  f.channel_mask = 0x8421f00f;
  f.base_sampling_frequency_code = 1;
  f.sample_rate_mod = 1;
  f.representation_type = 2;
  // StreamIndex occupies bits 54 to 56 and so straddles bytes 6 and 7: of binary 101, the leading
  // 10 ends byte 6 and the final 1 starts byte 7.
  f.stream_index = 5;
  std::vector<uint8_t> const b = make_udts(f);
  ASSERT_EQ(b.size(), 8u);
  udts_i const view(b.data(), b.size());
  EXPECT_EQ(view.get_decoder_profile_code(), 0x2au);
  EXPECT_EQ(view.get_stream_index(), 5u);
  EXPECT_EQ(view.get_max_payload(), 65536u);
  EXPECT_EQ(view.get_expansion_box_present(), 0u);

  udts_t const udts(view);
  // The decoded profile is the code plus two, 0x2a + 2 = 0x2c, while the view above returns the
  // code unchanged.
  EXPECT_EQ(udts.decoder_profile_, 0x2cu);
  EXPECT_EQ(udts.frame_duration_, 2048u);
  EXPECT_EQ(udts.max_payload_, 65536u);
  EXPECT_EQ(udts.channel_mask_, 0x8421f00fu);
  EXPECT_EQ(udts.base_sample_rate_, 48000u);
  EXPECT_EQ(udts.sample_rate_mod_, 1u);
  EXPECT_EQ(udts.representation_type_, 2u);
  EXPECT_EQ(udts.stream_index_, 5u);
  // The base rate is doubled sample_rate_mod times: 48000 << 1 = 96000. base_sample_rate_ itself
  // stays at 48000.
  EXPECT_EQ(udts.get_samplerate(), 96000u);
  EXPECT_FALSE(udts.expansion_box_.has_value());
  // One presentation without a tag, and the tags (none) start at byte 8.
  ASSERT_EQ(udts.presentation_id_tags_.size(), 1u);
  EXPECT_FALSE(udts.presentation_id_tags_[0].has_value());
  EXPECT_TRUE(view.get_presentation_id_tags().empty());

  // The other base rate with the largest two-bit modifier: 44100 << 3 = 352800.
  f.base_sampling_frequency_code = 0;
  f.sample_rate_mod = 3;
  EXPECT_EQ(read_udts(make_udts(f)).get_samplerate(), 352800u);

  // Without tags an expansion box starts right after the fixed part.
  f.expansion_box_present = 1;
  f.expansion_box = {9, 8, 7};
  udts_t const expanded = read_udts(make_udts(f));
  ASSERT_TRUE(expanded.expansion_box_.has_value());
  EXPECT_EQ(*expanded.expansion_box_, f.expansion_box);
}

TEST(DtsxUtil, MaxPayloadAndBitRate)
{
  // Each code doubles the size, 2048 << code. Code 7 is left out because it is rejected, as
  // RejectsBadBoxes checks.
  uint32_t const payloads[7] = {2048, 4096, 8192, 16384, 32768, 65536, 131072};
  for(uint32_t code = 0; code != 7; ++code)
  {
    udts_fields_t f;
    f.max_payload_code = code;
    EXPECT_EQ(read_udts(make_udts(f)).max_payload_, payloads[code]);
  }

  // 8192 bytes per 512-sample frame at 48000 Hz: 768000 bytes, 6144000 bit
  // per second.
  udts_fields_t f;
  f.max_payload_code = 2;
  f.frame_duration_code = 0;
  f.base_sampling_frequency_code = 1;
  EXPECT_EQ(read_udts(make_udts(f)).get_max_bitrate(), 6144000u);

  // The largest payload in the shortest frame still fits 32 bits.
  f.max_payload_code = 6;
  // 131072 * 48000 is 6291456000, which already exceeds 32 bits although the final result does
  // not, so the intermediate product needs a wider type.
  EXPECT_EQ(read_udts(make_udts(f)).get_max_bitrate(), 98304000u);

  // 44100 Hz, 4096-sample frames, 2048 bytes: 22050 bytes per second.
  f.max_payload_code = 0;
  f.frame_duration_code = 3;
  f.base_sampling_frequency_code = 0;
  EXPECT_EQ(read_udts(make_udts(f)).get_max_bitrate(), 176400u);
}

TEST(DtsxUtil, PresentationTagsAndExpansionBox)
{
  uint128_t const tag_a(0x0001020304050607, 0x08090a0b0c0d0e0f);
  uint128_t const tag_b(0xf0e0d0c0b0a09080, 0x7060504030201000);

  // Three presentations, tags for the first and the last, and an expansion
  // box after the tags.
  udts_fields_t f;
  f.num_presentations_code = 2;
  f.id_tag_present = {1, 0, 1};
  f.presentation_id_tags = {tag_a, tag_b};
  f.expansion_box_present = 1;
  f.expansion_box = {0, 0, 0, 12, 'd', 'u', 'm', 'y', 1, 2, 3, 4};
  std::vector<uint8_t> const b = make_udts(f);
  ASSERT_EQ(b.size(), 8u + 32u + 12u);
  udts_i const view(b.data(), b.size());
  // The bits are collected first presentation first, so the first one ends up highest: 1, 0, 1
  // reads as binary 101.
  EXPECT_EQ(view.get_id_tag_present(), 0x5u);
  udts_t const udts(view);
  ASSERT_EQ(udts.presentation_id_tags_.size(), 3u);
  ASSERT_TRUE(udts.presentation_id_tags_[0].has_value());
  EXPECT_TRUE(*udts.presentation_id_tags_[0] == tag_a);
  // An untagged presentation keeps its empty slot, so an index into the vector is the presentation
  // number and not the position of the tag in the box.
  EXPECT_FALSE(udts.presentation_id_tags_[1].has_value());
  ASSERT_TRUE(udts.presentation_id_tags_[2].has_value());
  EXPECT_TRUE(*udts.presentation_id_tags_[2] == tag_b);
  ASSERT_TRUE(udts.expansion_box_.has_value());
  EXPECT_EQ(*udts.expansion_box_, f.expansion_box);

  // Eight presentations: the IDTagPresent bits run into byte 8 and the
  // tags start at byte 9.
  udts_fields_t g;
  g.num_presentations_code = 7;
  g.id_tag_present = {0, 0, 0, 0, 0, 0, 0, 1};
  g.presentation_id_tags = {tag_b};
  std::vector<uint8_t> const c = make_udts(g);
  // 58 + 8 = 66 bits round up to 9 bytes, and a single 16-byte tag follows.
  ASSERT_EQ(c.size(), 9u + 16u);
  udts_i const eight(c.data(), c.size());
  EXPECT_EQ(eight.get_id_tag_present(), 0x1u);
  udts_t const more(eight);
  ASSERT_EQ(more.presentation_id_tags_.size(), 8u);
  for(uint32_t i = 0; i != 7; ++i)
    EXPECT_FALSE(more.presentation_id_tags_[i].has_value()) << i;
  ASSERT_TRUE(more.presentation_id_tags_[7].has_value());
  EXPECT_TRUE(*more.presentation_id_tags_[7] == tag_b);

  // The most presentations: 32 IDTagPresent bits, tags from byte 12.
  udts_fields_t h;
  h.num_presentations_code = 31;
  h.id_tag_present.assign(32, 0);
  h.id_tag_present[0] = 1;
  h.presentation_id_tags = {tag_a};
  std::vector<uint8_t> const d = make_udts(h);
  ASSERT_EQ(d.size(), 12u + 16u);
  udts_i const most(d.data(), d.size());
  // With all 32 bits in use the first presentation lands in the top bit, so the collected value
  // must be unsigned and lose nothing when shifted.
  EXPECT_EQ(most.get_id_tag_present(), 0x80000000u);
  EXPECT_TRUE(*udts_t(most).presentation_id_tags_[0] == tag_a);
}

TEST(DtsxUtil, ChannelCountByRepresentationType)
{
  // Types 0 to 2 count the set mask bits: 0x8000ffff has sixteen low bits and the top one, which
  // makes 17. Types 3 and 4 give two channels each and tie the mask to one fixed value, 6 and 0.
  struct
  {
    uint32_t representation_type;
    uint32_t channel_mask;
    uint32_t channels;
  } const rows[] = {
    {0, 0x0000003f, 6}, {1, 0x00000003, 2}, {2, 0x8000ffff, 17},
    {3, 0x00000006, 2}, {4, 0x00000000, 2},
  };
  for(auto const& r : rows)
  {
    udts_fields_t f;
    f.representation_type = r.representation_type;
    f.channel_mask = r.channel_mask;
    EXPECT_EQ(trov::get_channel_count(read_udts(make_udts(f))), r.channels)
      << r.representation_type;
  }

  // From type 4 upwards a nonzero mask fails first; types 5 to 7 reach the plain unsupported
  // message only when the mask is zero.
  struct
  {
    uint32_t representation_type;
    uint32_t channel_mask;
    char const* condition; // nullptr: the plain message
  } const bad[] = {
    {3, 0x00000007, "udts.channel_mask_ == 0x00000006"},
    {3, 0x00000000, "udts.channel_mask_ == 0x00000006"},
    {4, 0x00000001, "!udts.channel_mask_"},
    {5, 0x00000003, "!udts.channel_mask_"},
    {7, 0x80000000, "!udts.channel_mask_"},
    {5, 0, nullptr},
    {6, 0, nullptr},
    {7, 0, nullptr},
  };
  for(auto const& c : bad)
  {
    SCOPED_TRACE(c.representation_type);
    udts_fields_t f;
    f.representation_type = c.representation_type;
    f.channel_mask = c.channel_mask;
    // Reading happens outside the checked lambda, since these combinations must decode without
    // error and be refused only when the channels are counted.
    udts_t const udts = read_udts(make_udts(f));
    auto const count = [&] { trov::get_channel_count(udts); };
    if(c.condition == nullptr)
      trov_test::expect_failure(count, TROV_415, "Unsupported DTS representation type");
    else
      trov_test::expect_check(count, TROV_415, c.condition, "trov::get_channel_count");
  }

  udts_t udts = read_udts(make_udts(udts_fields_t()));
  // Three bits cannot encode 8, so the value is set on the decoded struct to reach the range
  // check.
  udts.representation_type_ = 8;
  trov_test::expect_check([&] { trov::get_channel_count(udts); }, TROV_415,
                           "udts.representation_type_ < 8", "trov::get_channel_count");
}

TEST(DtsxUtil, RejectsBadBoxes)
{
  // condition is the text of the failing check and where the qualified function name, so rewording
  // a check or renaming its function means updating the row as well.
  struct bad_t
  {
    char const* name;
    std::vector<uint8_t> bytes;
    char const* condition;
    char const* where;
  };
  std::vector<bad_t> cases;

  std::vector<uint8_t> const plain = make_udts(udts_fields_t());
  // An empty payload, a single byte, and one byte less than the 8-byte minimum.
  for(std::size_t size : {0, 1, 7})
    cases.push_back({"short", std::vector<uint8_t>(plain.begin(), plain.begin() + size),
                     "size >= 8 && \"Invalid udts box\"", "trov::udts_i::udts_i"});

  udts_fields_t reserved_payload;
  reserved_payload.max_payload_code = 7;
  cases.push_back({"max_payload_code_7", make_udts(reserved_payload),
                   "max_payload_code < 7", "trov::udts_i::get_max_payload"});

  // Eight presentations announced, but the payload ends before the last
  // IDTagPresent bit.
  udts_fields_t many;
  many.num_presentations_code = 7;
  std::vector<uint8_t> many_cut = make_udts(many);
  // The last two of the 66 bits sit in byte 8, which this cut removes: 64 / 8 = 8 is not below the
  // size of 8.
  many_cut.resize(8);
  cases.push_back({"id_tag_bits_cut", many_cut, "bit_offset / 8 < size_",
                   "trov::udts_i::get_id_tag_present"});

  // A tag announced, 15 of its 16 bytes present.
  udts_fields_t tagged;
  tagged.id_tag_present = {1};
  tagged.presentation_id_tags = {uint128_t(1, 2)};
  std::vector<uint8_t> tag_cut = make_udts(tagged);
  tag_cut.pop_back();
  cases.push_back({"tag_cut", tag_cut, "last <= data_ + size_ && \"udts box too small\"",
                   "trov::udts_i::get_presentation_id_tags"});

  // An expansion box announced but absent, with and without tags before.
  udts_fields_t expansion;
  expansion.expansion_box_present = 1;
  // The announced box would start at byte 8, which is also the end of the payload, so first equals
  // last and the range is empty.
  cases.push_back({"expansion_box_missing", make_udts(expansion), "first < last",
                   "trov::udts_i::get_dts_expansion_box"});
  expansion.id_tag_present = {1};
  expansion.presentation_id_tags = {uint128_t(1, 2)};
  cases.push_back({"expansion_box_missing_after_tag", make_udts(expansion), "first < last",
                   "trov::udts_i::get_dts_expansion_box"});
  // Its start computed past the end (the tag itself is cut short).
  std::vector<uint8_t> expansion_cut = make_udts(expansion);
  // The tag would occupy bytes 8 to 23 and the expansion box would start at 24, beyond the end at
  // 12. The expected failure names the expansion box and not the cut tag, so udts_t has to read
  // the expansion box before the tags.
  expansion_cut.resize(12);
  cases.push_back({"expansion_box_past_end", expansion_cut, "first < last",
                   "trov::udts_i::get_dts_expansion_box"});

  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov_test::expect_check([&] { read_udts(c.bytes); }, TROV_415, c.condition, c.where);
  }

  // Asking for an expansion box that is not announced is a caller error.
  udts_i const view(plain.data(), plain.size());
  // The code is 500 here and 415 in the cases above: those blame the input, this one the calling
  // code.
  trov_test::expect_check([&] { view.get_dts_expansion_box(); }, TROV_500,
                           "get_expansion_box_present()",
                           "trov::udts_i::get_dts_expansion_box");
}

} // namespace
