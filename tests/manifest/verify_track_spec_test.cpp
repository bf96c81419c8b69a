// A request's track specs against the tracks it selected.
#include "manifest/verify_track_spec.h"

#include "manifest/client_manifest_fixture.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov_test::track_t;

using trov_test::named;

// Each row turns names into track specs and tracks into records, then checks that the request is
// accepted or fails with TROV_400.
TEST(verify_track_spec, names_and_handlers)
{
  track_t const video = named("vide", "avc1", "video");
  track_t const video2 = named("vide", "avc1", "video2");
  track_t const audio = named("soun", "mp4a", "audio");
  // This track has the video handler but a jpeg sample entry, so a count of videos by handler
  // alone would wrongly refuse the row that pairs it with a video.
  track_t const thumbs = named("vide", "jpeg", "thumbs");
  track_t const subs = named("text", "wvtt", "subs");
  track_t const subs2 = named("text", "wvtt", "subs2");

  struct case_t
  {
    char const* what;
    std::vector<char const*> specs;
    std::vector<track_t> tracks;
    bool valid;
  };
  // Each refused row breaks one rule. In the two-video row both names are found, so only the
  // number of videos is wrong. In the video3 row the counts agree at two and two, so only the name
  // fails.
  case_t const cases[] = {
    {"one audio and one video", {"audio", "video"}, {audio, video}, true},
    {"images and texts are not counted", {"video", "thumbs"},
     {video, thumbs, subs, subs2}, true},
    {"two videos", {"video", "video2"}, {video, video2}, false},
    {"a name not selected", {"audio", "video3"}, {audio, video}, false},
    {"a name in another case", {"Audio"}, {audio}, false},
  };
  for(case_t const& c : cases)
  {
    std::vector<trov::track_spec_t> specs;
    for(char const* name : c.specs)
      specs.push_back({name, 1});
    trov::insert_track_t const insert(specs, false);
    auto const tracks = trov_test::make_records(c.tracks);
    if(c.valid)
      EXPECT_NO_THROW(trov::verify_track_spec(insert, tracks)) << c.what;
    else
      trov_test::expect_failure(
        [&] { trov::verify_track_spec(insert, tracks); }, TROV_400,
        "Invalid track_spec");
  }
}

// Both specs match the single audio track by name, which leaves the count to fail: 1 >= 2 is
// false.
TEST(verify_track_spec, more_specs_than_tracks)
{
  // Two specs of one name (a list the request parser would refuse) that
  // one track satisfies.
  trov::insert_track_t const insert({{"audio", 1}, {"audio", 2}}, false);
  auto const tracks =
    trov_test::make_records({named("soun", "mp4a", "audio")});
  // The condition and function name are compared as text, so rewording the check in the code means
  // changing these strings too. The code is 500 here, not the 400 of a bad request.
  trov_test::expect_check(
    [&] { trov::verify_track_spec(insert, tracks); }, TROV_500,
    "tracks.size() >= insert_track.track_specs_.size()",
    "trov::verify_track_spec");
}

} // namespace
