// The track whose timeline a variant's bootstrap follows.

#include "smooth_hds/f4m_media.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using trov::smil_switch_t;

// Builds one track for each handler string. Every string needs at least four characters, since
// bytes 0 to 3 are read without a length check.
std::vector<smil_switch_t> tracks_of(std::vector<char const*> const& handlers)
{
  std::vector<smil_switch_t> tracks;
  for(char const* handler : handlers)
  {
    // The casts to uint8_t keep a negative char from spreading its sign bits; "soun" packs to
    // 0x736F756E.
    uint32_t const fourcc = uint32_t(uint8_t(handler[0])) << 24 |
                            uint32_t(uint8_t(handler[1])) << 16 |
                            uint32_t(uint8_t(handler[2])) << 8 | uint8_t(handler[3]);
    tracks.emplace_back(fourcc);
    // The name is the track's index, so tracks with equal handlers can still be told apart.
    tracks.back().track_name = std::to_string(tracks.size() - 1);
  }
  return tracks;
}

TEST(find_sync_track, video_over_audio_over_text_over_the_first)
{
  struct case_t
  {
    std::vector<char const*> handlers;
    char const* chosen;
  };
  // With data, text, soun, text the audio at index 2 beats the earlier text, and of two "vide"
  // tracks the first wins.
  case_t const cases[] = {
    {{"soun", "vide", "vide"}, "1"},
    {{"data", "text", "soun", "text"}, "2"},
    {{"data", "text", "data"}, "1"},
    {{"data", "meta"}, "0"},
    {{"vide", "soun"}, "0"},
    {{"soun", "soun", "text"}, "0"},
    {{"subt"}, "0"},
  };
  for(case_t const& c : cases)
  {
    std::vector<smil_switch_t> const tracks = tracks_of(c.handlers);
    EXPECT_EQ(trov::find_sync_track(tracks).track_name, c.chosen) << c.chosen;
  }
}

TEST(find_sync_track, no_tracks_fail)
{
  std::vector<smil_switch_t> const none;
  trov_test::expect_failure_containing([&] { trov::find_sync_track(none); }, TROV_500,
                                       "!tracks.empty()");
}

} // namespace
