// MPEG-DASH MPDs and the segments they name, cross-checked by readers that
// are not ours, through the module over the real core: ffmpeg makes two
// H.264 renditions (two-second groups of pictures with B-frames) and AAC
// audio, and a rendition that starts 40 ms after the audio (an empty edit).
// Every MPD passes xmllint; mpd-parser, a player's MPD parser, derives the
// initialization and media URLs of every Representation, in time and in
// number template mode, and each answers while the one after the last does
// not. mp4box.js reads every segment: its decode time is the one the
// SegmentTimeline gives, its samples last as long as the MPD says, it
// starts with a sync sample, no segment outlasts maxSegmentDuration, and
// the segment index's sizes are exact. A late start lies inside the
// Period, which starts with the earliest track; a protected
// presentation signals the key id and PSSH of its initialization segments.
// DVB-DASH segments carry the parameter sets in band and no styp but the
// last.

#include "module_suite.h"
#include "module_test_util.h"
#include "mp4/mp4_test_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::ptree;
using trov_test::run_capturing;

std::string const tools = QUILLON_TEST_TOOLS_DIR;
constexpr int presentation_seconds = 8;
// Where mpd_parse.mjs places the MPD it reads: the segment URLs it resolves
// start with it.
constexpr char parser_base[] = "http://origin.test/media/";

constexpr char kid_hex[] = "0123456789abcdef0123456789abcdef";
constexpr char key_hex[] = "00112233445566778899aabbccddeeff";

std::string meta(char const* name, std::string const& value)
{
  return std::string("<meta name=\"") + name + "\" content=\"" + value + "\"/>";
}

std::string server_manifest(std::string const& head, std::vector<std::string> const& videos)
{
  std::string body;
  for(std::string const& video : videos)
    body += "<video src=\"" + video + "\"/>";
  return "<smil><head>" + head + "</head><body><switch>" + body +
         "<audio src=\"audio.mp4\"/></switch></body></smil>";
}

std::vector<std::string> const ladder = {"video_640.mp4", "video_320.mp4"};
std::string const number_mode =
  meta("mpd_segment_template", "number") + meta("mpd_minimum_fragment_length", "2");
std::string const dvb_profile = meta("mpd_profile", "urn:dvb:dash:profile:dvb-dash:2014");

// The value of an attribute in the first start tag `element` of `document`.
std::string attribute_of(std::string const& document, std::string const& element,
                         std::string const& name)
{
  std::smatch match;
  std::regex const tag("<" + element + "[\\s>][^>]*");
  if(!std::regex_search(document, match, tag))
    return "";
  std::string const text = match[0];
  if(!std::regex_search(text, match, std::regex("\\s" + name + "=\"([^\"]*)\"")))
    return "";
  return match[1];
}

// Seconds of an xs:duration "PT…S" (hours and minutes too).
double duration_seconds(std::string const& text)
{
  std::smatch m;
  if(!std::regex_match(text, m, std::regex("PT(?:([0-9]+)H)?(?:([0-9]+)M)?(?:([0-9.]+)S)?")))
    return -1;
  auto part = [&](int i) { return m[i].matched ? std::stod(m[i]) : 0.0; };
  return part(1) * 3600 + part(2) * 60 + part(3);
}

std::vector<std::string> top_level_types(ptree const& tree)
{
  std::vector<std::string> types;
  for(auto const& box : tree.get_child("boxes"))
    types.push_back(box.second.get<std::string>("type"));
  return types;
}

// What mp4box.js reads of one media segment.
struct fragment_t
{
  uint64_t decode_time = 0;
  uint64_t duration = 0;
  bool starts_with_sync = false;
  // The sum of the segment index's referenced sizes, and the bytes after
  // the index; both 0 without one.
  uint64_t referenced = 0;
  uint64_t after_index = 0;
  std::vector<std::string> types;
};

// A trun's sample flags for sample 0: its own, the run's first-sample
// flags, else the tfhd's default.
uint32_t first_sample_flags(ptree const& trun, ptree const& tfhd)
{
  uint32_t const trun_flags = trun.get<uint32_t>("fields.flags");
  if(trun_flags & 0x4)
    return trun.get<uint32_t>("fields.first_sample_flags");
  if(auto const flags = trun.get_child_optional("fields.sample_flags"))
    if(!flags->empty())
      return flags->begin()->second.get_value<uint32_t>();
  return tfhd.get<uint32_t>("fields.default_sample_flags", 0);
}

fragment_t read_fragment(ptree const& tree, std::size_t size)
{
  fragment_t f;
  ptree const& boxes = tree.get_child("boxes");
  f.types = top_level_types(tree);
  ptree const* tfdt = trov_test::find_node(boxes, "tfdt");
  ptree const* tfhd = trov_test::find_node(boxes, "tfhd");
  std::vector<ptree const*> truns;
  trov_test::find_nodes(boxes, "trun", truns);
  EXPECT_TRUE(tfdt != nullptr && tfhd != nullptr && truns.size() == 1);
  if(tfdt == nullptr || tfhd == nullptr || truns.size() != 1)
    return f;
  ptree const& trun = *truns.front();
  f.decode_time = tfdt->get<uint64_t>("fields.baseMediaDecodeTime");
  uint64_t const count = trun.get<uint64_t>("fields.sample_count");
  if(auto const durations = trun.get_child_optional("fields.sample_duration"))
    for(auto const& d : *durations)
      f.duration += d.second.get_value<uint64_t>();
  if(f.duration == 0)
    f.duration = count * tfhd->get<uint64_t>("fields.default_sample_duration", 0);
  // sample_is_non_sync_sample
  f.starts_with_sync = count != 0 && (first_sample_flags(trun, *tfhd) & 0x10000) == 0;
  if(ptree const* sidx = trov_test::find_node(boxes, "sidx"))
  {
    for(auto const& r : sidx->get_child("fields.references"))
      f.referenced += r.second.get<uint64_t>("referenced_size");
    f.after_index = size - sidx->get<uint64_t>("start") - sidx->get<uint64_t>("size");
  }
  return f;
}

// One media segment as mpd-parser derives it.
struct segment_t
{
  std::string path; // below the server manifest
  std::string init_path;
  double duration = 0;
  double presentation_time = 0;
};

struct representation_t
{
  std::string id;
  std::string codecs;
  uint64_t timescale = 1;
  uint64_t presentation_time_offset = 0;
  // S@t and S@d expanded (time mode only).
  std::vector<uint64_t> times;
  std::vector<uint64_t> durations;
  std::vector<segment_t> segments;
};

class mod_quillon_dash_conformance
  : public trov_test::module_suite_t<mod_quillon_dash_conformance>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-dash-conformance", presentation_seconds, 800, 300))
      return;
    // The same picture as video_320.mp4, 40 ms after the audio: ffmpeg
    // writes an empty edit of that length.
    std::string const late = media_->path() + "/video_late.mp4";
    std::string output;
    made_ = run_capturing(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi"
      " -i testsrc2=size=320x180:rate=25 -t " + std::to_string(presentation_seconds) +
        " -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50 -sc_threshold 0"
        " -pix_fmt yuv420p -b:v 300k -an -output_ts_offset 0.04 " + late,
      output);
    if(!made_)
    {
      error_ = "ffmpeg could not make the late video: " + output;
      return;
    }
    httpd_->write_document("vod/video_late.mp4", trov_test::read_text_file(late));
    std::string const widevine = std::string("<paramGroup id=\"widevine\">") +
                                 meta("key_id", kid_hex) + meta("content_key", key_hex) +
                                 "</paramGroup>";
    struct { char const* name; std::string head; std::vector<std::string> videos; } const
      manifests[] = {
        {"time", "", ladder},
        {"number", number_mode, ladder},
        {"late", "", {"video_late.mp4"}},
        {"late_number", number_mode, {"video_late.mp4"}},
        {"cenc", widevine + meta("mpd_inline_drm", "true"), {"video_320.mp4"}},
        {"dvb", dvb_profile, {"video_320.mp4"}},
        {"dvb_number", dvb_profile + number_mode, {"video_320.mp4"}},
      };
    for(auto const& m : manifests)
      httpd_->write_document(std::string("vod/") + m.name + ".ism",
                             server_manifest(m.head, m.videos));
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("xmllint --version", "no xmllint"),
            trov_test::missing_program("ffmpeg -version", "no ffmpeg"),
            trov_test::missing_program("base64 --version", "no base64"),
            trov_test::mp4box_unavailable_reason(),
            trov_test::mpd_parser_unavailable_reason()};
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  // The MPD of server manifest `name`; it must pass xmllint.
  static std::string mpd(std::string const& name)
  {
    std::string const path = "/vod/" + name + ".ism/" + name + ".mpd";
    http_answer_t const answer = get(path);
    EXPECT_EQ(answer.status, 200) << path << "\n" << httpd_->error_log();
    EXPECT_EQ(answer.header("content-type"), "application/dash+xml");
    std::string const file = media_->write_file(name + ".mpd", answer.body);
    std::string said;
    EXPECT_TRUE(run_capturing("xmllint --noout '" + file + "' 2>&1", said))
      << said << "\n" << answer.body;
    return answer.body;
  }

  // The Representations of an MPD as mpd-parser reads them, their segment
  // URLs made paths below the server manifest `name`.
  static std::vector<representation_t> representations(std::string const& name,
                                                       std::string const& document)
  {
    std::string const file = media_->write_file("parsed.mpd", document);
    ptree const parsed = trov_test::parse_json(
      trov_test::run_command("node '" + tools + "/mpd_parse.mjs' '" + file + "'"));
    std::string const base = "/vod/" + name + ".ism/";
    auto local = [&](std::string const& url) {
      EXPECT_EQ(url.rfind(parser_base, 0), 0u) << url;
      return base + url.substr(std::string(parser_base).size());
    };
    std::vector<representation_t> result;
    for(auto const& r : parsed.get_child("representations"))
    {
      representation_t rep;
      ptree const& a = r.second.get_child("attributes");
      rep.id = a.get<std::string>("id");
      rep.codecs = a.get<std::string>("codecs", "");
      ptree const& info = r.second.get_child("segmentInfo.template");
      rep.timescale = info.get<uint64_t>("timescale", 1);
      rep.presentation_time_offset = info.get<uint64_t>("presentationTimeOffset", 0);
      uint64_t t = 0;
      if(auto const timeline = r.second.get_child_optional("segmentInfo.segmentTimeline"))
        for(auto const& s : *timeline)
        {
          t = s.second.get<uint64_t>("t", t);
          uint64_t const d = s.second.get<uint64_t>("d");
          for(int i = 0; i <= s.second.get<int>("r", 0); ++i, t += d)
          {
            rep.times.push_back(t);
            rep.durations.push_back(d);
          }
        }
      result.push_back(rep);
    }
    for(auto const& p : parsed.get_child("playlists"))
    {
      std::string const id = p.second.get<std::string>("name");
      auto rep = std::find_if(result.begin(), result.end(),
                              [&](representation_t const& r) { return r.id == id; });
      EXPECT_NE(rep, result.end()) << id;
      if(rep == result.end())
        continue;
      for(auto const& s : p.second.get_child("segments"))
        rep->segments.push_back({local(s.second.get<std::string>("resolvedUri")),
                                 local(s.second.get<std::string>("init")),
                                 s.second.get<double>("duration"),
                                 s.second.get<double>("presentationTime")});
    }
    return result;
  }

  static fragment_t fragment(std::string const& bytes)
  {
    return read_fragment(trov_test::mp4box_tree(media_->write_file("segment.mp4", bytes)),
                         bytes.size());
  }

  // The path of the segment after the last: its time (time mode, the
  // last one's end) or number (number mode, the last one's on by one).
  static std::string past_the_end(std::string const& last_path, bool by_time, uint64_t end)
  {
    std::size_t const dash = last_path.rfind('-');
    std::size_t const dot = last_path.rfind('.');
    uint64_t const next =
      by_time ? end : std::stoull(last_path.substr(dash + 1, dot - dash - 1)) + 1;
    return last_path.substr(0, dash + 1) + std::to_string(next) + last_path.substr(dot);
  }

  // What an MPD says of all its segments.
  struct mpd_facts_t
  {
    bool by_time = false;
    bool dvb = false;
    double longest = 0; // maxSegmentDuration, seconds
  };

  // Media segment `i` of `rep` against what the MPD says of it; `end` is
  // where the segment before it ended, and becomes where this one ends;
  // `played` adds up the segments' durations.
  static void check_segment(mpd_facts_t const& mpd, representation_t const& rep,
                            std::size_t i, std::string const& bytes, uint64_t& end,
                            uint64_t& played)
  {
    fragment_t const f = fragment(bytes);
    ASSERT_FALSE(f.types.empty());
    EXPECT_TRUE(f.starts_with_sync);
    // Only the last segment lists lmsg; under DVB-DASH only that one has an
    // styp at all.
    bool const last = i + 1 == rep.segments.size();
    EXPECT_EQ(f.types.front() == "styp", last || !mpd.dvb);
    EXPECT_EQ(bytes.substr(0, 64).find("lmsg") != std::string::npos,
              last && f.types.front() == "styp");
    EXPECT_LE(double(f.duration) / double(rep.timescale), mpd.longest + 1e-6);
    if(mpd.by_time)
    {
      ASSERT_LT(i, rep.times.size());
      EXPECT_EQ(f.decode_time, rep.times[i]);
      EXPECT_EQ(f.duration, rep.durations[i]);
      EXPECT_EQ(f.referenced, f.after_index);
      EXPECT_GT(f.referenced, 0u);
    }
    else
    {
      // A number template gives one nominal duration: each segment follows
      // on from the one before, and the presentation time mpd-parser
      // reckons is the segment's to within a frame. No segment index.
      if(i != 0)
      {
        EXPECT_EQ(f.decode_time, end);
      }
      double const seconds = (double(f.decode_time) - double(rep.presentation_time_offset)) /
                             double(rep.timescale);
      EXPECT_NEAR(rep.segments[i].presentation_time, seconds, 0.045);
      EXPECT_EQ(f.referenced, 0u);
    }
    end = f.decode_time + f.duration;
    played += f.duration;
  }

  // Every segment of every Representation of MPD `name` answers and agrees
  // with what the MPD says of it; the one after the last does not answer.
  static std::vector<representation_t> cross_check(std::string const& name)
  {
    std::string const document = mpd(name);
    mpd_facts_t facts;
    facts.longest = duration_seconds(attribute_of(document, "MPD", "maxSegmentDuration"));
    EXPECT_GT(facts.longest, 0) << document;
    facts.by_time = document.find("$Time$") != std::string::npos;
    facts.dvb = document.find("urn:dvb:dash:profile:dvb-dash:2014") != std::string::npos;
    std::vector<representation_t> const reps = representations(name, document);
    EXPECT_GE(reps.size(), 2u) << document;
    for(representation_t const& rep : reps)
    {
      SCOPED_TRACE(name + " " + rep.id);
      EXPECT_FALSE(rep.segments.empty()) << document;
      if(rep.segments.empty())
        continue;
      std::string const& init = rep.segments.front().init_path;
      EXPECT_EQ(get(init).status, 200) << init;
      uint64_t end = 0;
      uint64_t played = 0;
      for(std::size_t i = 0; i != rep.segments.size(); ++i)
      {
        SCOPED_TRACE(rep.segments[i].path);
        EXPECT_EQ(rep.segments[i].init_path, init);
        http_answer_t const answer = get(rep.segments[i].path);
        EXPECT_EQ(answer.status, 200) << httpd_->error_log();
        if(answer.status != 200)
          return reps;
        check_segment(facts, rep, i, answer.body, end, played);
      }
      // Together the segments last as long as the presentation.
      EXPECT_NEAR(double(played) / double(rep.timescale), presentation_seconds, 0.1);
      std::string const after = past_the_end(rep.segments.back().path, facts.by_time, end);
      EXPECT_EQ(get(after).status, 410) << after;
    }
    return reps;
  }
};

TEST_F(mod_quillon_dash_conformance, segments_are_what_the_mpd_says_in_both_template_modes)
{
  for(char const* name : {"time", "number"})
  {
    std::vector<representation_t> const reps = cross_check(name);
    // Two video Representations and the audio.
    EXPECT_EQ(reps.size(), 3u) << name;
    for(representation_t const& rep : reps)
      EXPECT_EQ(rep.presentation_time_offset, 0u) << name << " " << rep.id;
  }
}

// Audio from 0 and video from 40 ms: the Period starts with the audio, the
// earlier start, in every Representation's own timescale, and the video's
// first segment lies 40 ms into it.
TEST_F(mod_quillon_dash_conformance, a_late_start_lies_inside_the_period)
{
  for(std::string const name : {"late", "late_number"})
  {
    SCOPED_TRACE(name);
    std::vector<representation_t> const reps = cross_check(name);
    ASSERT_EQ(reps.size(), 2u);
    for(representation_t const& rep : reps)
    {
      SCOPED_TRACE(rep.id);
      EXPECT_EQ(rep.presentation_time_offset, 0u);
      ASSERT_FALSE(rep.segments.empty());
      bool const video = rep.id.rfind("video", 0) == 0;
      // A number template's segments lie on its grid from the Period's
      // start: the video's 40 ms are its eptDelta, which mpd-parser does
      // not read.
      bool const on_grid = name == "late_number";
      EXPECT_NEAR(rep.segments.front().presentation_time, video && !on_grid ? 0.04 : 0, 0.005);
    }
  }
}

// The key id and the PSSH of the initialization segments are those the MPD
// announces.
TEST_F(mod_quillon_dash_conformance, protection_signalled_as_the_segments_carry_it)
{
  std::string const document = mpd("cenc");
  std::vector<representation_t> const reps = representations("cenc", document);
  ASSERT_EQ(reps.size(), 2u);
  std::smatch kid;
  ASSERT_TRUE(std::regex_search(document, kid, std::regex("cenc:default_KID=\"([^\"]+)\"")))
    << document;
  std::string default_kid = kid[1];
  default_kid.erase(std::remove(default_kid.begin(), default_kid.end(), '-'), default_kid.end());
  std::transform(default_kid.begin(), default_kid.end(), default_kid.begin(), ::tolower);
  EXPECT_EQ(default_kid, kid_hex);

  // The PSSH element is in the cenc namespace, by prefix or by default.
  std::smatch pssh;
  std::regex const pssh_element(
    "<(?:cenc:)?pssh(?:\\s+xmlns=\"urn:mpeg:cenc:2013\")?\\s*>([^<]+)</(?:cenc:)?pssh>");
  ASSERT_TRUE(std::regex_search(document, pssh, pssh_element)) << document;
  std::string const encoded = media_->write_file("pssh.b64", std::string(pssh[1]) + "\n");
  std::string const signalled = trov_test::run_command("base64 -d '" + encoded + "'");

  for(representation_t const& rep : reps)
  {
    SCOPED_TRACE(rep.id);
    ASSERT_FALSE(rep.segments.empty());
    http_answer_t const init = get(rep.segments.front().init_path);
    ASSERT_EQ(init.status, 200);
    ptree const tree = trov_test::mp4box_tree(media_->write_file("init.mp4", init.body));
    ptree const* tenc = trov_test::find_node(tree.get_child("boxes"), "tenc");
    ptree const* box = trov_test::find_node(tree.get_child("boxes"), "pssh");
    ASSERT_TRUE(tenc != nullptr && box != nullptr);
    EXPECT_EQ(tenc->get<std::string>("fields.default_KID"), default_kid);
    EXPECT_EQ(init.body.substr(box->get<std::size_t>("start"), box->get<std::size_t>("size")),
              signalled);
  }
  cross_check("cenc");
}

// DVB-DASH: the video's initialization segment announces avc3 without
// parameter sets, which travel in band in the media segments; the
// initialization segment and every segment after it decode to the source's
// pictures.
TEST_F(mod_quillon_dash_conformance, dvb_video_carries_its_parameter_sets_in_band)
{
  std::vector<std::string> const source =
    trov_test::decoded_frames(media_->path() + "/video_320.mp4", "-ignore_editlist 1")[0];
  ASSERT_FALSE(source.empty());
  for(char const* name : {"dvb", "dvb_number"})
  {
    SCOPED_TRACE(name);
    std::vector<representation_t> const reps = cross_check(name);
    auto const video = std::find_if(reps.begin(), reps.end(), [](representation_t const& r) {
      return r.codecs.rfind("avc", 0) == 0;
    });
    ASSERT_NE(video, reps.end());
    EXPECT_EQ(video->codecs.substr(0, 4), "avc3");
    http_answer_t const init = get(video->segments.front().init_path);
    ASSERT_EQ(init.status, 200);
    ptree const tree = trov_test::mp4box_tree(media_->write_file("init.mp4", init.body));
    ptree const& boxes = tree.get_child("boxes");
    EXPECT_NE(trov_test::find_node(boxes, "avc3"), nullptr);
    EXPECT_EQ(trov_test::find_node(boxes, "avc1"), nullptr);
    ptree const* avcc = trov_test::find_node(boxes, "avcC");
    ASSERT_NE(avcc, nullptr);
    EXPECT_EQ(avcc->get<int>("fields.nb_SPS_nalus"), 0);
    EXPECT_EQ(avcc->get<int>("fields.nb_PPS_nalus"), 0);

    std::string joined = init.body;
    for(segment_t const& s : video->segments)
      joined += get(s.path).body;
    std::string const file = media_->write_file(std::string(name) + ".joined.mp4", joined);
    EXPECT_EQ(trov_test::decoded_frames(file, "-ignore_editlist 1")[0], source);
  }
}

} // namespace
