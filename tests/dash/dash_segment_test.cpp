// The request-free pieces of DASH segments: the segment-name grammar (a
// table of names, what each means or the bad request it is), the default
// scheme per output kind, the IVs of encrypted fragments, which must never
// repeat under one key along a whole track, and the track of an
// initialisation segment.
#include "dash/dash_segment.h"
#include "dash/dash_segment_name.h"
#include "dash/mpd_test_util.h"
#include "dash/output_dash.h"
#include "hls/hls_test_media.h"

#include "codec/avc_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "drm/cenc_aux.h"
#include "drm/cenc_scheme.h"
#include "drm/cpix_util.h"
#include "drm/fragment_iv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace trov;
using trov_test::hls_context_t;
using trov_test::tracks;

namespace {

// ---------------------------------------------------------------------------
// Segment names
// ---------------------------------------------------------------------------

ism_t const& movie()
{
  static ism_t const ism(url_t("http://origin/movie.ism"));
  return ism;
}

dash_segment_name_t read(std::string const& name)
{
  return read_dash_segment_name(movie(), name.data(), name.data() + name.size());
}

struct name_row_t
{
  char const* name;
  delivery_request_t delivery;
  bool trick_mode;
  char const* specs;
  bool has_number;
  uint64_t number;
};

TEST(dash_segment_name, reads_the_parts_of_good_names)
{
  name_row_t const rows[] = {
    { "video=2000000", playout_format_mpd, false, "video=2000000", false, 0 },
    { "movie-video=2000000-360000", playout_format_mpd, false, "video=2000000", true, 360000 },
    { "video=2000000-5", playout_format_mpd, false, "video=2000000", true, 5 },
    { "video=2000000-0", playout_format_mpd, false, "video=2000000", true, 0 },
    { "dash/movie-audio=64000-video=2000000-7", playout_format_mpd, false,
      "audio=64000-video=2000000", true, 7 },
    { "hls/movie-video=2000000-5", playout_format_hls, false, "video=2000000", true, 5 },
    { "keyframes/movie-video=2000000-5", delivery_hls_keyframes, true, "video=2000000", true, 5 },
    { "keyframes/hls/video=2000000-5", playout_format_hls, true, "video=2000000", true, 5 },
    { "hls/keyframes/video=2000000", delivery_hls_keyframes, true, "video=2000000", false, 0 },
    { "video=2000000(mode=trik)-5", playout_format_mpd, true, "video=2000000", true, 5 },
    { "video=2000000(a=b,mode=trik)", playout_format_mpd, true, "video=2000000", false, 0 },
    { "video=2000000(mode=trick)-5", playout_format_mpd, false, "video=2000000", true, 5 },
    { "video=2000000()-18446744073709551615", playout_format_mpd, false, "video=2000000", true,
      UINT64_MAX },
  };
  for(name_row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::string const text = row.name;
    dash_segment_name_t const name = read(text);
    EXPECT_EQ(name.delivery_, row.delivery);
    EXPECT_EQ(name.trick_mode_, row.trick_mode);
    EXPECT_EQ(std::string(name.specs_first_, name.specs_last_), row.specs);
    EXPECT_EQ(name.has_number_, row.has_number);
    EXPECT_EQ(name.number_, row.number);
  }
}

TEST(dash_segment_name, every_bad_name_is_a_bad_request)
{
  std::pair<char const*, char const*> const rows[] = {
    { "", "Invalid request" },
    { "movie-", "Invalid request" },
    { "dash/", "Invalid request" },
    { "video=2000000(mode=trik", "Missing ) of custom attributes" },
    { "video=2000000(-5", "Missing ) of custom attributes" },
    { "video=2000000(mode=trik)5", "Missing time specifier" },
    { "video=2000000(mode=trik)(x)", "Missing time specifier" },
    { "video=2000000-", "Missing time specifier" },
    { "video=2000000-12a", "" },
    { "video=2000000--5", "" },
    { "video=2000000-18446744073709551616", "" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.first);
    try
    {
      read(row.first);
      ADD_FAILURE() << "no failure";
    }
    catch(exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_400);
      EXPECT_NE(std::string(e.what()).find(row.second), std::string::npos) << e.what();
    }
  }
}

TEST(dash_segment_name, bad_track_specs_are_bad_requests)
{
  for(std::string const text : { "video", "video=x-5", "a=1-a=2", "a=1-b=2-c=3-d=4" })
  {
    SCOPED_TRACE(text);
    try
    {
      read_dash_segment_selection(read(text));
      ADD_FAILURE() << "no failure";
    }
    catch(exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_400);
    }
  }
  std::string const text = "audio=64000,video=2000000-3";
  insert_track_t const selection = read_dash_segment_selection(read(text));
  ASSERT_EQ(selection.track_specs_.size(), 2u);
  EXPECT_FALSE(selection.images);
}

TEST(dash_segment, default_scheme_per_output_kind)
{
  EXPECT_EQ(get_scheme_type(playout_format_mpd), cenc::scheme_cenc);
  EXPECT_EQ(get_scheme_type(playout_format_hls), cenc::scheme_cbcs);
  EXPECT_EQ(get_scheme_type(delivery_hls_keyframes.format_), cenc::scheme_cbcs);
  EXPECT_THROW(get_scheme_type(playout_format_iss), exception);
}

// ---------------------------------------------------------------------------
// Fragment IVs
// ---------------------------------------------------------------------------

// One track of two hours cut into fragments: `samples` samples of
// `sample_duration` ticks each, `bytes` bytes each.
struct track_shape_t
{
  char const* what;
  uint32_t timescale;
  uint64_t sample_duration;
  uint32_t samples;
  uint32_t bytes;
};

track_shape_t const shapes[] = {
  { "video, 25 fps, 2 s", 90000, 3600, 50, 6000 },
  // One tick per sample: a fragment uses as many IVs as it lasts ticks.
  { "video, 24 fps in ticks of 1/24 s, 4 s", 24, 1, 96, 9000 },
  { "audio, AAC 48 kHz, 94 frames", 48000, 1024, 94, 400 },
};

std::vector<std::array<uint8_t, 32>> digests()
{
  std::vector<std::array<uint8_t, 32>> result(2);
  for(std::size_t i = 0; i != 32; ++i)
  {
    result[0][i] = static_cast<uint8_t>(i * 37 + 11);
    result[1][i] = 0xff;
  }
  return result;
}

// Key IVs of both sizes (an 8-byte IV is held with 8 zero bytes after it),
// among them the built-in one, some that wrap their first half and a
// 16-byte one whose counter carries into its first half.
std::vector<std::pair<uint128_t, uint32_t>> key_ivs()
{
  std::vector<std::pair<uint128_t, uint32_t>> result = {
    { uint128_t(default_base_iv_high, 0), 8 },
    { uint128_t(0x0123456789abcdefull, 0), 8 },
    { uint128_t(0x000000000001ffffull, 0), 8 },
    { uint128_t(0xfffffffffffffff0ull, 0), 8 },
    { uint128_t(0x5555aaaa5555aaaaull, 0), 8 },
    { uint128_t(default_base_iv_high, 0), 16 },
    { uint128_t(0x0123456789abcdefull, 0xfedcba9876543210ull), 16 },
    { uint128_t(0x000000000003ffffull, 0xffffffffffffff00ull), 16 },
    { uint128_t(0xffffffffffffffffull, 0xfffffffffffffff0ull), 16 },
  };
  // Pseudo-random ones (a fixed linear congruential sequence).
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for(int i = 0; i != 4; ++i)
  {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    uint64_t const high = x;
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    result.emplace_back(uint128_t(high, i % 2 == 0 ? x : 0), i % 2 == 0 ? 16u : 8u);
  }
  return result;
}

// The 128-bit counter values [first, last) a run of IVs covers, as two
// halves compared in order; a span that wraps past 2^128 is split.
using counter_t = std::pair<uint64_t, uint64_t>;

bool less(counter_t const& a, counter_t const& b) { return a < b; }

TEST(dash_segment, fragment_ivs_never_repeat_along_a_two_hour_track)
{
  for(track_shape_t const& shape : shapes)
  {
    uint64_t const fragment_duration = shape.sample_duration * shape.samples;
    uint64_t const fragments = 7200 * uint64_t(shape.timescale) / fragment_duration;
    for(auto const& digest : digests())
    {
      for(auto const& key_iv : key_ivs())
      {
        SCOPED_TRACE(std::string(shape.what) + ", IV size " + std::to_string(key_iv.second) +
                     ", key IV " + std::to_string(key_iv.first.high_) + ":" +
                     std::to_string(key_iv.first.low_) + ", digest " +
                     std::to_string(digest[0]));
        // Every counter span the encryptor uses, as the encryptor counts.
        std::vector<std::pair<counter_t, counter_t>> spans;
        spans.reserve(fragments * shape.samples);
        for(uint64_t f = 0; f != fragments; ++f)
        {
          uint128_t iv = get_fragment_iv(key_iv.first, f * fragment_duration, digest);
          for(uint32_t s = 0; s != shape.samples; ++s)
          {
            uint128_t const first = iv;
            advance_iv(iv, key_iv.second, shape.bytes);
            // An 8-byte IV is one value per sample; a 16-byte IV counts the
            // sample's blocks from it.
            counter_t const begin{ first.high_, key_iv.second == 8 ? 0 : first.low_ };
            counter_t const end = key_iv.second == 8 ? counter_t{ first.high_, 1 }
                                                     : counter_t{ iv.high_, iv.low_ };
            if(less(end, begin))
            {
              spans.emplace_back(begin, counter_t{ UINT64_MAX, UINT64_MAX });
              spans.emplace_back(counter_t{ 0, 0 }, end);
            }
            else
              spans.emplace_back(begin, end);
          }
        }
        std::sort(spans.begin(), spans.end());
        auto const overlap = std::adjacent_find(
          spans.begin(), spans.end(),
          [](auto const& a, auto const& b) { return less(b.first, a.second); });
        EXPECT_TRUE(overlap == spans.end())
          << "IV " << overlap->first.first << ":" << overlap->first.second << " used again";
      }
    }
  }
}

TEST(dash_segment, fragment_iv_mixes_time_and_track)
{
  std::array<uint8_t, 32> a{};
  std::array<uint8_t, 32> b{};
  b[7] = 1;
  uint128_t const key(0x1000, 0x2000);
  EXPECT_EQ(get_fragment_iv(key, 0, a), key);
  EXPECT_EQ(get_fragment_iv(key, 5, a), uint128_t(0x1005, 0x2000));
  EXPECT_EQ(get_fragment_iv(key, 5, b), uint128_t(0x1006, 0x2000));
}

// ---------------------------------------------------------------------------
// Initialisation tracks
// ---------------------------------------------------------------------------

avc::avcC_t const& avc_record(trak_t const& trak, uint32_t fourcc)
{
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.front()->fourcc_, fourcc);
  auto const* video = dynamic_cast<video_sample_entry_t const*>(entries.front().get());
  if(video == nullptr || video->avcC_ == nullptr)
    throw std::runtime_error("no AVC configuration record");
  return *video->avcC_;
}

// Under DVB-DASH the parameter sets travel in band: the initialisation
// track announces one avc3 entry whose record lists none, but keeps the
// profile and level. Without it the avc1 entry keeps them, and the source
// track is never changed.
TEST(dash_init_trak, dvb_dash_avc3_record_has_no_parameter_sets)
{
  REQUIRE_TRACKS();
  hls_context_t context;
  ism_t ism(url_t("http://origin/movie.ism"));
  trak_t const& source = tracks().video;
  uint32_t const avc1 = make_fourcc("avc1");
  avc::avcC_t const& original = avc_record(source, avc1);
  ASSERT_FALSE(original.sps_.empty());
  ASSERT_FALSE(original.pps_.empty());

  trak_t const plain = make_dash_init_trak(context.context, ism, source);
  EXPECT_EQ(avc_record(plain, avc1).sps_.size(), original.sps_.size());
  EXPECT_EQ(avc_record(plain, avc1).pps_.size(), original.pps_.size());

  ism.mpd_profile = mpd_profile_dvb_dash;
  trak_t const dvb = make_dash_init_trak(context.context, ism, source);
  avc::avcC_t const& record = avc_record(dvb, make_fourcc("avc3"));
  EXPECT_TRUE(record.sps_.empty());
  EXPECT_TRUE(record.pps_.empty());
  EXPECT_EQ(record.profile_, original.profile_);
  EXPECT_EQ(record.level_, original.level_);
  EXPECT_EQ(record.nal_unit_length_, original.nal_unit_length_);
  EXPECT_FALSE(avc_record(source, avc1).sps_.empty());
}

} // namespace
