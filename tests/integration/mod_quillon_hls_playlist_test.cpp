// HLS playlists through the module in a private httpd over the real core:
// a stored presentation (three H.264 bitrates and two AAC languages, made
// by ffmpeg, behind a server manifest) and a single MP4 file. A player's
// playlist parser (m3u8-parser) reads every playlist; the checks are the
// RFC 8216 rules a player relies on (EXTINF against TARGETDURATION, the
// version each tag needs, group references, DEFAULT and AUTOSELECT), the
// announced bandwidths against the bitrates measured from the stored
// samples of each segment, and CODECS against what mp4box.js reads from
// the media.

#include "module_suite.h"
#include "module_test_util.h"
#include "support/json.h"

// Boost's translator trips a false maybe-uninitialized warning at -O2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#pragma GCC diagnostic pop
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using boost::property_tree::ptree;
using trov_test::parse_json;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::lines_of;
using trov_test::run_capturing;

std::string const tools = QUILLON_TEST_TOOLS_DIR;

// The length of every stored file.
constexpr double media_seconds = 12.0;

std::string lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The version-1 form of an AVC codecs text ("avc1.PPCCLL" as decimal
// profile and level, the level at least 3.0), which the oldest HLS clients
// read; other codecs as they are.
std::string legacy_codec(std::string const& codec)
{
  if(codec.size() != 11 || codec.compare(0, 5, "avc1.") != 0)
    return codec;
  unsigned long const profile = std::stoul(codec.substr(5, 2), nullptr, 16);
  unsigned long const level = std::stoul(codec.substr(9, 2), nullptr, 16);
  return "avc1." + std::to_string(profile) + "." + std::to_string(std::max(level, 30ul));
}

bool starts_with(std::string const& text, std::string const& prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The value of an attribute in an attribute-list line, without quotes.
std::string attribute(std::string const& line, std::string const& name)
{
  std::size_t at = line.find(':');
  while(at != std::string::npos && at < line.size())
  {
    ++at;
    std::size_t const equals = line.find('=', at);
    if(equals == std::string::npos)
      return {};
    std::string const key = line.substr(at, equals - at);
    std::size_t end;
    std::string value;
    if(line[equals + 1] == '"')
    {
      end = line.find('"', equals + 2);
      value = line.substr(equals + 2, end - equals - 2);
      end = line.find(',', end);
    }
    else
    {
      end = line.find(',', equals);
      value = line.substr(equals + 1, end == std::string::npos ? std::string::npos
                                                               : end - equals - 1);
    }
    if(key == name)
      return value;
    at = end;
  }
  return {};
}

std::set<std::string> split_codecs(std::string const& codecs)
{
  std::set<std::string> out;
  // Hexadecimal digits in codecs texts may be of either case.
  std::istringstream in(lower(codecs));
  std::string codec;
  while(std::getline(in, codec, ','))
    out.insert(codec);
  return out;
}

// The lowest version that each tag or attribute of a playlist needs
// (RFC 8216, section 7), against the one it declares.
void expect_version_covers_tags(std::string const& text, std::string const& what)
{
  uint32_t declared = 1;
  uint32_t needed = 1;
  std::string why = "nothing";
  auto need = [&](uint32_t version, std::string const& reason) {
    if(version > needed)
    {
      needed = version;
      why = reason;
    }
  };
  for(std::string const& line : lines_of(text))
  {
    if(starts_with(line, "#EXT-X-VERSION:"))
      declared = static_cast<uint32_t>(std::stoul(line.substr(15)));
    if(starts_with(line, "#EXT-X-KEY:") || starts_with(line, "#EXT-X-SESSION-KEY:"))
    {
      if(!attribute(line, "IV").empty())
        need(2, "IV");
      if(!attribute(line, "KEYFORMAT").empty() ||
         !attribute(line, "KEYFORMATVERSIONS").empty())
        need(5, "KEYFORMAT");
      if(attribute(line, "METHOD") == "SAMPLE-AES")
        need(5, "SAMPLE-AES");
    }
    if(starts_with(line, "#EXTINF:"))
    {
      std::string const duration = line.substr(8, line.find(',') - 8);
      if(duration.find('.') != std::string::npos)
        need(3, "floating-point EXTINF");
    }
    if(starts_with(line, "#EXT-X-BYTERANGE:") || starts_with(line, "#EXT-X-I-FRAMES-ONLY"))
      need(4, line);
    if(starts_with(line, "#EXT-X-MAP:"))
      need(6, "EXT-X-MAP");
    if(starts_with(line, "#EXT-X-MEDIA:") && !attribute(line, "INSTREAM-ID").empty() &&
       attribute(line, "INSTREAM-ID").rfind("SERVICE", 0) == 0)
      need(7, "INSTREAM-ID SERVICE");
  }
  EXPECT_GE(declared, needed) << what << " needs version " << needed << " for " << why
                              << "\n" << text;
}

// The master playlist's group references and rendition flags.
void expect_groups_consistent(std::string const& text)
{
  std::map<std::string, std::set<std::string>> groups;
  for(std::string const& line : lines_of(text))
  {
    if(!starts_with(line, "#EXT-X-MEDIA:"))
      continue;
    groups[attribute(line, "TYPE")].insert(attribute(line, "GROUP-ID"));
    if(attribute(line, "DEFAULT") == "YES")
    {
      EXPECT_EQ(attribute(line, "AUTOSELECT"), "YES") << line;
    }
  }
  for(std::string const& line : lines_of(text))
  {
    if(!starts_with(line, "#EXT-X-STREAM-INF:"))
      continue;
    for(char const* type : {"AUDIO", "VIDEO", "SUBTITLES", "CLOSED-CAPTIONS"})
    {
      std::string const group = attribute(line, type);
      if(group.empty() || group == "NONE")
        continue;
      EXPECT_EQ(groups[type].count(group), 1u) << type << " group " << group
                                                << " of\n" << line << "\nin\n" << text;
    }
  }
}

struct packet_t
{
  double time = 0;
  uint64_t size = 0;
};

// The stored samples of a file (every stream): decode time in seconds and
// size.
std::vector<packet_t> packets_of(std::string const& file)
{
  std::string output;
  run_capturing("ffprobe -v error -show_entries packet=dts_time,size -of csv=p=0 '" +
                  file + "' 2>/dev/null",
                output);
  std::vector<packet_t> packets;
  for(std::string const& line : lines_of(output))
  {
    std::size_t const comma = line.find(',');
    if(comma == std::string::npos)
      continue;
    packets.push_back({std::atof(line.c_str()), std::stoull(line.substr(comma + 1))});
  }
  return packets;
}

class mod_quillon_hls_playlist : public trov_test::module_suite_t<mod_quillon_hls_playlist>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-hls");
    std::string const dir = media_->path();
    std::string output;
    std::string commands;
    // Constant-rate video (HRD-conformant CBR), a key frame every 4 s.
    for(std::size_t i = 0; i != video_sizes_.size(); ++i)
    {
      commands += "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                  video_sizes_[i] + ":rate=25 -t 12 -c:v libx264 -preset veryfast"
                  " -g 100 -keyint_min 100 -sc_threshold 0 -b:v " + video_rates_[i] +
                  " -minrate " + video_rates_[i] + " -maxrate " + video_rates_[i] +
                  " -bufsize " + video_rates_[i] + " -x264-params nal-hrd=cbr"
                  " -pix_fmt yuv420p " + dir + "/video" + std::to_string(i + 1) +
                  ".mp4 && ";
    }
    for(char const* language : {"eng", "deu"})
    {
      commands += std::string("ffmpeg -nostdin -hide_banner -loglevel error -y") +
                  " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 12 -c:a aac -b:a 64k"
                  " -metadata:s:a:0 language=" + language + " " + dir + "/audio_" +
                  language + ".mp4 && ";
    }
    commands += "ffmpeg -nostdin -hide_banner -loglevel error -y"
                " -f lavfi -i testsrc2=size=320x180:rate=25"
                " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 12"
                " -c:v libx264 -preset veryfast -g 100 -keyint_min 100 -sc_threshold 0"
                " -b:v 300k -minrate 300k -maxrate 300k -bufsize 300k"
                " -x264-params nal-hrd=cbr -pix_fmt yuv420p"
                " -c:a aac -b:a 64k " + dir + "/single.mp4";
    if(!note_media(run_capturing(commands, output), output))
      return;
    if(!trov_test::httpd_available())
      return;

    httpd_ = new httpd_fixture_t;
    std::string tracks;
    for(std::size_t i = 0; i != video_sizes_.size(); ++i)
    {
      std::string const name = "video" + std::to_string(i + 1) + ".mp4";
      httpd_->write_document("vod/" + name,
                             trov_test::read_text_file(dir + "/" + name));
      tracks += "<video src=\"" + name + "\"/>";
    }
    for(std::string const language : {"eng", "deu"})
    {
      std::string const name = "audio_" + language + ".mp4";
      httpd_->write_document("vod/" + name, trov_test::read_text_file(dir + "/" + name));
      tracks += "<audio src=\"" + name + "\" systemLanguage=\"" + language + "\"/>";
    }
    httpd_->write_document("vod/single.mp4",
                           trov_test::read_text_file(dir + "/single.mp4"));
    httpd_->write_document(
      "vod/presentation.ism",
      "<smil><head><meta name=\"hls_client_manifest_version\" content=\"4\"/></head>"
      "<body><switch>" + tracks + "</switch></body></smil>");
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    std::string const parser = tools + "/node_modules/m3u8-parser/package.json";
    return {trov_test::missing_program("ffprobe -version", "no ffprobe"),
            trov_test::missing_program("node --version", "no node"),
            trov_test::read_text_file(parser).empty()
              ? "no m3u8-parser (run scripts/setup-node-tools)" : ""};
  }

  // A playlist as the module answers it; the test fails on another status
  // or content type.
  static std::string playlist(std::string const& path)
  {
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 200) << path << "\n" << answer.body;
    EXPECT_EQ(answer.header("content-type"), "application/vnd.apple.mpegurl") << path;
    return answer.body;
  }

  // What m3u8-parser reads from a playlist text.
  static ptree parsed(std::string const& text)
  {
    std::string const file = media_->write_file("playlist.m3u8", text);
    ptree const result = parse_json(trov_test::run_command(
      "node '" + tools + "/m3u8_parse.mjs' '" + file + "'"));
    EXPECT_EQ(result.get_child("warnings").size(), 0u) << text;
    return result.get_child("manifest");
  }

  // The codecs that mp4box.js reads from a stored file, by track kind.
  static std::map<std::string, std::string> codecs_of(std::string const& name)
  {
    ptree const tracks = parse_json("{\"t\":" + trov_test::run_command(
      "node '" + tools + "/mp4box_codecs.mjs' '" + media_->path() + "/" + name + "'") + "}");
    std::map<std::string, std::string> codecs;
    for(auto const& t : tracks.get_child("t"))
    {
      std::string const codec = t.second.get<std::string>("codec");
      codecs[starts_with(codec, "mp4a") ? "audio" : "video"] = lower(codec);
    }
    return codecs;
  }

  // Checks one media playlist against the RFC rules and the stored media;
  // returns the segment windows (start, end) in seconds.
  static std::vector<std::pair<double, double>>
  check_media_playlist(std::string const& path, double duration)
  {
    std::string const text = playlist(path);
    expect_version_covers_tags(text, path);
    ptree const m = parsed(text);
    uint32_t const target = m.get<uint32_t>("targetDuration");
    EXPECT_TRUE(m.get<bool>("endList")) << path;
    EXPECT_EQ(m.get<uint64_t>("mediaSequence"), 1u) << path;
    std::vector<std::pair<double, double>> windows;
    double t = 0;
    for(auto const& s : m.get_child("segments"))
    {
      double const d = s.second.get<double>("duration");
      EXPECT_LE(std::lround(d), static_cast<long>(target)) << path << "\n" << text;
      windows.emplace_back(t, t + d);
      t += d;
    }
    EXPECT_NEAR(t, duration, 0.1) << path << "\n" << text;
    return windows;
  }

  static std::vector<std::string> const video_sizes_;
  static std::vector<std::string> const video_rates_;
};

std::vector<std::string> const mod_quillon_hls_playlist::video_sizes_ = {
  "320x180", "480x270", "640x360"};
std::vector<std::string> const mod_quillon_hls_playlist::video_rates_ = {
  "200k", "400k", "800k"};

TEST_F(mod_quillon_hls_playlist, stored_presentation)
{
  std::string const master = playlist("/vod/presentation.ism/presentation.m3u8");
  expect_version_covers_tags(master, "master");
  expect_groups_consistent(master);
  ptree const m = parsed(master);

  // Two audio languages in one group, the first the default.
  ptree const& audio_groups = m.get_child("mediaGroups.AUDIO");
  ASSERT_EQ(audio_groups.size(), 1u) << master;
  std::set<std::string> languages;
  int defaults = 0;
  for(auto const& rendition : audio_groups.begin()->second)
  {
    // RFC 5646 allows the two-letter and the three-letter form.
    languages.insert(rendition.second.get<std::string>("language").substr(0, 2));
    defaults += rendition.second.get<bool>("default") ? 1 : 0;
  }
  EXPECT_EQ(languages, (std::set<std::string>{"en", "de"})) << master;
  EXPECT_EQ(defaults, 1) << master;
  // One I-frame playlist per picture size.
  EXPECT_EQ(m.get_child("iFramePlaylists").size(), 3u) << master;

  std::map<std::string, std::string> const audio_codecs = codecs_of("audio_eng.mp4");
  std::set<std::string> resolutions;
  int video_variants = 0;
  for(auto const& variant : m.get_child("playlists"))
  {
    ptree const& attributes = variant.second.get_child("attributes");
    std::string const uri = variant.second.get<std::string>("uri");
    std::set<std::string> const codecs =
      split_codecs(attributes.get<std::string>("CODECS"));
    uint64_t const bandwidth = attributes.get<uint64_t>("BANDWIDTH");
    uint64_t const average = attributes.get<uint64_t>("AVERAGE-BANDWIDTH", bandwidth);

    // The stored files that the variant's segments carry.
    std::vector<std::string> files;
    if(auto resolution = attributes.get_child_optional("RESOLUTION"))
    {
      std::string const size = resolution->get<std::string>("width") + "x" +
                               resolution->get<std::string>("height");
      resolutions.insert(size);
      auto const found = std::find(video_sizes_.begin(), video_sizes_.end(), size);
      ASSERT_NE(found, video_sizes_.end()) << size;
      files.push_back("video" + std::to_string(found - video_sizes_.begin() + 1) + ".mp4");
      ++video_variants;
    }
    // The audio that travels in the variant's own segments is the one its
    // name selects.
    std::size_t const audio_at = uri.find("audio_");
    ASSERT_NE(audio_at, std::string::npos) << uri;
    files.push_back(uri.substr(audio_at, 9) + ".mp4");

    std::set<std::string> expected{audio_codecs.at("audio")};
    if(files.size() == 2)
      expected.insert(codecs_of(files[0]).at("video"));
    EXPECT_EQ(codecs, expected) << uri;

    auto const windows = check_media_playlist("/vod/presentation.ism/" + uri, media_seconds);
    ASSERT_FALSE(windows.empty()) << uri;
    std::vector<packet_t> packets;
    for(std::string const& file : files)
    {
      std::vector<packet_t> const stored = packets_of(media_->path() + "/" + file);
      packets.insert(packets.end(), stored.begin(), stored.end());
    }
    double peak = 0;
    double total_bits = 0;
    for(auto const& w : windows)
    {
      uint64_t bytes = 0;
      for(packet_t const& p : packets)
        if(p.time >= w.first - 1e-6 && p.time < w.second - 1e-6)
          bytes += p.size;
      peak = std::max(peak, bytes * 8.0 / (w.second - w.first));
      total_bits += bytes * 8.0;
    }
    double const mean = total_bits / (windows.back().second - windows.front().first);
    EXPECT_GE(static_cast<double>(bandwidth), peak) << uri;
    EXPECT_NEAR(static_cast<double>(average), mean, 0.25 * mean) << uri;
  }
  EXPECT_EQ(video_variants, 3) << master;
  EXPECT_EQ(resolutions.size(), 3u) << master;

  // The renditions' own playlists and the I-frame playlists hold too.
  for(auto const& group : audio_groups)
    for(auto const& rendition : group.second)
      if(auto uri = rendition.second.get_optional<std::string>("uri"))
        check_media_playlist("/vod/presentation.ism/" + *uri, media_seconds);
  for(auto const& iframe : m.get_child("iFramePlaylists"))
  {
    std::string const uri = iframe.second.get<std::string>("uri");
    std::string const text = playlist("/vod/presentation.ism/" + uri);
    expect_version_covers_tags(text, uri);
    EXPECT_NE(text.find("\n#EXT-X-I-FRAMES-ONLY\n"), std::string::npos) << text;
    // ffmpeg's HLS demuxer reads it: one key frame a segment, nothing else.
    std::size_t segments = 0;
    for(std::string const& line : lines_of(text))
      segments += starts_with(line, "#EXTINF:") ? 1 : 0;
    EXPECT_GT(segments, 0u) << text;
    EXPECT_EQ(trov_test::decoded_hashes(httpd_->url("/vod/presentation.ism/" + uri), "v:0").size(),
              segments)
      << uri;
  }
}

TEST_F(mod_quillon_hls_playlist, single_mp4)
{
  std::string const master = playlist("/vod/single.mp4/single.m3u8");
  expect_version_covers_tags(master, "master");
  expect_groups_consistent(master);
  ptree const m = parsed(master);
  // Version 1: no renditions; the muxed variant and the audio-only one.
  EXPECT_EQ(master.find("#EXT-X-MEDIA:"), std::string::npos) << master;
  std::map<std::string, std::string> const codecs = codecs_of("single.mp4");
  std::vector<std::set<std::string>> seen;
  for(auto const& variant : m.get_child("playlists"))
  {
    seen.push_back(split_codecs(
      variant.second.get_child("attributes").get<std::string>("CODECS")));
    std::string const uri = variant.second.get<std::string>("uri");
    std::string const text = playlist("/vod/single.mp4/" + uri);
    // Whole-second EXTINF values at version 1.
    for(std::string const& line : lines_of(text))
    {
      if(starts_with(line, "#EXTINF:"))
      {
        EXPECT_EQ(line.find('.'), std::string::npos) << line;
      }
    }
    check_media_playlist("/vod/single.mp4/" + uri, media_seconds);
  }
  EXPECT_EQ(seen, (std::vector<std::set<std::string>>{
                    {codecs.at("audio"), legacy_codec(codecs.at("video"))},
                    {codecs.at("audio")}}))
    << master;
}

// The process keeps what a presentation's playlists need (the manifest,
// the tracks of each source, the bit rates of each segment); a source
// replaced behind the manifest, by a rename or rewritten in place, shows
// in the very next master playlist: its BANDWIDTH and RESOLUTION are the
// new file's.
TEST_F(mod_quillon_hls_playlist, replaced_source_shows_in_the_next_master_playlist)
{
  std::string const dir = media_->path();
  auto const variant = [](std::string const& master) {
    ptree const m = parsed(master);
    EXPECT_EQ(m.get_child("playlists").size(), 1u) << master;
    ptree const& attributes = m.get_child("playlists").front().second.get_child("attributes");
    return std::make_pair(attributes.get<uint64_t>("BANDWIDTH"),
                          attributes.get<uint64_t>("RESOLUTION.width"));
  };
  httpd_->write_document("vod/swap.mp4", trov_test::read_text_file(dir + "/video1.mp4"));
  httpd_->write_document("vod/swap.ism",
                         "<smil><body><switch><video src=\"swap.mp4\"/></switch></body></smil>");
  std::string const path = "/vod/swap.ism/swap.m3u8";
  std::pair<uint64_t, uint64_t> const small = variant(playlist(path));
  EXPECT_EQ(small.second, 320u);
  // Answered again from what the process kept: the same.
  EXPECT_EQ(variant(playlist(path)), small);

  // Another file renamed over the source.
  std::string const target = httpd_->document_root() + "/vod/swap.mp4";
  std::string const renamed =
    httpd_->write_document("vod/swap.new", trov_test::read_text_file(dir + "/video3.mp4"));
  ASSERT_EQ(std::rename(renamed.c_str(), target.c_str()), 0);
  std::pair<uint64_t, uint64_t> const large = variant(playlist(path));
  EXPECT_EQ(large.second, 640u);
  EXPECT_GT(large.first, small.first * 2);

  // The source rewritten in place with the middle rendition.
  httpd_->write_document("vod/swap.mp4", trov_test::read_text_file(dir + "/video2.mp4"));
  std::pair<uint64_t, uint64_t> const middle = variant(playlist(path));
  EXPECT_EQ(middle.second, 480u);
  EXPECT_LT(middle.first, large.first);
  EXPECT_GT(middle.first, small.first);
}

} // namespace
