// MPEG-DASH presentation descriptions through the module over the real
// core: a stored presentation of two H.264 renditions and AAC, described by
// server manifests that differ in their MPD options. Each MPD passes
// xmllint and a player's MPD parser reads its Representations; the MPD
// element's attributes follow the options; refusals get their status.

#include "module_suite.h"
#include "module_test_util.h"
#include "support/json.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using boost::property_tree::ptree;
using trov_test::parse_json;
using trov_test::http_answer_t;
using trov_test::http_request;

std::string const tools = QUILLON_TEST_TOOLS_DIR;
constexpr int presentation_seconds = 8;

// A server manifest of the three stored files with these head options.
std::string server_manifest(std::string const& metas)
{
  return "<smil><head>" + metas + "</head><body><switch>"
         "<video src=\"video_640.mp4\"/><video src=\"video_320.mp4\"/>"
         "<audio src=\"audio.mp4\"/>"
         "</switch></body></smil>";
}

std::string meta(char const* name, char const* content)
{
  return std::string("<meta name=\"") + name + "\" content=\"" + content + "\"/>";
}

// The value of an attribute of the MPD element; empty when it has none.
std::string mpd_attribute(std::string const& document, std::string const& name)
{
  std::size_t const first = document.find("<MPD");
  std::size_t const last = document.find('>', first);
  if(first == std::string::npos || last == std::string::npos)
    return "";
  std::string const tag = document.substr(first, last - first);
  std::smatch match;
  if(!std::regex_search(tag, match, std::regex("\\s" + name + "=\"([^\"]*)\"")))
    return "";
  return match[1];
}

std::size_t count_of(std::string const& text, std::string const& what)
{
  std::size_t n = 0;
  for(std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

class mod_quillon_mpd : public trov_test::module_suite_t<mod_quillon_mpd>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-mpd", presentation_seconds, 600, 250))
      return;
    struct { char const* name; std::string metas; } const manifests[] = {
      {"plain", ""},
      {"disabled", meta("mpd_disable", "true")},
      {"dvb", meta("mpd_profile", "urn:dvb:dash:profile:dvb-dash:2014")},
      {"buffer", meta("mpd_min_buffer_time", "4")},
      {"number", meta("mpd_segment_template", "number") +
                   meta("mpd_minimum_fragment_length", "2")},
    };
    for(auto const& m : manifests)
      httpd_->write_document(std::string("vod/") + m.name + ".ism",
                             server_manifest(m.metas));
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("xmllint --version", "no xmllint"),
            trov_test::mpd_parser_unavailable_reason()};
  }

  // An MPD as the module answers it; the test fails on another status or
  // content type, or when xmllint refuses the document.
  static std::string mpd(std::string const& path)
  {
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 200) << path << "\n" << answer.body;
    EXPECT_EQ(answer.header("content-type"), "application/dash+xml") << path;
    std::string const file = media_->write_file("answer.mpd", answer.body);
    std::string said;
    EXPECT_TRUE(trov_test::run_capturing("xmllint --noout '" + file + "' 2>&1", said))
      << path << "\n" << said << "\n" << answer.body;
    return answer.body;
  }

  // The Representations that mpd-parser reads, with their inherited
  // attributes.
  static ptree representations(std::string const& document)
  {
    std::string const file = media_->write_file("parsed.mpd", document);
    ptree const result = parse_json(trov_test::run_command(
      "node '" + tools + "/mpd_parse.mjs' '" + file + "'"));
    return result.get_child("representations");
  }
};

TEST_F(mod_quillon_mpd, stored_presentation_is_a_static_mpd_a_player_reads)
{
  std::string const document = mpd("/vod/plain.ism/plain.mpd");
  EXPECT_EQ(mpd_attribute(document, "type"), "static") << document;
  for(char const* dynamic_only : {"availabilityStartTime", "publishTime",
                                  "minimumUpdatePeriod", "timeShiftBufferDepth"})
    EXPECT_EQ(mpd_attribute(document, dynamic_only), "") << dynamic_only << "\n" << document;
  EXPECT_EQ(mpd_attribute(document, "minBufferTime"), "PT10S") << document;

  // mediaPresentationDuration is the stored length, to within a frame.
  std::smatch seconds;
  std::string const duration = mpd_attribute(document, "mediaPresentationDuration");
  ASSERT_TRUE(std::regex_match(duration, seconds, std::regex("PT([0-9.]+)S"))) << document;
  EXPECT_NEAR(std::stod(seconds[1]), presentation_seconds, 0.05) << document;

  ptree const parsed = representations(document);
  std::multiset<std::string> kinds;
  std::set<uint64_t> video_bandwidths;
  for(auto const& r : parsed)
  {
    ptree const& a = r.second.get_child("attributes");
    std::string const mime = a.get<std::string>("mimeType");
    std::string const codecs = a.get<std::string>("codecs");
    kinds.insert(mime);
    if(mime == "video/mp4")
    {
      EXPECT_EQ(codecs.substr(0, 4), "avc1") << codecs;
      video_bandwidths.insert(a.get<uint64_t>("bandwidth"));
    }
    else
      EXPECT_EQ(codecs.substr(0, 4), "mp4a") << codecs;
    // Every Representation names its segments by template.
    EXPECT_TRUE(r.second.get_child_optional("segmentInfo.template")) << document;
  }
  EXPECT_EQ(kinds, (std::multiset<std::string>{"audio/mp4", "video/mp4", "video/mp4"}))
    << document;
  ASSERT_EQ(video_bandwidths.size(), 2u) << document;
  EXPECT_GT(*video_bandwidths.rbegin(), *video_bandwidths.begin() * 3 / 2) << document;
}

// The MPD element follows the server manifest's MPD options.
TEST_F(mod_quillon_mpd, options_shape_the_mpd)
{
  struct case_t
  {
    char const* path;
    char const* profiles;
    char const* min_buffer_time;
  };
  // Two video Representations in one set never make an HbbTV MPD; audio
  // without a language is not a DASH-IF AVC presentation; MPEG-2 TS and
  // DVB-DASH MPDs name their own profiles alone.
  case_t const cases[] = {
    {"/vod/plain.ism/plain.mpd", "urn:mpeg:dash:profile:isoff-live:2011", "PT10S"},
    {"/vod/dvb.ism/dvb.mpd",
     "urn:dvb:dash:profile:dvb-dash:2014,urn:dvb:dash:profile:dvb-dash:isoff-ext-live:2014",
     "PT10S"},
    {"/vod/buffer.ism/buffer.mpd", "urn:mpeg:dash:profile:isoff-live:2011", "PT4S"},
    {"/vod/plain.ism/plain.mpd?format=ts", "urn:mpeg:dash:profile:mp2t-main:2011", "PT10S"},
  };
  for(case_t const& c : cases)
  {
    std::string const document = mpd(c.path);
    EXPECT_EQ(mpd_attribute(document, "profiles"), c.profiles) << c.path << "\n" << document;
    EXPECT_EQ(mpd_attribute(document, "minBufferTime"), c.min_buffer_time) << c.path;
    EXPECT_GT(representations(document).size(), 0u) << c.path;
  }
}

// Time templates list every segment in a SegmentTimeline; number templates
// give one duration and a start number.
TEST_F(mod_quillon_mpd, segment_template_modes)
{
  std::string const by_time = mpd("/vod/plain.ism/plain.mpd");
  EXPECT_NE(by_time.find("$Time$"), std::string::npos) << by_time;
  EXPECT_GT(count_of(by_time, "<SegmentTimeline"), 0u) << by_time;

  std::string const by_number = mpd("/vod/number.ism/number.mpd");
  EXPECT_NE(by_number.find("$Number$"), std::string::npos) << by_number;
  EXPECT_EQ(count_of(by_number, "<SegmentTimeline"), 0u) << by_number;
  EXPECT_TRUE(std::regex_search(by_number, std::regex("<SegmentTemplate[^>]*duration=\"")))
    << by_number;
  // mpd-parser derives the segments from the number template: four 2 s
  // segments of 8 s.
  for(auto const& r : representations(by_number))
    EXPECT_TRUE(r.second.get_child_optional("segmentInfo.template")) << by_number;
}

// Options that only shape the MPD are not passed on to the segments; other
// query arguments are.
TEST_F(mod_quillon_mpd, query_arguments_in_segment_urls)
{
  std::string const document =
    mpd("/vod/plain.ism/plain.mpd?dvr_window_length=5&token=abc");
  EXPECT_EQ(document.find("dvr_window_length"), std::string::npos) << document;
  EXPECT_NE(document.find("token=abc"), std::string::npos) << document;
}

// Refused requests get their status and no MPD.
TEST_F(mod_quillon_mpd, refusals)
{
  struct case_t
  {
    char const* path;
    int status;
  };
  case_t const cases[] = {
    {"/vod/disabled.ism/disabled.mpd", 403},
    // An event prefix that does not close is the client's mistake.
    {"/vod/plain.ism/events(1/plain.mpd", 400},
    {"/vod/plain.ism/events(1plain.mpd", 400},
    // Numbered segments need a minimum fragment length the manifest lacks.
    {"/vod/plain.ism/plain.mpd?mpd_segment_template=number", 400},
  };
  for(case_t const& c : cases)
  {
    http_answer_t const answer = http_request(httpd_->url(c.path));
    EXPECT_EQ(answer.status, c.status) << c.path << "\n" << answer.body;
    EXPECT_EQ(answer.body.find("<MPD"), std::string::npos) << c.path << "\n" << answer.body;
  }
}

} // namespace
