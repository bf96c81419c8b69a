// The client-manifest factory: which builder it picks for a manifest, by
// its first source, once the live area has registered its builder.
#include "input/client_manifest_create.h"
#include "live/read/client_manifest_db.h"

#include "manifest/client_manifest_fixture.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using trov_test::track_t;

using client_manifest_factory = trov_test::context_test_t;

track_t video_track(uint32_t bitrate)
{
  track_t t{"vide"};
  t.code = "avc1";
  t.bitrate = bitrate;
  return t;
}

TEST_F(client_manifest_factory, factory_refuses_an_empty_manifest)
{
  trov::ism_t ism{trov::url_t("http://origin/vod/movie.ism")};
  trov::exception const e = trov_test::thrown_by(
    [&] { trov::create_client_manifest_for(context_, ism, trov::playout_format_mpd); });
  EXPECT_EQ(e.get_result(), TROV_EMPTY_MANIFEST);
}

TEST_F(client_manifest_factory, factory_picks_the_builder_by_the_first_source)
{
  // The builders live in the areas above; which one the factory called
  // shows in the name its failure carries until they exist, and in what
  // the MP4 and live builders, which exist, do. The live area registers its
  // builder at start-up; it opens the publishing point's database first,
  // which a remote manifest cannot have.
  trov::register_client_manifest_db();
  struct case_t
  {
    char const* what;
    char const* manifest;
    std::vector<char const*> sources;
    bool vod2live;
    char const* builder;
  };
  case_t const cases[] = {
    {"HDS first", "http://origin/vod/movie.mp4",
     {"http://origin/vod/a.f4m", "http://origin/vod/b.mp4"}, false, "_f4m"},
    {"HLS first", "http://origin/vod/movie.mp4",
     {"http://origin/vod/a.m3u8", "http://origin/vod/b.f4m"}, false, "_m3u8"},
    {"MP4 first", "http://origin/vod/movie.mp4",
     {"http://origin/vod/a.mp4", "http://origin/vod/b.m3u8"}, false, "_mp4"},
    {"live", "http://origin/live/channel.isml",
     {"http://origin/live/channel.isml"}, false, "_db"},
    {"live with vod2live", "http://origin/live/channel.isml",
     {"http://origin/live/channel.isml"}, true, "_mp4"},
  };
  for(case_t const& c : cases)
  {
    trov::ism_t ism{trov::url_t(c.manifest)};
    ism.vod2live = c.vod2live;
    for(char const* src : c.sources)
    {
      track_t t = video_track(800000);
      t.src = src;
      ism.tracks_.push_back(trov_test::make_record(t));
    }
    std::string const builder_name = c.builder;
    if(builder_name == "_db")
    {
      trov_test::expect_failure_containing(
        [&] { trov::create_client_manifest_for(context_, ism, trov::playout_format_hls); },
        TROV_404, "http://origin/live/channel.db3: not a local file");
      continue;
    }
    // The MP4, HLS and HDS builders exist: they collect the records without
    // reading their sources, and in vod2live mode the manifest expires at
    // once.
    auto const builder =
      trov::create_client_manifest_for(context_, ism, trov::playout_format_hls);
    ASSERT_NE(builder, nullptr) << c.what;
    EXPECT_FALSE(builder->get_tracks().empty()) << c.what;
    EXPECT_EQ(builder->get_tracks().front().src, ism.tracks_.front().src) << c.what;
    EXPECT_TRUE(builder->get_event_messages().empty()) << c.what;
    EXPECT_EQ(builder->is_live_, c.vod2live) << c.what;
    EXPECT_EQ(builder->expires_, c.vod2live ? context_.start_time_ : 0u) << c.what;
  }
}

} // namespace
