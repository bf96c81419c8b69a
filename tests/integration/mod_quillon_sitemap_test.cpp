// Sitemaps through the real module: a crawler that starts at a
// presentation's manifest sitemap, fetches every URL it lists and every
// URL of each playout sitemap (Smooth, HLS, DASH by time and by number)
// must get 200 for each; the HDS sitemap lists nothing; every sitemap is a
// document xmllint accepts, of type application/xml with a one-second
// lifetime. Over a stored presentation (ffmpeg-made MP4 files behind a
// server manifest) and over live publishing points that the test fills
// as their encoder with ffmpeg's fragments, one ended and one running.

#include "ingest_test_util.h"
#include "live_push_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstddef>
#include <regex>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

constexpr int stored_seconds = 6;
constexpr int pushed_seconds = 8;
constexpr int late_start_seconds = 1000;
char const* const styled_href = "https://static.example/maps/sitemap.xsl";

std::string meta(char const* name, char const* content)
{
  return std::string("<meta name=\"") + name + "\" content=\"" + content + "\"/>";
}

std::string server_manifest(std::string const& metas)
{
  return "<smil><head>" + metas + "</head><body><switch>"
         "<video src=\"video_640.mp4\"/><video src=\"video_320.mp4\"/>"
         "<audio src=\"audio.mp4\"/>"
         "</switch></body></smil>";
}

// The loc texts of a sitemap, as an XML reader gives them back.
std::vector<std::string> locs_of(std::string const& document)
{
  std::vector<std::string> locs;
  std::regex const loc("<loc>([^<]*)</loc>");
  for(std::sregex_iterator it(document.begin(), document.end(), loc), end; it != end; ++it)
    locs.push_back(std::regex_replace((*it)[1].str(), std::regex("&amp;"), "&"));
  return locs;
}

bool ends_with(std::string const& text, std::string const& suffix)
{
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What one crawl found.
struct crawl_t
{
  // Per playout sitemap (its loc in the manifest sitemap), its URLs.
  std::vector<std::pair<std::string, std::vector<std::string>>> sitemaps;
  std::size_t fetched = 0;
};

class mod_quillon_sitemap : public trov_test::module_suite_t<mod_quillon_sitemap>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-sitemap", stored_seconds, 400, 200))
      return;
    httpd_->write_document("vod/movie.ism", server_manifest(""));
    httpd_->write_document("vod/numbered.ism",
                           server_manifest(meta("mpd_segment_template", "number") +
                                           meta("mpd_minimum_fragment_length", "2")));
    httpd_->write_document("vod/nohls.ism", server_manifest(meta("hls_playout", "false")));
    httpd_->write_document("vod/two words+more.ism", server_manifest(""));

    std::string output;
    std::string const pushed = media_->path() + "/pushed.mp4";
    made_ = trov_test::make_pushed_media(pushed, pushed_seconds, output) &&
            run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + pushed +
                            "' -c copy -movflags frag_keyframe+empty_moov+default_base_moof '" +
                            pushed + ".frag.mp4'",
                          output) &&
            run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + pushed +
                            "' -c copy -output_ts_offset " + std::to_string(late_start_seconds) +
                            " -movflags frag_keyframe+empty_moov+default_base_moof '" + pushed +
                            ".late.mp4'",
                          output);
    if(!made_)
    {
      error_ = "ffmpeg could not make the pushed media: " + output;
      return;
    }
    pushed_ = new trov_test::live_fragments_t(trov_test::cut_fragments(pushed + ".frag.mp4"));
    late_ = new trov_test::live_fragments_t(trov_test::cut_fragments(pushed + ".late.mp4"));
    httpd_->write_document("live/.keep", "");
    ::chmod((httpd_->document_root() + "/live").c_str(), 0777);
    httpd_->add_config("<Location /live>\n  KvxHandleIsm On\n  KvxAllowWrites On\n</Location>");
    // The stored presentations again, with a stylesheet of the site's own.
    httpd_->add_config("Alias /styled \"" + httpd_->document_root() + "/vod\"\n"
                       "<Location /styled>\n  KvxHandleIsm On\n"
                       "  TrovSitemapStylesheet " + styled_href + "\n</Location>");
    started_ = httpd_->start();
    if(!started_)
    {
      error_ = httpd_->last_error();
      return;
    }
    // One point ended, by time; one still running, by number on the
    // 2-second grid of the pushed fragments.
    push("ended", "");
    post("ended", pushed_->init + trov_test::empty_mfra);
    push("running", "?mpd_segment_template=number&mpd_minimum_fragment_length=2", *late_);
    push("windowed", "?dvr_window_length=4");
  }

  static void TearDownTestSuite()
  {
    delete pushed_;
    pushed_ = nullptr;
    delete late_;
    late_ = nullptr;
    module_suite_t::TearDownTestSuite();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("xmllint --version", "no xmllint") };
  }

  static void post(std::string const& point, std::string const& body,
                   std::string const& query = "")
  {
    std::string const file = media_->write_file("body-" + point, body);
    http_answer_t const answer =
      http_request(httpd_->url("/live/" + point + ".isml/Streams(" + point + "-cam)" + query),
                   "--data-binary @" + file);
    EXPECT_EQ(answer.status, 200) << answer.body;
  }

  // Every fragment, one request each; the first carries the options.
  static void push(std::string const& point, std::string const& query,
                   trov_test::live_fragments_t const& media = *pushed_)
  {
    for(std::size_t i = 0; i != media.fragments.size(); ++i)
      post(point, media.init + media.fragments[i], i == 0 ? query : "");
  }

  // A sitemap as the module answers it: 200, application/xml, a
  // modification time, a document xmllint accepts; returns its locs.
  static std::vector<std::string> sitemap(std::string const& url)
  {
    http_answer_t const answer = http_request(url);
    EXPECT_EQ(answer.status, 200) << url << "\n" << answer.body;
    EXPECT_EQ(answer.header("content-type"), "application/xml") << url;
    EXPECT_FALSE(answer.header("last-modified").empty()) << url << answer.raw_headers;
    std::string const file = media_->write_file("sitemap.xml", answer.body);
    std::string said;
    EXPECT_TRUE(run_capturing("xmllint --noout '" + file + "' 2>&1", said))
      << url << "\n" << said << "\n" << answer.body;
    EXPECT_NE(answer.body.find("<urlset"), std::string::npos) << answer.body;
    return locs_of(answer.body);
  }

  // Crawls from the manifest sitemap of the presentation at `base` (its
  // manifest's URL path, ending in '/'): every URL listed, in every
  // sitemap, must answer 200.
  static crawl_t crawl(std::string const& base)
  {
    crawl_t result;
    for(std::string const& loc : sitemap(httpd_->url(base + ".sitemap.xml")))
    {
      EXPECT_EQ(loc.find("://"), std::string::npos) << "not relative: " << loc;
      EXPECT_NE(loc.front(), '/') << "not relative: " << loc;
      if(ends_with(loc, ".sitemap.xml"))
      {
        std::vector<std::string> const urls = sitemap(httpd_->url(base + loc));
        result.sitemaps.emplace_back(loc, urls);
        for(std::string const& url : urls)
          expect_ok(base + url, result);
      }
      else
        expect_ok(base + loc, result);
    }
    return result;
  }

  static void expect_ok(std::string const& path, crawl_t& result)
  {
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 200) << path << "\n" << answer.body.substr(0, 400);
    ++result.fetched;
  }

  // The URLs of the playout sitemap whose loc ends in `suffix`.
  static std::vector<std::string> urls_of(crawl_t const& crawl, std::string const& suffix)
  {
    for(auto const& s : crawl.sitemaps)
      if(ends_with(s.first, suffix))
        return s.second;
    ADD_FAILURE() << "no sitemap ending in " << suffix;
    return {};
  }

  static std::size_t count_matching(std::vector<std::string> const& urls, char const* pattern)
  {
    std::regex const re(pattern);
    std::size_t n = 0;
    for(std::string const& url : urls)
      n += std::regex_match(url, re);
    return n;
  }

  static inline trov_test::live_fragments_t* pushed_ = nullptr;
  // The same media as an encoder whose clock started long before: its
  // fragments lie far from time 0 on the 2-second grid.
  static inline trov_test::live_fragments_t* late_ = nullptr;
};

TEST_F(mod_quillon_sitemap, stored_presentation_by_time)
{
  crawl_t const found = crawl("/vod/movie.ism/");
  ASSERT_EQ(found.sitemaps.size(), 4u);
  EXPECT_EQ(found.sitemaps[0].first, "Manifest.sitemap.xml");
  EXPECT_EQ(found.sitemaps[1].first, "movie.mpd.sitemap.xml");
  EXPECT_EQ(found.sitemaps[2].first, "movie.m3u8.sitemap.xml");
  EXPECT_EQ(found.sitemaps[3].first, "movie.f4m.sitemap.xml");

  // Three tracks of three 2-second fragments each.
  std::vector<std::string> const smooth = urls_of(found, "Manifest.sitemap.xml");
  EXPECT_EQ(smooth.size(), 9u);
  EXPECT_EQ(count_matching(smooth, R"(QualityLevels\(\d+\)/Fragments\((video|audio)=\d+\))"),
            smooth.size());
  EXPECT_EQ(urls_of(found, ".m3u8.sitemap.xml").size(), 3u);
  EXPECT_TRUE(urls_of(found, ".f4m.sitemap.xml").empty());
  std::vector<std::string> const dash = urls_of(found, ".mpd.sitemap.xml");
  EXPECT_EQ(count_matching(dash, R"(dash/movie-\w+=\d+\.dash)"), 3u);
  EXPECT_EQ(count_matching(dash, R"(dash/movie-\w+=\d+-\d+\.dash)"), 9u);
  EXPECT_EQ(dash.size(), 12u);
}

// The manifest sitemap lives one second; a playout sitemap as long as its
// client manifest (a stored one: no expiry).
TEST_F(mod_quillon_sitemap, lifetimes)
{
  http_answer_t const manifest = http_request(httpd_->url("/vod/movie.ism/.sitemap.xml"));
  EXPECT_EQ(manifest.header("cache-control"), "max-age=1") << manifest.raw_headers;
  EXPECT_FALSE(manifest.header("expires").empty()) << manifest.raw_headers;
  http_answer_t const smooth = http_request(httpd_->url("/vod/movie.ism/Manifest.sitemap.xml"));
  EXPECT_EQ(smooth.header("expires"), "") << smooth.raw_headers;
}

// The stylesheet instruction names the installation's stylesheet: the
// default, or the location's TrovSitemapStylesheet.
TEST_F(mod_quillon_sitemap, stylesheet_setting)
{
  struct case_t
  {
    char const* path;
    std::string href;
  };
  case_t const cases[] = {
    { "/vod/movie.ism/.sitemap.xml", "/sitemap.xsl" },
    { "/styled/movie.ism/movie.mpd.sitemap.xml", styled_href },
  };
  for(case_t const& c : cases)
  {
    http_answer_t const answer = http_request(httpd_->url(c.path));
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_NE(answer.body.find("\n<?xml-stylesheet type=\"text/xsl\" href=\"" + c.href +
                               "\"?>\n"),
              std::string::npos)
      << c.path << "\n" << answer.body;
  }
}

// A presentation name that URLs must encode: the listed URLs still reach it.
TEST_F(mod_quillon_sitemap, names_that_urls_encode)
{
  crawl_t const found = crawl("/vod/two%20words+more.ism/");
  ASSERT_EQ(found.sitemaps.size(), 4u);
  EXPECT_EQ(found.sitemaps[1].first, "two%20words+more.mpd.sitemap.xml");
  EXPECT_EQ(urls_of(found, ".mpd.sitemap.xml").size(), 12u);
}

TEST_F(mod_quillon_sitemap, stored_presentation_by_number)
{
  crawl_t const found = crawl("/vod/numbered.ism/");
  std::vector<std::string> const dash = urls_of(found, ".mpd.sitemap.xml");
  EXPECT_EQ(count_matching(dash, R"(dash/numbered-\w+=\d+\.dash)"), 3u);
  EXPECT_EQ(count_matching(dash, R"(dash/numbered-\w+=\d+-[123]\.m4s)"), 9u);
  EXPECT_EQ(dash.size(), 12u);
}

TEST_F(mod_quillon_sitemap, switched_off_playout_is_not_listed_nor_served)
{
  crawl_t const found = crawl("/vod/nohls.ism/");
  ASSERT_EQ(found.sitemaps.size(), 3u);
  for(auto const& s : found.sitemaps)
    EXPECT_EQ(s.first.find(".m3u8"), std::string::npos) << s.first;
  EXPECT_EQ(http_request(httpd_->url("/vod/nohls.ism/nohls.m3u8.sitemap.xml")).status, 403);
}

TEST_F(mod_quillon_sitemap, names_without_a_playout_are_not_found)
{
  for(char const* name : { "movie.mp4.sitemap.xml", "movie.sitemap.xml" })
  {
    http_answer_t const answer = http_request(httpd_->url(std::string("/vod/movie.ism/") + name));
    EXPECT_EQ(answer.status, 404) << name << "\n" << answer.body;
  }
  // Any case of "manifest" is the Smooth sitemap.
  EXPECT_EQ(sitemap(httpd_->url("/vod/movie.ism/MANIFEST.sitemap.xml")).size(), 9u);
}

TEST_F(mod_quillon_sitemap, ended_publishing_point)
{
  crawl_t const found = crawl("/live/ended.isml/");
  ASSERT_EQ(found.sitemaps.size(), 4u);
  EXPECT_TRUE(urls_of(found, ".f4m.sitemap.xml").empty());
  std::size_t const fragments = pushed_->fragments.size();
  EXPECT_EQ(urls_of(found, "Manifest.sitemap.xml").size(), 2 * fragments);
  std::vector<std::string> const dash = urls_of(found, ".mpd.sitemap.xml");
  EXPECT_EQ(count_matching(dash, R"(dash/ended-\w+=\d+-\d+\.dash)"), 2 * fragments);
  EXPECT_EQ(urls_of(found, ".m3u8.sitemap.xml").size(), 2u);
}

TEST_F(mod_quillon_sitemap, running_publishing_point_by_number)
{
  crawl_t const found = crawl("/live/running.isml/");
  ASSERT_EQ(found.sitemaps.size(), 4u);
  EXPECT_TRUE(urls_of(found, ".f4m.sitemap.xml").empty());
  std::vector<std::string> const dash = urls_of(found, ".mpd.sitemap.xml");
  EXPECT_EQ(count_matching(dash, R"(dash/running-\w+=\d+\.dash)"), 2u);
  // Numbered from 1 at the first fragment stored, which lies at 1000 s.
  std::size_t const fragments = late_->fragments.size();
  EXPECT_EQ(count_matching(dash, R"(dash/running-\w+=\d+-[1-4]\.m4s)"), 2 * fragments);
  EXPECT_EQ(dash.size(), 2 * fragments + 2);
  // The newest fragment waits for its successor.
  EXPECT_EQ(urls_of(found, "Manifest.sitemap.xml").size(), 2 * (fragments - 1));
}

// A DVR window shorter than what was pushed: the sitemap lists the window
// the players see, all of it served.
TEST_F(mod_quillon_sitemap, running_publishing_point_with_a_short_window)
{
  crawl_t const found = crawl("/live/windowed.isml/");
  ASSERT_EQ(found.sitemaps.size(), 4u);
  std::vector<std::string> const dash = urls_of(found, ".mpd.sitemap.xml");
  std::size_t const segments = count_matching(dash, R"(dash/windowed-\w+=\d+-\d+\.dash)");
  EXPECT_GE(segments, 2u);
  EXPECT_LT(segments, 2 * pushed_->fragments.size());
  EXPECT_FALSE(urls_of(found, "Manifest.sitemap.xml").empty());
}

} // namespace
