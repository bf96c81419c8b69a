// Converting samples to another timescale: the durations carry the rounding
// error so that the converted fragment ends where its converted span ends,
// no duration is 0, and base, event, reference and edit times follow.
#include "mp4/model/xfrm_timescale.h"

#include "core/mp4_math.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace trov;

namespace {

// Lays the samples end to end from `base`, so each decode time is the sum of the durations before
// it. Samples beyond the end of `ctos` get an offset of 0, which lets a test set only the first
// few.
fragment_samples_t make_samples(uint64_t base, std::vector<uint32_t> const& durations,
                                std::vector<int32_t> const& ctos = {})
{
  fragment_samples_t f(base);
  uint64_t t = base;
  for(std::size_t i = 0; i != durations.size(); ++i)
  {
    sample_t s;
    s.dts_ = t;
    s.duration_ = durations[i];
    s.cto_ = i < ctos.size() ? ctos[i] : 0;
    s.sample_description_index_ = 1;
    t += durations[i];
    f.samples_.push_back(s);
  }
  return f;
}

std::vector<uint32_t> durations_of(fragment_samples_t const& f)
{
  std::vector<uint32_t> out;
  for(sample_t const& s : f)
    out.push_back(s.duration_);
  return out;
}

std::vector<uint64_t> dts_of(fragment_samples_t const& f)
{
  std::vector<uint64_t> out;
  for(sample_t const& s : f)
    out.push_back(s.dts_);
  return out;
}

// Decode times follow the durations from the converted first time.
void expect_contiguous(fragment_samples_t const& f)
{
  // Reads the first sample without a check, so the fragment must not be empty.
  uint64_t t = f.begin()->dts_;
  for(sample_t const& s : f)
  {
    EXPECT_EQ(s.dts_, t);
    // No sample may round down to a duration of 0, or two samples would share one decode time.
    EXPECT_GE(s.duration_, 1u);
    t += s.duration_;
  }
}

} // namespace

TEST(xfrm_timescale, worked_examples)
{
  {
    fragment_samples_t f = make_samples(0, {3003, 3003, 3003});
    xfrm_timescale(f, 90000, 1000);
    // The exact ends are 33.37, 66.73 and 100.1 ticks, which round to 33, 67 and 100. The middle
    // sample takes the extra tick; rounding each duration alone would give 33 three times and end
    // at 99.
    EXPECT_EQ(durations_of(f), (std::vector<uint32_t>{33, 34, 33}));
    EXPECT_EQ(dts_of(f), (std::vector<uint64_t>{0, 33, 67}));
  }
  {
    fragment_samples_t f = make_samples(0, {1024, 1024, 1024, 1024});
    xfrm_timescale(f, 48000, 90000);
    // 1024 * 90000 / 48000 is exactly 1920, so there is no error to carry.
    EXPECT_EQ(durations_of(f), (std::vector<uint32_t>{1920, 1920, 1920, 1920}));
  }
  {
    // Five one-tick samples have a converted span of 0 at 1000: each keeps
    // one tick, so the fragment ends 5 ticks after its start.
    fragment_samples_t f = make_samples(0, {1, 1, 1, 1, 1});
    xfrm_timescale(f, 90000, 1000);
    EXPECT_EQ(durations_of(f), (std::vector<uint32_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(dts_of(f), (std::vector<uint64_t>{0, 1, 2, 3, 4}));
  }
}

TEST(xfrm_timescale, conversions_keep_the_converted_span)
{
  // The bases are not zero, so the start is converted too. In the last row 7 becomes 0 and the
  // end, 1107, becomes 23: eleven samples of about 2.08 ticks must share 23 ticks, so they cannot
  // all get 2.
  struct
  {
    uint32_t src;
    uint32_t dst;
    uint64_t base;
    std::vector<uint32_t> durations;
  } const cases[] = {
    {90000, 10000000, 900000, {3003, 3003, 3003, 3004, 3003, 3003}},
    {44100, 10000000, 441000, {1024, 1024, 1024, 1024, 1024, 1024, 1024}},
    {10000000, 1000, 100000000, {400000, 400000, 400000, 400000, 400001, 333333}},
    {48000, 1000, 96000, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024}},
    // A sample shorter than one destination tick gets one tick, the
    // others make room for it.
    {90000, 1000, 5, {3003, 30, 3003, 3003, 3003}},
    {48000, 1000, 7, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
  };
  for(auto const& c : cases)
  {
    // Only the second sample has an offset, twice the first duration, and it is the one compared
    // at the end of the loop.
    fragment_samples_t f = make_samples(c.base, c.durations, {0, 2 * int32_t(c.durations[0])});
    uint64_t src_span = 0;
    for(uint32_t d : c.durations)
      src_span += d;
    f.base_media_decode_time_ = c.base;
    prft_t prft;
    // The reference time is expected to be converted directly from its own value, independent of
    // where the samples end up after rounding.
    prft.media_time_ = c.base + 12345;
    f.prfts_.push_back(prft);
    xfrm_timescale(f, c.src, c.dst);
    std::string const what = std::to_string(c.src) + "->" + std::to_string(c.dst);
    EXPECT_EQ(f.base_media_decode_time_, rescale_time(c.base, c.dst, c.src)) << what;
    EXPECT_EQ(f.prfts_[0].media_time_, rescale_time(c.base + 12345, c.dst, c.src)) << what;
    EXPECT_EQ(f.begin()->dts_, rescale_time(c.base, c.dst, c.src)) << what;
    expect_contiguous(f);
    // The end is converted as one absolute time. Converting base and span separately and adding
    // them could differ by a tick.
    uint64_t const dst_end = rescale_time(c.base + src_span, c.dst, c.src);
    uint64_t const end = (f.end() - 1)->dts_ + (f.end() - 1)->duration_;
    EXPECT_EQ(end, dst_end) << what;
    // Composition offsets rounded to nearest.
    uint64_t const cto = (uint64_t(2 * c.durations[0]) * c.dst * 2 + c.src) / (2 * uint64_t(c.src));
    EXPECT_LE(std::max<int64_t>(int64_t(cto), (f.begin() + 1)->cto_) -
                std::min<int64_t>(int64_t(cto), (f.begin() + 1)->cto_),
              1)
      << what;
  }
}

TEST(xfrm_timescale, negative_offsets_keep_their_sign_and_events_follow)
{
  fragment_samples_t f = make_samples(0, {3000, 3000, 3000}, {-6000, 3000, -3000});
  emsg_t emsg;
  emsg.timescale_ = 90000;
  emsg.presentation_time_ = 4500;
  f.emsgs_.push_back(emsg);
  xfrm_timescale(f, 90000, 1000);
  std::vector<int32_t> ctos;
  for(sample_t const& s : f)
    ctos.push_back(s.cto_);
  // The exact values are -66.67, 33.33 and -33.33. Rounding to nearest gives these results, while
  // cutting off would give -66 and rounding down would give -34.
  EXPECT_EQ(ctos, (std::vector<int32_t>{-67, 33, -33}));
  EXPECT_EQ(f.emsgs_[0].timescale_, 1000u);
  // The event time follows the timescale stored in the event itself: 4500 / 90000 s is 50 / 1000
  // s.
  EXPECT_EQ(f.emsgs_[0].presentation_time_, 50u);
}

TEST(xfrm_timescale, impossible_conversions_fail)
{
  // In the second row 120 source ticks are 2.5 destination ticks, too few to give twelve samples
  // one tick each. In the third, 1000000 * 10000 is 10^10, above the 32-bit limit of 4294967295.
  struct
  {
    uint32_t src;
    uint32_t dst;
    std::vector<uint32_t> durations;
    char const* condition;
    trov_result code;
  } const cases[] = {
    {1000, 1000, {1000}, "src_timescale != dst_timescale", TROV_500},
    // Twelve samples in two destination ticks.
    {48000, 1000, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
     "dst_duration >= fixup_duration", TROV_500},
    // A duration of the file that does not fit 32 bits once converted:
    // the media cannot be served at that timescale.
    {1000, 10000000, {1000000}, "r <= std::numeric_limits<uint32_t>::max()", TROV_415},
  };
  for(auto const& c : cases)
  {
    fragment_samples_t f = make_samples(7, c.durations);
    trov::exception const e = trov_test::thrown_by([&] { xfrm_timescale(f, c.src, c.dst); });
    EXPECT_EQ(e.get_result(), c.code) << c.condition;
    EXPECT_NE(std::string(e.what()).find(c.condition), std::string::npos) << e.what();
  }
}

TEST(xfrm_timescale, a_sample_table_converts_its_edits_and_timescale)
{
  trak_t trak(0, make_fourcc("vide"));
  trak.mdia_.mdhd_.timescale_ = 90000;
  edit_t empty;
  empty.segment_duration_ = 500;
  // A media time of -1 marks an empty edit. It is a marker and not a time, so it must come through
  // unscaled.
  empty.media_time_ = -1;
  edit_t shifted;
  shifted.segment_duration_ = 600;
  shifted.media_time_ = 6006;
  trak.edts_.edits_ = {empty, shifted};
  sample_table_t table(std::move(trak), make_samples(0, {3003, 3003, 3003}));
  xfrm_timescale(table, 1000);
  EXPECT_EQ(table.trak_.mdia_.mdhd_.timescale_, 1000u);
  ASSERT_EQ(table.trak_.edts_.edits_.size(), 2u);
  EXPECT_EQ(table.trak_.edts_.edits_[0].media_time_, -1);
  // Segment durations are counted in the movie timescale, which this conversion does not touch, so
  // 500 and 600 stay.
  EXPECT_EQ(table.trak_.edts_.edits_[0].segment_duration_, 500u);
  // 6006 ticks are 66.73 at the new timescale, and the edit time is rounded down to 66. The sample
  // that started at 6006 now starts at 67, as the durations 33 and 34 show.
  EXPECT_EQ(table.trak_.edts_.edits_[1].media_time_, 66);
  EXPECT_EQ(table.trak_.edts_.edits_[1].segment_duration_, 600u);
  EXPECT_EQ(durations_of(table.fragment_samples_), (std::vector<uint32_t>{33, 34, 33}));

  // The source timescale comes from the track, which the first call set to 1000. Repeating the
  // same call is therefore refused, not silently accepted.
  trov::exception const e = trov_test::thrown_by([&] { xfrm_timescale(table, 1000); });
  EXPECT_NE(std::string(e.what()).find("src_timescale != dst_timescale"), std::string::npos);
}
