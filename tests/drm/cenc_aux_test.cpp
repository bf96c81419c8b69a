// The auxiliary records of sub-sample encryption: where the clear part of
// an AVC slice ends (against ffmpeg's own slice-header trace), the folding
// of long clear runs, AV1 and VP9 units, the IV advance, audio without
// records, and the senc and subs records the fragment writer makes of
// them.

#include "drm/cenc_aux.h"
#include "drm/subsample_info.h"
#include "drm/xfrm_trak.h"

#include "drm/cenc_test_media.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test::cenc;

namespace {

// A fragment of one sample description index 1 of the given bytes.
fragment_samples_t fragment_of(std::vector<std::vector<uint8_t>> const& samples)
{
  fragment_samples_t::samples_t records;
  unique_buckets_ptr data = buckets_create();
  bucket_writer writer(data.get(), 0);
  uint64_t dts = 0;
  for(std::vector<uint8_t> const& bytes : samples)
  {
    sample_t sample;
    sample.dts_ = dts;
    sample.duration_ = 1000;
    sample.sample_description_index_ = 1;
    sample.size_ = static_cast<uint32_t>(bytes.size());
    records.push_back(sample);
    writer.write_vector(bytes);
    dts += 1000;
  }
  return fragment_samples_t(0, std::move(records), std::move(data), buckets_create());
}

std::vector<range_t> ranges_of(fragment_samples_t& fragment, uint32_t iv_size, std::size_t index = 0)
{
  return read_record(aux_records(fragment).at(index), iv_size).ranges_;
}

// The NAL units of a length-prefixed sample: (offset, size with length,
// type).
struct nal_t
{
  std::size_t offset_;
  std::size_t size_;
  int type_;
};

std::vector<nal_t> nal_units(std::vector<uint8_t> const& sample)
{
  std::vector<nal_t> out;
  for(std::size_t pos = 0; pos + 4 < sample.size();)
  {
    std::size_t const size = 4 + read_32(sample.data() + pos);
    out.push_back({pos, size, sample[pos + 4] & 0x1f});
    pos += size;
  }
  return out;
}

// The bits of the first slice header, NAL header included, as ffmpeg's
// header trace reads them (up to its last element before the slice data).
std::size_t first_slice_header_bits(std::string const& path)
{
  std::istringstream lines(run_command(
    "ffmpeg -nostdin -hide_banner -i '" + path +
    "' -map 0:v -c copy -bsf:v trace_headers -frames:v 1 -f null - 2>&1"));
  std::regex const element(R"(\]\s+(\d+)\s+(\w+)\s+([01]+) = )");
  bool in_slice = false;
  std::size_t end = 0;
  for(std::string line; std::getline(lines, line);)
  {
    if(line.find("Slice Header") != std::string::npos)
    {
      if(in_slice)
        break;
      in_slice = true;
      continue;
    }
    std::smatch m;
    if(in_slice && std::regex_search(line, m, element) && m[2] != "cabac_alignment_one_bit")
      end = std::max<std::size_t>(end, std::stoul(m[1]) + m[3].length());
  }
  return end;
}

class cenc_aux_media : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  }
};

} // namespace

// SPS, PPS, SEI and an IDR slice in one sample make one range: everything
// up to the end of the slice header is clear, the slice data protected
// (for cbc1 the clear part grows so that whole blocks are protected).
TEST_F(cenc_aux_media, avc_sample_with_parameter_sets_gives_one_range)
{
  std::string const path = media_t::get().path("avc");
  std::size_t const header_bits = first_slice_header_bits(path);
  ASSERT_GT(header_bits, 8u);
  auto tables = load_tables(path);
  trak_t const clear_trak = tables.at(0)->trak_;
  std::vector<uint8_t> const sample = first_access_unit(path);
  std::vector<nal_t> const nals = nal_units(sample);
  std::vector<int> types;
  for(nal_t const& nal : nals)
    types.push_back(nal.type_);
  // SEI, SPS and PPS (in ffmpeg's order) before the IDR slice.
  ASSERT_EQ(types.size(), 4u);
  ASSERT_EQ(types.back(), 5);
  std::sort(types.begin(), types.end() - 1);
  ASSERT_EQ(types, (std::vector<int>{6, 7, 8, 5}));
  nal_t const& idr = nals.back();
  uint32_t const size = static_cast<uint32_t>(sample.size());
  uint32_t const clear = static_cast<uint32_t>(idr.offset_ + 4 + (header_bits + 7) / 8);

  struct case_t
  {
    char const* scheme_;
    uint32_t iv_size_;
    uint32_t clear_;
  };
  for(case_t const& c : {case_t{"cenc", 8, clear}, case_t{"cbcs", 0, clear},
                         case_t{"cens", 8, clear}, case_t{"cbc1", 16, clear + (size - clear) % 16}})
  {
    SCOPED_TRACE(c.scheme_);
    trak_t trak = clear_trak;
    xfrm_trak(trak, fourcc_from_string(c.scheme_), test_kid(), uint128_t(1, 0));
    fragment_samples_t fragment = fragment_of({sample});
    uint128_t iv(1, 0);
    create_aux_info(trak, fragment, iv, mp4_writer_options_t());
    EXPECT_EQ(ranges_of(fragment, c.iv_size_), (std::vector<range_t>{{c.clear_, size - c.clear_}}));
    EXPECT_FALSE(fragment.begin()->subsamples_) << "the unit list is consumed";
  }
}

// Protected as whole units after their header, an HEVC sample keeps both
// bytes of each NAL unit header clear (AVC's header is one byte).
// A damaged file's sample whose units claim more bytes than it holds (the
// last length field too large, or cut inside a length field) is refused as
// bad media, never walked past its end.
TEST_F(cenc_aux_media, units_that_run_past_their_sample_are_bad_media)
{
  std::string const path = media_t::get().path("avc");
  auto tables = load_tables(path);
  trak_t const trak = tables.at(0)->trak_;
  std::vector<uint8_t> const sample = first_access_unit(path);
  std::vector<uint8_t> longer = sample;
  longer[0] = 0x7f; // the first unit now claims far more than the sample
  std::vector<uint8_t> const cut(sample.begin(), sample.begin() + 2);
  for(std::vector<uint8_t> const& damaged : {longer, cut})
  {
    fragment_samples_t units = fragment_of({damaged});
    trov_test::expect_failure_containing([&] { create_subsample_info(units, trak); },
                                         TROV_415, "NAL unit");
  }
}

TEST_F(cenc_aux_media, hevc_units_keep_their_two_header_bytes_clear)
{
  std::string const path = media_t::get().path("hevc");
  auto tables = load_tables(path);
  trak_t trak = tables.at(0)->trak_;
  xfrm_trak(trak, fourcc_from_string("cenc"), test_kid(), uint128_t(1, 0));
  std::vector<uint8_t> const sample = first_access_unit(path, "hevc");
  std::vector<range_t> expected;
  for(nal_t const& nal : nal_units(sample))
    expected.push_back({4 + 2, static_cast<uint32_t>(nal.size_ - 4 - 2)});
  ASSERT_FALSE(expected.empty());
  fragment_samples_t fragment = fragment_of({sample});
  uint128_t iv(1, 0);
  mp4_writer_options_t options;
  options.piff_ranges_ = true;
  create_aux_info(trak, fragment, iv, options);
  EXPECT_EQ(ranges_of(fragment, 8), expected);
}

// Clear runs beyond 65535 bytes become ranges of 65535 clear bytes before
// the range that protects the slice.
TEST_F(cenc_aux_media, long_clear_run_splits_at_65535)
{
  auto tables = load_tables(media_t::get().path("avc"));
  trak_t trak = tables.at(0)->trak_;
  std::vector<uint8_t> const first = sample_bytes(tables.at(0)->fragment_samples_).at(0);
  std::vector<uint8_t> filler(70000, 0xff);
  filler.front() = 12;
  filler.back() = 0x80;
  std::vector<uint8_t> sample = with_length(filler);
  sample.insert(sample.end(), first.begin(), first.end());

  xfrm_trak(trak, make_fourcc("cenc"), test_kid(), uint128_t());
  fragment_samples_t reference = fragment_of({first});
  fragment_samples_t fragment = fragment_of({sample});
  uint128_t iv;
  create_aux_info(trak, reference, iv, mp4_writer_options_t());
  create_aux_info(trak, fragment, iv, mp4_writer_options_t());
  std::vector<range_t> const alone = ranges_of(reference, 8);
  ASSERT_EQ(alone.size(), 1u);
  uint32_t const clear = 70004 + alone[0].clear_;
  EXPECT_EQ(ranges_of(fragment, 8),
            (std::vector<range_t>{{65535, 0}, {clear - 65535, alone[0].protected_}}));
}

// AV1: the OBU header and size field stay clear; the block schemes protect
// whole blocks and leave the rest as a clear range, the counter schemes
// grow the clear part instead.
TEST(cenc_aux, av1_tile_group_ranges)
{
  trak_t base(0, make_fourcc("vide"));
  base.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    create_sample_entry(make_fourcc("vide"), make_fourcc("av01")));
  std::vector<uint8_t> tile_group(100, 0x5a);
  tile_group[0] = 0x22; // type 4, with size field
  tile_group[1] = 98;
  // A temporal delimiter (type 2, size 0) in front.
  std::vector<uint8_t> with_delimiter(2 + tile_group.size(), 0);
  with_delimiter[0] = 0x12;
  std::copy(tile_group.begin(), tile_group.end(), with_delimiter.begin() + 2);
  struct case_t
  {
    char const* scheme_;
    uint32_t iv_size_;
    std::vector<uint8_t> sample_;
    std::vector<range_t> ranges_;
  };
  for(case_t const& c : {case_t{"cbcs", 0, tile_group, {{2, 96}, {2, 0}}},
                         case_t{"cbc1", 16, tile_group, {{2, 96}, {2, 0}}},
                         case_t{"cenc", 8, tile_group, {{4, 96}}},
                         case_t{"cens", 8, tile_group, {{4, 96}}},
                         case_t{"cbcs", 0, with_delimiter, {{4, 96}, {2, 0}}}})
  {
    SCOPED_TRACE(c.scheme_);
    trak_t trak = base;
    xfrm_trak(trak, fourcc_from_string(c.scheme_), test_kid(), uint128_t());
    fragment_samples_t fragment = fragment_of({c.sample_});
    uint128_t iv;
    create_aux_info(trak, fragment, iv, mp4_writer_options_t());
    EXPECT_EQ(ranges_of(fragment, c.iv_size_), c.ranges_);
  }
}

// A VP9 superframe of two frames splits into the frames and the index; the
// index is wholly clear and each frame keeps its uncompressed header clear.
TEST_F(cenc_aux_media, vp9_superframe_index_stays_clear)
{
  auto tables = load_tables(media_t::get().path("vp9"));
  trak_t trak = tables.at(0)->trak_;
  std::vector<std::vector<uint8_t>> const samples = sample_bytes(tables.at(0)->fragment_samples_);
  ASSERT_GE(samples.size(), 2u);
  // The first two frames joined behind an index of two 4-byte sizes.
  uint8_t const marker = 0xc0 | 3 << 3 | 1;
  std::vector<uint8_t> superframe = samples[0];
  superframe.insert(superframe.end(), samples[1].begin(), samples[1].end());
  superframe.push_back(marker);
  for(std::vector<uint8_t> const& frame : {samples[0], samples[1]})
    for(int b = 0; b != 4; ++b)
      superframe.push_back(static_cast<uint8_t>(frame.size() >> (8 * b)));
  superframe.push_back(marker);

  fragment_samples_t units = fragment_of({superframe});
  create_subsample_info(units, trak);
  ASSERT_TRUE(units.begin()->subsamples_);
  std::vector<subs_t::subsample_t> const& list = *units.begin()->subsamples_;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].size_, samples[0].size());
  EXPECT_EQ(list[1].size_, samples[1].size());
  EXPECT_EQ(list[2].size_, 10u);
  EXPECT_EQ(list[2].slice_data_offset_, 0u);

  xfrm_trak(trak, make_fourcc("cenc"), test_kid(), uint128_t());
  fragment_samples_t fragment = fragment_of({superframe});
  uint128_t iv;
  create_aux_info(trak, fragment, iv, mp4_writer_options_t());
  std::vector<range_t> const ranges = ranges_of(fragment, 8);
  ASSERT_EQ(ranges.size(), 3u);
  for(std::size_t i = 0; i != 2; ++i)
  {
    EXPECT_GE(ranges[i].clear_ * 8, list[i].slice_data_offset_) << "the frame header is clear";
    EXPECT_EQ(ranges[i].protected_ % 16, 0u);
    EXPECT_EQ(ranges[i].clear_ + ranges[i].protected_, list[i].size_);
  }
  EXPECT_EQ(ranges[2], (range_t{10, 0}));

  // A superframe whose sizes do not add up to the index position fails.
  superframe[superframe.size() - 5] ^= 1;
  fragment_samples_t damaged = fragment_of({superframe});
  trov_test::expect_failure_containing([&] { create_subsample_info(damaged, trak); }, TROV_500,
                                  "frame_offset");
}

// The IV advance: an 8-byte IV counts samples in its high half, a 16-byte
// IV counts 16-byte blocks in its low half with carry.
TEST(cenc_aux, iv_advance)
{
  struct case_t
  {
    uint32_t iv_size_;
    uint32_t sample_size_;
    uint128_t before_;
    uint128_t after_;
  };
  for(case_t const& c : {case_t{16, 33, {7, 10}, {7, 13}}, case_t{16, 32, {7, 10}, {7, 12}},
                         case_t{16, 0, {7, 10}, {7, 10}},
                         case_t{16, 1, {7, UINT64_MAX}, {8, 0}},
                         case_t{8, 33, {7, 10}, {8, 10}}, case_t{8, 0, {UINT64_MAX, 0}, {0, 0}},
                         case_t{0, 33, {7, 10}, {7, 10}}})
  {
    uint128_t iv = c.before_;
    advance_iv(iv, c.iv_size_, c.sample_size_);
    EXPECT_EQ(iv, c.after_) << c.iv_size_ << " " << c.sample_size_;
  }
}

// cbcs audio has a constant IV and no sub-samples: no records at all.
TEST_F(cenc_aux_media, cbcs_audio_gets_no_auxiliary_data)
{
  auto tables = load_tables(media_t::get().path("avc"));
  trak_t trak = tables.at(1)->trak_;
  xfrm_trak(trak, make_fourcc("cbcs"), test_kid(), uint128_t(3, 4));
  fragment_samples_t& samples = tables.at(1)->fragment_samples_;
  uint128_t iv(3, 4);
  create_aux_info(trak, samples, iv, mp4_writer_options_t());
  EXPECT_TRUE(buckets_empty(samples.aux_data_.get()));
  for(sample_t const& sample : samples)
    EXPECT_EQ(sample.aux_size_, 0u);
  EXPECT_EQ(iv, uint128_t(3, 4));
}

// The senc record holds each sample's record as it is; samples with and
// without records do not mix; records must have their stated size (the
// records may come from input media: bad media, not a fault of ours).
TEST_F(cenc_aux_media, senc_from_auxiliary_records)
{
  auto tables = load_tables(media_t::get().path("avc"));
  trak_t trak = tables.at(0)->trak_;
  xfrm_trak(trak, make_fourcc("cenc"), test_kid(), uint128_t());
  std::vector<fragment_samples_t> fragments =
    split_fragments(std::move(tables.at(0)->fragment_samples_), true);
  fragment_samples_t& fragment = fragments.front();
  uint128_t iv;
  create_aux_info(trak, fragment, iv, mp4_writer_options_t());
  std::vector<std::vector<uint8_t>> const records = aux_records(fragment);
  sinf_t const& sinf = trak.get_sample_entry(1).sinfs_.front();
  fragment_samples_t::samples_t const samples(fragment.begin(), fragment.end());
  ASSERT_GE(samples.size(), 3u);

  unique_buckets_ptr aux = buckets_clone(fragment.aux_data_.get());
  sample_aux_info_t const senc = xfrm_aux_to_senc(sinf, samples.begin(), samples.end(), aux.get());
  EXPECT_EQ(senc.senc_version_flags_, 0x2u);
  EXPECT_EQ(senc.samples_, records);

  // Mixed or missing records are refused here; damaged ones, which a
  // stored file can hold, are damaged media.
  struct case_t
  {
    char const* name_;
    std::function<void(fragment_samples_t::samples_t&)> change_;
    trov_result code_;
    char const* condition_;
  };
  std::vector<case_t> const cases = {
    {"second sample clear", [](auto& s) { s[1].aux_size_ = 0; }, TROV_415,
     "cannot mix clear/encrypted samples"},
    {"first sample clear", [](auto& s) { s[0].aux_size_ = 0; }, TROV_415,
     "cannot mix clear/encrypted samples"},
    {"all clear", [](auto& s) { for(auto& x : s) x.aux_size_ = 0; }, TROV_500,
     "missing aux data for samples"},
    {"record one byte short", [](auto& s) { s[0].aux_size_ -= 1; }, TROV_415,
     "Invalid auxiliary information of sample 1: 1 sub-samples need 16 bytes, the record has 15"},
    {"record shorter than its IV", [](auto& s) { s[0].aux_size_ = 4; }, TROV_415,
     "Invalid auxiliary information of sample 1: 4 bytes, shorter than its IV of 8 bytes"},
    {"records beyond the data", [](auto& s) { s.back().aux_size_ += 6; }, TROV_415,
     "Invalid auxiliary information: the samples' records need"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    fragment_samples_t::samples_t changed = samples;
    c.change_(changed);
    unique_buckets_ptr data = buckets_clone(fragment.aux_data_.get());
    std::string const text = trov_test::failure_text(
      [&] { xfrm_aux_to_senc(sinf, changed.begin(), changed.end(), data.get()); }, c.code_);
    EXPECT_NE(text.find(c.condition_), std::string::npos) << text;
  }
}

// The subs record numbers the samples from 1 and lists the units of each
// sample that has any: equal neighbours keep their own entries, a sample
// without units gets none (ISO readers take an unlisted sample to have no
// units), and a unit above 65535 bytes needs version 1.
TEST(cenc_aux, subs_from_unit_lists)
{
  subs_t::subsample_t small;
  small.size_ = 20;
  small.codec_specific_parameters_ = 0x20000000;
  small.slice_data_offset_ = 40;
  subs_t::subsample_t large;
  large.size_ = 70000;
  fragment_samples_t::samples_t samples(4);
  samples[0].subsamples_ = std::vector<subs_t::subsample_t>{small};
  samples[1].subsamples_ = std::vector<subs_t::subsample_t>{small};
  samples[3].subsamples_ = std::vector<subs_t::subsample_t>{small, large};
  subs_t const subs = make_subs(samples.begin(), samples.end());
  EXPECT_EQ(subs.version_, 1u);
  ASSERT_EQ(subs.entries_.size(), 3u);
  EXPECT_EQ(subs.entries_[0].sample_index_, 1u);
  EXPECT_EQ(subs.entries_[1].sample_index_, 2u);
  EXPECT_EQ(subs.entries_[1].subsamples_.size(), 1u);
  EXPECT_EQ(subs.entries_[2].sample_index_, 4u);
  ASSERT_EQ(subs.entries_[2].subsamples_.size(), 2u);
  EXPECT_EQ(subs.entries_[2].subsamples_[1].size_, 70000u);
}

// The fragment writer's senc is the one xfrm_aux_to_senc makes of our
// records: each record as create_aux_info wrote it, flags 0x2 for the
// codecs with sub-sample encryption (cbcs video too, whose records hold
// only the table), none for cbcs audio (constant IV, no records at all).
// The unit lists are consumed by the records, so no subs travels with
// encrypted samples; clear samples with unit lists get the subs of
// make_subs.
TEST_F(cenc_aux_media, fragment_writer_makes_the_senc_of_our_records)
{
  std::string const path = media_t::get().path("avc");
  ftyp_t const ftyp = trov_test::brands({"iso6"});
  for(char const* scheme : {"cenc", "cbc1", "cbcs"})
  {
    for(std::size_t track : {0, 1})
    {
      SCOPED_TRACE(std::string(scheme) + (track == 0 ? " video" : " audio"));
      auto tables = load_tables(path);
      trak_t trak = tables.at(track)->trak_;
      xfrm_trak(trak, fourcc_from_string(scheme), test_kid(), uint128_t(3, 4));
      fragment_samples_t fragment = std::move(
        split_fragments(std::move(tables.at(track)->fragment_samples_), track == 0).front());
      uint128_t iv(3, 4);
      create_aux_info(trak, fragment, iv, mp4_writer_options_t());
      bool const cbcs_audio = track == 1 && scheme == std::string("cbcs");
      ASSERT_EQ(buckets_empty(fragment.aux_data_.get()), cbcs_audio);

      sample_aux_info_t expected;
      if(!cbcs_audio)
      {
        unique_buckets_ptr aux = buckets_clone(fragment.aux_data_.get());
        expected = xfrm_aux_to_senc(trak.get_sample_entry(1).sinfs_.front(), fragment.begin(),
                                    fragment.end(), aux.get());
        EXPECT_EQ(expected.senc_version_flags_, track == 0 ? 0x2u : 0u);
        EXPECT_EQ(expected.samples_, aux_records(fragment));
      }
      chunk_t const chunk = create_chunk(ftyp, trak, std::move(fragment));
      ASSERT_EQ(chunk.moof_.trafs_.size(), 1u);
      traf_t const& traf = *chunk.moof_.trafs_.front();
      EXPECT_EQ(traf.aux_info_.senc_version_flags_, expected.senc_version_flags_);
      EXPECT_EQ(traf.aux_info_.samples_, expected.samples_);
      EXPECT_TRUE(traf.subs_.entries_.empty());
    }
  }

  auto tables = load_tables(path);
  trak_t const& clear = tables.at(0)->trak_;
  fragment_samples_t fragment =
    std::move(split_fragments(std::move(tables.at(0)->fragment_samples_), true).front());
  create_subsample_info(fragment, clear);
  subs_t const expected = make_subs(fragment.begin(), fragment.end());
  ASSERT_EQ(expected.entries_.size(), fragment.size());
  chunk_t const chunk = create_chunk(ftyp, clear, std::move(fragment));
  subs_t const& subs = chunk.moof_.trafs_.front()->subs_;
  ASSERT_EQ(subs.entries_.size(), expected.entries_.size());
  for(std::size_t i = 0; i != subs.entries_.size(); ++i)
  {
    EXPECT_EQ(subs.entries_[i].sample_index_, i + 1);
    EXPECT_EQ(subs.entries_[i].subsamples_.size(), expected.entries_[i].subsamples_.size());
  }
  EXPECT_TRUE(chunk.moof_.trafs_.front()->aux_info_.samples_.empty());
}

// Unit lists that came with the samples: cenc protects each unit behind
// its length field and NAL header (the slice offsets of such lists are not
// trusted), other schemes follow the slice offsets; a sample without a
// list among them stays clear, and the ranges still cover every sample.
TEST_F(cenc_aux_media, samples_that_carry_unit_lists)
{
  auto tables = load_tables(media_t::get().path("avc"));
  trak_t const clear_trak = tables.at(0)->trak_;
  std::vector<std::vector<uint8_t>> const samples = sample_bytes(tables.at(0)->fragment_samples_);
  std::vector<std::vector<uint8_t>> const two = {samples.at(0), samples.at(1)};
  for(char const* scheme : {"cenc", "cbcs"})
  {
    SCOPED_TRACE(scheme);
    trak_t trak = clear_trak;
    xfrm_trak(trak, fourcc_from_string(scheme), test_kid(), uint128_t());
    fragment_samples_t fragment = fragment_of(two);
    create_subsample_info(fragment, trak);
    ASSERT_TRUE(fragment.begin()->subsamples_);
    std::vector<subs_t::subsample_t> const units = *fragment.begin()->subsamples_;
    (fragment.begin() + 1)->subsamples_.reset();
    uint128_t iv;
    create_aux_info(trak, fragment, iv, mp4_writer_options_t());
    uint32_t const iv_size = scheme == std::string("cenc") ? 8 : 0;
    std::vector<range_t> const first = ranges_of(fragment, iv_size, 0);
    if(scheme == std::string("cenc"))
    {
      std::vector<range_t> expected;
      for(subs_t::subsample_t const& unit : units)
        expected.push_back({5, unit.size_ - 5});
      EXPECT_EQ(first, expected);
    }
    uint64_t total = 0;
    for(range_t const& r : first)
      total += r.clear_ + r.protected_;
    EXPECT_EQ(total, two[0].size());
    EXPECT_EQ(ranges_of(fragment, iv_size, 1),
              (std::vector<range_t>{{static_cast<uint32_t>(two[1].size()), 0}}));
  }
}
