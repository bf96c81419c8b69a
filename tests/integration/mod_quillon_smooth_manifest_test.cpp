// Smooth Streaming client manifests through the module over the real core:
// a presentation of three H.264 bitrates with one GOP and two AAC
// languages described by a server manifest, and a single MP4 file. The
// answers pass xmllint; codec data, languages and fragment timelines agree
// with what ffprobe reads from the files; a composite manifest points at a
// Manifest the module serves; refusals get their status.

#include "module_suite.h"
#include "module_test_util.h"

#include "manifest/ism_input.h"
#include "manifest/load_server_manifest.h"
#include "manifest/output_ism.h"
#include "mp4/mp4_video_prep_media.h"
#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../smooth_hds/ismc_test_xml.h"

namespace {

using namespace trov_test::ismc;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::run_capturing;

struct rendition_t
{
  char const* name;
  char const* size;
  uint32_t bitrate;
};

rendition_t const renditions[] = {
  {"v300", "320x180", 300000},
  {"v600", "480x270", 600000},
  {"v1000", "640x360", 1000000},
};

// Key frames every 2 s at 24 fps, the same in every rendition.
std::string const gop = " -g 48 -keyint_min 48 -sc_threshold 0 -bf 0 ";

// The bytes of ffprobe's hex dump of a stream's extradata, in upper-case
// hex.
std::string probed_extradata(std::string const& file, char const* stream)
{
  std::string output;
  run_capturing(std::string("ffprobe -v error -select_streams ") + stream +
                  " -show_streams -show_data '" + file + "' 2>/dev/null",
                output);
  std::istringstream in(output);
  std::string line;
  std::string hex;
  bool in_extradata = false;
  std::regex const dump("^[0-9a-f]{8}: ");
  while(std::getline(in, line))
  {
    if(line == "extradata=")
    {
      in_extradata = true;
      continue;
    }
    if(!in_extradata)
      continue;
    if(!std::regex_search(line, dump))
      break;
    // Eight groups of four digits, then the characters.
    for(char c : line.substr(10, 40))
      if(c != ' ')
        hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return hex;
}

uint32_t byte_at(std::string const& hex, std::size_t i)
{
  return static_cast<uint32_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
}

// An avcC record's parameter sets, each behind a 4-byte start code.
std::string annexb_of_avcc(std::string const& avcc)
{
  std::string out;
  std::size_t at = 5;
  for(int kind = 0; kind != 2; ++kind)
  {
    uint32_t const count = byte_at(avcc, at++) & (kind == 0 ? 0x1f : 0xff);
    for(uint32_t i = 0; i != count; ++i)
    {
      std::size_t const size = byte_at(avcc, at) << 8 | byte_at(avcc, at + 1);
      at += 2;
      out += "00000001" + avcc.substr(2 * at, 2 * size);
      at += size;
    }
  }
  return out;
}

// Starts and durations of the fragments between key frames, in 100 ns
// units, as ffprobe reads the stored decode times.
std::vector<chunk_t> probed_fragments(std::string const& file)
{
  std::string output;
  run_capturing("ffprobe -v error -select_streams v:0 -show_entries stream=time_base"
                " -of csv=p=0 '" + file + "' 2>/dev/null",
                output);
  uint64_t const timescale = std::stoull(output.substr(output.find('/') + 1));
  run_capturing("ffprobe -v error -ignore_editlist 1 -select_streams v:0 -show_entries"
                " packet=dts,duration,flags -of csv=p=0 '" + file + "' 2>/dev/null",
                output);
  std::vector<uint64_t> boundaries;
  uint64_t end = 0;
  std::istringstream in(output);
  std::string line;
  while(std::getline(in, line))
  {
    uint64_t dts = 0;
    uint64_t duration = 0;
    char comma = 0;
    std::istringstream fields(line);
    if(!(fields >> dts >> comma >> duration))
      continue;
    if(line.find(",K") != std::string::npos)
      boundaries.push_back(dts);
    end = dts + duration;
  }
  boundaries.push_back(end);
  std::vector<chunk_t> fragments;
  for(std::size_t i = 0; i + 1 < boundaries.size(); ++i)
    fragments.push_back(chunk_t{boundaries[i] * 10000000 / timescale,
                                (boundaries[i + 1] - boundaries[i]) * 10000000 / timescale});
  return fragments;
}

// A media element as server manifests write them: the language is named
// where the track has one.
std::string media_element(char const* kind, std::string const& src, uint32_t bitrate,
                          std::string const& language = "")
{
  return std::string("<") + kind + " src=\"" + src + "\" systemBitrate=\"" +
         std::to_string(bitrate) + "\"" +
         (language.empty() ? "" : " systemLanguage=\"" + language + "\"") +
         "><param name=\"trackID\" value=\"1\" valueType=\"data\"/></" + kind + ">";
}

// A publishing point that plays the stored file in an endless loop, as
// the core writes server manifests for storage: the media elements carry
// everything a publishing point knows of its tracks.
std::string vod2live_publishing_point(std::string const& dir)
{
  trov_test::prep_context_t context(0);
  trov::ism_t ism(trov::create_url_from_path(dir + "/live.isml"));
  std::vector<trov::ism_input_t> inputs;
  inputs.emplace_back(trov::smil_attributes_t(trov::create_url_from_path(dir + "/movie.mp4")));
  trov::load_server_manifest(context.context, ism, inputs);
  ism.vod2live = true;
  ism.dvr_window_length = 20;
  trov::unique_buckets_ptr const text =
    trov::output_ism(context.context, ism, trov::ism_output_t::for_storage);
  std::vector<uint8_t> const bytes = trov::buckets_flatten_to_vector(text.get());
  return std::string(bytes.begin(), bytes.end());
}

class mod_quillon_smooth_manifest : public trov_test::module_suite_t<mod_quillon_smooth_manifest>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-smooth-manifest");
    std::string const dir = media_->path();
    std::string const video_in = " -f lavfi -i testsrc2=size=640x360:rate=24 -t 8 ";
    std::string const audio_in = " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 ";
    std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";
    std::string commands;
    for(rendition_t const& r : renditions)
      commands += "( " + ffmpeg + video_in + "-s " + r.size + " -c:v libx264 -b:v " +
                  std::to_string(r.bitrate / 1000) + "k" + gop + dir + "/" + r.name +
                  ".mp4 ) & ";
    commands += "( " + ffmpeg + audio_in + "-c:a aac -b:a 64k -ac 2 -metadata:s:a:0 language=eng " +
                dir + "/audio_eng.mp4 ) & ";
    commands += "( " + ffmpeg + audio_in + "-c:a aac -b:a 96k -ac 1 -metadata:s:a:0 language=fra " +
                dir + "/audio_fra.mp4 ) & ";
    commands += "( " + ffmpeg + video_in + audio_in + "-c:v libx264" + gop +
                "-c:a aac -b:a 64k " + dir + "/movie.mp4 ) & wait";
    std::string output;
    run_capturing(commands, output);
    for(char const* name : {"v300", "v600", "v1000", "audio_eng", "audio_fra", "movie"})
    {
      if(trov_test::read_text_file(dir + "/" + name + ".mp4").empty())
      {
        error_ = std::string("ffmpeg could not make ") + name + ": " + output;
        return;
      }
    }
    made_ = true;
    if(!trov_test::httpd_available())
      return;

    httpd_ = new httpd_fixture_t;
    std::string tracks;
    for(rendition_t const& r : renditions)
      tracks += media_element("video", std::string(r.name) + ".mp4", r.bitrate);
    tracks += media_element("audio", "audio_eng.mp4", 64000, "eng");
    tracks += media_element("audio", "audio_fra.mp4", 96000, "fra");
    for(char const* name : {"v300", "v600", "v1000", "audio_eng", "audio_fra", "movie"})
      httpd_->write_document(std::string("vod/") + name + ".mp4",
                             trov_test::read_text_file(dir + "/" + name + ".mp4"));
    httpd_->write_document("vod/pres.ism", "<smil><head/><body><switch>" + tracks +
                                             "</switch></body></smil>");
    httpd_->write_document(
      "vod/closed.ism",
      "<smil><head><meta name=\"iss_playout\" content=\"false\"/></head><body><switch>" +
        tracks + "</switch></body></smil>");
    httpd_->write_document("vod/live.isml", vod2live_publishing_point(dir));
    httpd_->write_document("vod/empty.ism", "<smil><head/><body><switch/></body></smil>");
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffprobe -version", "no ffprobe"),
            trov_test::missing_program("xmllint --version", "no xmllint")};
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  static std::string file(std::string const& name) { return media_->path() + "/" + name + ".mp4"; }

  // The answer's body, which must be a well-formed XML document.
  static std::string manifest(std::string const& path)
  {
    http_answer_t const answer = get(path);
    EXPECT_EQ(answer.status, 200) << path << "\n" << httpd_->error_log();
    EXPECT_EQ(answer.header("content-type").rfind("text/xml", 0), 0u) << path;
    std::string const saved = media_->write_file("answer.xml", answer.body);
    std::string said;
    EXPECT_TRUE(run_capturing("xmllint --noout '" + saved + "'", said)) << said;
    return answer.body;
  }
};

TEST_F(mod_quillon_smooth_manifest, presentation_of_three_bitrates_and_two_languages)
{
  std::string const xml = manifest("/vod/pres.ism/Manifest");
  std::string const root = start_tags(xml, "SmoothStreamingMedia").at(0);
  EXPECT_EQ(attribute(root, "MajorVersion"), "2");
  EXPECT_EQ(attribute(root, "MinorVersion"), "0");
  EXPECT_EQ(attribute(root, "TimeScale"), "10000000");
  EXPECT_FALSE(has_attribute(root, "IsLive"));
  EXPECT_EQ(start_tags(xml, "StreamIndex").size(), 3u) << xml;

  // One video stream of three levels, lowest bitrate first.
  std::string const video = stream_of(xml, "video");
  ASSERT_FALSE(video.empty()) << xml;
  std::string const video_tag = start_tags(video, "StreamIndex").at(0);
  EXPECT_EQ(attribute(video_tag, "QualityLevels"), "3");
  EXPECT_EQ(attribute(video_tag, "MaxWidth"), "640");
  EXPECT_EQ(attribute(video_tag, "MaxHeight"), "360");
  EXPECT_EQ(attribute(video_tag, "Url"),
            "QualityLevels({bitrate})/Fragments(video={start time})");
  std::vector<std::string> const levels = start_tags(video, "QualityLevel");
  ASSERT_EQ(levels.size(), 3u);
  for(std::size_t i = 0; i != levels.size(); ++i)
  {
    rendition_t const& r = renditions[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(attribute(levels[i], "Index"), std::to_string(i));
    EXPECT_EQ(attribute(levels[i], "Bitrate"), std::to_string(r.bitrate));
    std::string const size = r.size;
    EXPECT_EQ(attribute(levels[i], "MaxWidth") + "x" + attribute(levels[i], "MaxHeight"), size);
    EXPECT_EQ(attribute(levels[i], "FourCC"), "AVC1");
    EXPECT_FALSE(has_attribute(levels[i], "NALUnitLengthField"));
    std::string const avcc = probed_extradata(file(r.name), "v:0");
    ASSERT_FALSE(avcc.empty());
    EXPECT_EQ(attribute(levels[i], "CodecPrivateData"), annexb_of_avcc(avcc));
  }

  // Version 2.0: one "c" per fragment; the starts are the key frames.
  EXPECT_EQ(chunks(video), probed_fragments(file("v1000")));
  EXPECT_EQ(attribute(video_tag, "Chunks"), "4");
  EXPECT_FALSE(has_attribute(video, "r"));

  // Two audio streams, each named and marked by its language.
  for(char const* language : {"eng", "fra"})
  {
    SCOPED_TRACE(language);
    std::string const audio = stream_of(xml, "audio", language);
    ASSERT_FALSE(audio.empty()) << xml;
    std::string const tag = start_tags(audio, "StreamIndex").at(0);
    EXPECT_EQ(attribute(tag, "Name"), std::string("audio_") + language);
    std::string const level = start_tags(audio, "QualityLevel").at(0);
    EXPECT_EQ(attribute(level, "FourCC"), "AACL");
    EXPECT_EQ(attribute(level, "SamplingRate"), "48000");
    EXPECT_EQ(attribute(level, "Channels"), language == std::string("eng") ? "2" : "1");
    EXPECT_EQ(attribute(level, "AudioTag"), "255");
    EXPECT_EQ(attribute(level, "CodecPrivateData"),
              probed_extradata(file(std::string("audio_") + language), "a:0"));
    EXPECT_FALSE(chunks(audio).empty());
  }
}

TEST_F(mod_quillon_smooth_manifest, single_file)
{
  std::string const xml = manifest("/vod/movie.mp4/Manifest");
  std::string const root = start_tags(xml, "SmoothStreamingMedia").at(0);
  // A manifest made for a media file is version 2.2: runs of fragments.
  EXPECT_EQ(attribute(root, "MinorVersion"), "2");
  std::string const video = stream_of(xml, "video");
  std::string const audio = stream_of(xml, "audio");
  ASSERT_FALSE(video.empty()) << xml;
  ASSERT_FALSE(audio.empty()) << xml;
  EXPECT_EQ(start_tags(video, "c"),
            std::vector<std::string>{"<c t=\"0\" d=\"20000000\" r=\"4\" />"});
  EXPECT_EQ(chunks(video), probed_fragments(file("movie")));
  // The audio's language is undetermined: no Language attribute.
  std::string const audio_tag = start_tags(audio, "StreamIndex").at(0);
  EXPECT_FALSE(has_attribute(audio_tag, "Language"));
  EXPECT_EQ(attribute(audio_tag, "Name"), "audio");
  EXPECT_EQ(attribute(start_tags(video, "QualityLevel").at(0), "CodecPrivateData"),
            annexb_of_avcc(probed_extradata(file("movie"), "v:0")));
  EXPECT_EQ(attribute(start_tags(audio, "QualityLevel").at(0), "CodecPrivateData"),
            probed_extradata(file("movie"), "a:0"));
  // The request's own query reaches the fragment URLs, the version does not.
  std::string const with_query = manifest("/vod/movie.mp4/Manifest?iss_client_manifest_version=20&x=1");
  for(std::string const& tag : start_tags(with_query, "StreamIndex"))
  {
    std::string const url = attribute(tag, "Url");
    EXPECT_EQ(url.substr(url.find('?')), "?x=1") << url;
  }
}

TEST_F(mod_quillon_smooth_manifest, composite_manifest_points_at_the_manifest)
{
  std::string const xml = manifest("/vod/pres.ism/pres.csm?vbegin=3&vend=5");
  std::string const clip = start_tags(xml, "Clip").at(0);
  EXPECT_EQ(attribute(clip, "ClipBegin"), "30000000");
  EXPECT_EQ(attribute(clip, "ClipEnd"), "50000000");
  std::string const url = attribute(clip, "Url");
  EXPECT_EQ(url, httpd_->url("/vod/pres.ism/Manifest"));
  // The clip's Manifest is one the module serves.
  EXPECT_EQ(http_request(url).status, 200);
}

TEST_F(mod_quillon_smooth_manifest, stored_file_served_as_live)
{
  // At a live point the request names: the 30 s before it, no DVR window.
  std::string const fixed = manifest("/vod/live.isml/Manifest?vbegin=3601");
  std::string const fixed_root = start_tags(fixed, "SmoothStreamingMedia").at(0);
  EXPECT_EQ(attribute(fixed_root, "IsLive"), "TRUE") << fixed;
  EXPECT_EQ(attribute(fixed_root, "LookAheadFragmentCount"), "2");
  EXPECT_EQ(attribute(fixed_root, "Duration"), "0");
  EXPECT_FALSE(has_attribute(fixed_root, "DVRWindowLength"));
  // One pass of the loop is as long as the longest track, the AAC that runs
  // on past the 8 s of picture; the picture's last 2 s fragment of a pass
  // lasts to its end, so that both tracks start every pass together.
  std::string output;
  run_capturing("ffprobe -v error -ignore_editlist 1 -select_streams a:0 -show_entries"
                " packet=dts,duration -of csv=p=0 '" + file("movie") + "' | tail -n 1",
                output);
  uint64_t const audio_end = std::stoull(output) + std::stoull(output.substr(output.find(',') + 1));
  ASSERT_GT(audio_end, 8u * 48000);
  std::vector<chunk_t> const video = chunks(stream_of(fixed, "video"));
  std::vector<chunk_t> const audio = chunks(stream_of(fixed, "audio"));
  ASSERT_GE(video.size(), 14u) << fixed;
  std::vector<uint64_t> video_passes;
  for(std::size_t i = 0; i != video.size(); ++i)
  {
    if(i != 0)
    {
      EXPECT_EQ(video[i].t, video[i - 1].t + video[i - 1].d) << i;
    }
    if(video[i].d != 20000000)
      video_passes.push_back(video[i].t + video[i].d);
  }
  ASSERT_GE(video_passes.size(), 3u) << fixed;
  // Passes in 100 ns units, each rounded down from the same exact length.
  uint64_t const pass = video_passes[1] - video_passes[0];
  EXPECT_LE(std::max(video_passes[2] - video_passes[1], pass) -
              std::min(video_passes[2] - video_passes[1], pass), 1u);
  // The pass covers the sound and is no longer than it needs to be to
  // fall on a whole tick of both tracks (12288 and 48000 a second).
  EXPECT_GE((pass + 1) * 48000, audio_end * 10000000);
  EXPECT_LT(pass * 48000, (audio_end + 48000 / 384) * 10000000);
  // Every pass of the sound starts where the picture's does.
  ASSERT_FALSE(audio.empty());
  for(std::size_t i = 1; i != audio.size(); ++i)
    EXPECT_EQ(audio[i].t, audio[i - 1].t + audio[i - 1].d) << i;
  for(uint64_t const boundary : video_passes)
  {
    if(boundary <= audio.front().t || boundary > audio.back().t)
      continue;
    EXPECT_TRUE(std::any_of(audio.begin(), audio.end(),
                            [&](chunk_t const& c) { return c.t == boundary; }))
      << boundary << "\n" << fixed;
  }
  EXPECT_GE(video.front().t, 3571ull * 10000000);
  EXPECT_LT(video.back().t, 3601ull * 10000000);

  // At the wall clock: the window the publishing point names.
  uint64_t const before = static_cast<uint64_t>(
    std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count());
  std::string const now = manifest("/vod/live.isml/Manifest");
  std::string const root = start_tags(now, "SmoothStreamingMedia").at(0);
  EXPECT_EQ(attribute(root, "IsLive"), "TRUE");
  EXPECT_EQ(attribute(root, "DVRWindowLength"), "200000000");
  std::vector<chunk_t> const live = chunks(stream_of(now, "video"));
  ASSERT_FALSE(live.empty()) << now;
  // Started within the 30 s before the request, each after the other.
  EXPECT_GE(live.front().t + 20000000, (before - 30000000) * 10);
  EXPECT_LT(live.back().t, (before + 60000000) * 10);
  for(std::size_t i = 1; i < live.size(); ++i)
    EXPECT_EQ(live[i].t, live[i - 1].t + live[i - 1].d) << i;
  // Wall-clock timelines carry their span as a comment.
  EXPECT_NE(now.find("<!-- 20"), std::string::npos) << now;
}

TEST_F(mod_quillon_smooth_manifest, refusals)
{
  struct row_t
  {
    std::string path;
    int status;
    std::string logged;
  };
  std::vector<row_t> const rows = {
    {"/vod/closed.ism/Manifest", 403, "TROV_ISS_FORBIDDEN"},
    {"/vod/closed.ism/closed.csm", 403, "TROV_ISS_FORBIDDEN"},
    {"/vod/empty.ism/Manifest", 404, "No streams available"},
    {"/vod/pres.ism/pres.csm?vbegin=20&vend=30", 400, "TROV_INVALID_TIME"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path);
    http_answer_t const answer = get(row.path);
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(answer.body.find("SmoothStreamingMedia"), std::string::npos);
    EXPECT_NE(httpd_->error_log().find(row.logged), std::string::npos) << httpd_->error_log();
  }
}

} // namespace
