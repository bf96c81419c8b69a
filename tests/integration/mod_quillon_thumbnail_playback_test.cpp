// Thumbnail tiles in a real player: dash.js in headless Chromium plays the
// MPD of a stored presentation (H.264 video and AAC from ffmpeg, and a
// thumbnail-tile track of five 2 s tiles of 2x2 thumbnails each, see
// thumbnail_tiles_util.h) through the module, and its thumbnail API is
// asked for the thumbnail of several media times. The URL it gives must
// be served with the stored bytes of the tile that covers that time, and
// the place it gives in that tile must be the thumbnail of that time in
// the grid the MPD announces.

#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"
#include "thumbnail_tiles_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;

trov_test::thumbnail_tiles_t tile_layout()
{
  trov_test::thumbnail_tiles_t tiles;
  tiles.count = 5;
  return tiles;
}

trov_test::thumbnail_tiles_t const tiles = tile_layout();

class mod_quillon_thumbnail_playback
  : public trov_test::module_suite_t<mod_quillon_thumbnail_playback>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-thumbnail-playback", 10, 800, 200))
      return;
    std::string output;
    if(!note_media(trov_test::make_thumbnail_tiles(media_->path(), tiles, output), output))
      return;
    httpd_->write_document("vod/tiles.mp4",
                           trov_test::read_text_file(media_->path() + "/tiles.mp4"));
    httpd_->write_document(
      "vod/x.ism", "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head/><body><switch>"
                   "<video src=\"video_640.mp4\"/><audio src=\"audio.mp4\"/>"
                   "<img src=\"tiles.mp4\"/></switch></body></smil>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::player_unavailable_reason() };
  }
};

// What the MPD says of the tiles is what dash.js makes of them: the tile
// of a time is the stored tile that covers it, the place in it that time's
// cell of the announced grid.
TEST_F(mod_quillon_thumbnail_playback, dash_js_thumbnails_are_the_stored_tiles)
{
  http_answer_t const mpd = http_request(httpd_->url("/vod/x.ism/.mpd"));
  ASSERT_EQ(mpd.status, 200) << mpd.body;
  // The tile track's EssentialProperty, its value the grid.
  std::string const scheme =
    std::string("schemeIdUri=\"") + trov::dashif_thumbnail_tile.scheme_id_uri + "\"";
  std::size_t const at = mpd.body.find(scheme);
  ASSERT_NE(at, std::string::npos) << mpd.body;
  std::size_t const value = mpd.body.find_first_not_of(" \n", at + scheme.size());
  EXPECT_EQ(mpd.body.compare(value, 8 + tiles.grid().size(), "value=\"" + tiles.grid() + "\""), 0)
    << mpd.body;
  EXPECT_NE(mpd.body.find("mimeType=\"image/jpeg\""), std::string::npos) << mpd.body;

  trov_test::play_options_t options;
  options.target_seconds = 1;
  // A tile's first and last cell, cells inside tiles, the last tile.
  options.thumbnail_times = { 0.1, 0.7, 1.9, 2.6, 5.3, 7.0, 9.8 };
  trov_test::play_result_t const r = trov_test::play_in_browser(
    *httpd_, httpd_->url("/vod/x.ism/.mpd"), trov_test::player_kind_t::dash, options);
  ASSERT_TRUE(trov_test::played_as(r));
  auto const list = r.tree.get_child_optional("thumbnails");
  ASSERT_TRUE(list) << r;
  ASSERT_EQ(list->size(), options.thumbnail_times.size()) << r;

  double const cell_seconds = double(tiles.seconds) / (tiles.columns * tiles.rows);
  for(auto const& item : *list)
  {
    double const time = item.second.get<double>("time", -1);
    SCOPED_TRACE(time);
    std::string const url = item.second.get<std::string>("url", "");
    ASSERT_FALSE(url.empty()) << r;
    int const tile = int(time / tiles.seconds) + 1;
    int const cell = int(std::fmod(time, tiles.seconds) / cell_seconds);
    EXPECT_EQ(item.second.get<int>("x", -1), (cell % tiles.columns) * tiles.width) << url;
    EXPECT_EQ(item.second.get<int>("y", -1), (cell / tiles.columns) * tiles.height) << url;
    EXPECT_EQ(item.second.get<int>("width", -1), tiles.width) << url;
    EXPECT_EQ(item.second.get<int>("height", -1), tiles.height) << url;

    http_answer_t const answer = http_request(url);
    EXPECT_EQ(answer.status, 200) << url << "\n" << answer.body;
    EXPECT_EQ(answer.header("content-type"), "image/jpeg") << url;
    std::string const stored =
      trov_test::read_text_file(media_->path() + "/tile-" + std::to_string(tile) + ".jpg");
    EXPECT_TRUE(answer.body == stored)
      << url << ": " << answer.body.size() << " bytes, not tile " << tile << "'s "
      << stored.size();
  }
}

} // namespace
