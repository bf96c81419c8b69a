// The bound on the entries a minimum fragment length's grid may cut a
// track into: the slot count at its edges (a span that straddles slots,
// fine timescales, spans near 64 bits) and the refusal's words.

#include "manifest/fragment_grid_bound.h"

#include "core/mp4_exception.h"
#include "manifest/ism.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using testing::HasSubstr;

// A slot counts once the span touches it, however little of it is covered. The span from 1999 to
// 2001 is 2 ticks long, but at 2000 ticks a slot it has one tick on either side of the edge, so it
// counts 2.
TEST(fragment_grid_bound, counts_the_slots_a_span_touches)
{
  struct
  {
    // Start and end are in ticks of the timescale, and the end is exclusive: 0 to 2000 fills one
    // slot of 2000 ticks, 2001 opens a second. An empty or reversed span counts 0.
    uint64_t start;
    uint64_t end;
    uint32_t timescale;
    // Seconds as a fraction, so { 1, 10 } cuts 86400 s into 864000 slots.
    trov::frac32_t length;
    uint64_t slots;
  } const cases[] = {
    { 0, 0, 1000, { 2, 1 }, 0 },
    { 5, 4, 1000, { 2, 1 }, 0 },
    { 0, 2000, 1000, { 2, 1 }, 1 },
    { 0, 2001, 1000, { 2, 1 }, 2 },
    { 1999, 2001, 1000, { 2, 1 }, 2 },
    { 0, 86400 * 1000ull, 1000, { 1, 10 }, 864000 },
    { 0, 10000000, 10000000, { 1, 1000 }, 1000 },
    // A 64-bit span at a timescale of 1 on the finest grid: no overflow.
    { 0, UINT64_MAX, 1, { 1, 1000000 }, UINT64_MAX },
  };
  for(auto const& c : cases)
    EXPECT_EQ(trov::count_fragment_grid_slots(c.start, c.end, c.timescale, c.length),
              c.slots)
      << c.start << ".." << c.end << " @" << c.timescale << " by " << c.length.x_ << "/"
      << c.length.y_;
}

// 10,000 s on a 1/10 s grid is the bound itself; one tick more is past it.
TEST(fragment_grid_bound, takes_the_bound_and_refuses_past_it)
{
  trov::ism_t ism(trov::url_t("http://origin/live/channel1.isml"));
  uint32_t const timescale = 1000;
  trov::frac32_t const length(1, 10);
  EXPECT_NO_THROW(trov::check_fragment_grid_size(ism, trov::playout_format_hls, length, 0,
                                                 10000 * 1000, timescale));
  // A default-constructed length is accepted even for the longest span, so the bound applies only
  // where a length is given.
  EXPECT_NO_THROW(trov::check_fragment_grid_size(ism, trov::playout_format_hls,
                                                 trov::frac32_t(), 0, UINT64_MAX, timescale));
  try
  {
    // The extra tick touches slot 100001.
    trov::check_fragment_grid_size(ism, trov::playout_format_hls, length, 0, 10000 * 1000 + 1,
                                   timescale);
    // Reached only when nothing was thrown; without it the test would pass with no check made.
    FAIL() << "taken";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_400);
    EXPECT_THAT(e.what(), HasSubstr("hls_minimum_fragment_length: a grid of 1/10 s"));
    EXPECT_THAT(e.what(), HasSubstr("10000 s of media into more than 100000 entries"));
    // The span needs 10000.001 s / 100000 = 0.10000001 s an entry, which rounds up to 0.101 at
    // this timescale; 0.1 would be refused again.
    EXPECT_THAT(e.what(), HasSubstr("at least 0.101 s"));
  }
}

TEST(fragment_grid_bound, names_the_option_the_grid_comes_from)
{
  trov::ism_t ism(trov::url_t("http://origin/live/channel1.isml"));
  EXPECT_EQ(trov::fragment_grid_option_name(ism, trov::playout_format_iss),
            "iss_minimum_fragment_length");
  EXPECT_EQ(trov::fragment_grid_option_name(ism, trov::playout_format_mpd),
            "mpd_minimum_fragment_length");
  EXPECT_EQ(trov::fragment_grid_option_name(ism, trov::playout_format_hds),
            "hds_minimum_fragment_length");
  EXPECT_EQ(trov::fragment_grid_option_name(ism, trov::playout_format_hls),
            "hls_minimum_fragment_length");
  // From here the checks build on each other, as they change the same manifest. A fixed GOP names
  // the grid for HLS and HDS while HLS has no minimum of its own; DASH keeps its own option.
  ism.fixed_gop = trov::frac32_t(1, 2);
  EXPECT_EQ(trov::fragment_grid_option_name(ism, trov::playout_format_hls), "fixed_gop");
  EXPECT_EQ(trov::fragment_grid_option_name(ism, trov::playout_format_hds), "fixed_gop");
  EXPECT_EQ(trov::fragment_grid_option_name(ism, trov::delivery_hls_keyframes), "fixed_gop");
  EXPECT_EQ(trov::fragment_grid_option_name(ism, trov::playout_format_mpd),
            "mpd_minimum_fragment_length");
  // The format's own minimum wins over the fixed GOP, which is still set.
  ism.hls_minimum_fragment_length = trov::frac32_t(2, 1);
  EXPECT_EQ(trov::fragment_grid_option_name(ism, trov::playout_format_hls),
            "hls_minimum_fragment_length");
}

} // namespace
