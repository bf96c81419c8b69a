// Every output of one stored presentation shows every frame of every track
// at the time the source gives it. The source, made with ffmpeg, is the
// hard case: 29.97 fps H.264 with three B-frames (negative composition
// offsets once fragmented) and AAC that starts 0.476 s after the video (an
// empty edit in its edit list). Each output is decoded with ffmpeg's own
// demuxers and its frames (framemd5 hashes) and presentation times are
// compared with those of the source, within one tick: HLS with MPEG-TS and
// with fMP4 segments, MPEG-DASH with time and with number templates (the
// times as the MPD places them: media time minus presentationTimeOffset),
// Smooth Streaming (fragments behind an init segment ffmpeg writes for the
// same stream, at the manifest's times), HDS (the fragments' FLV tags
// behind an FLV header) and progressive MP4.
//
// The DASH Period itself is checked from outside as well: mpd-parser
// places the first segments where the source starts, ffmpeg's dash demuxer
// finds every frame and the whole length, and dash.js and shaka-player
// buffer the video from 0 and the audio from its own start.

#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"
#include "smooth_test_util.h"
#include "support/json.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using boost::property_tree::ptree;
using trov_test::parse_json;
using trov_test::http_answer_t;
using trov_test::http_request;

std::string const tools = QUILLON_TEST_TOOLS_DIR;
std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";

// One decoded frame: its presentation time in seconds and its hash.
struct frame_t
{
  double time = 0;
  std::string hash;
};

// The decoded frames of one stream, in presentation order, and the length
// in seconds of one tick of the time base they were timed in.
struct frames_t
{
  std::vector<frame_t> frames;
  double tick = 0;
};

// The seconds of one tick of the container's time base of `stream`.
double container_tick(std::string const& input, std::string const& stream,
                      std::string const& options)
{
  std::string const text = trov_test::run_command(
    "ffprobe -v error " + options + " -select_streams " + stream +
    " -show_entries stream=time_base -of csv=p=0 '" + input + "'");
  std::smatch tb;
  if(!std::regex_search(text, tb, std::regex("([0-9]+)/([0-9]+)")))
    return 0;
  return std::stod(tb[1]) / std::stod(tb[2]);
}

// ffmpeg's framemd5 of `stream` ("v:0", "a:0") of `input`, with the times
// of its time base ("#tb 0: 1/90000": the demuxer's, not one of the frame
// rate, which would round times), and the tick of the container's time
// base. `options` go before the input.
frames_t decode(std::string const& input, std::string const& stream,
                std::string const& options = "")
{
  std::string output;
  trov_test::run_capturing(ffmpeg + " -xerror " + options + " -i '" + input + "' -map 0:" +
                             stream + " -enc_time_base -1 -f framemd5 - 2>/dev/null",
                           output);
  // Made once: an expression compiled for every line of every decode cost
  // more than the decodes themselves.
  static std::regex const time_base("#tb 0: ([0-9]+)/([0-9]+)");
  frames_t result;
  for(std::string const& line : trov_test::lines_of(output))
  {
    std::smatch tb;
    if(std::regex_match(line, tb, time_base))
      result.tick = std::stod(tb[1]) / std::stod(tb[2]);
    if(line.empty() || line[0] == '#')
      continue;
    std::vector<std::string> fields;
    std::istringstream in(line);
    for(std::string field; std::getline(in, field, ',');)
      fields.push_back(field.substr(field.find_first_not_of(' ')));
    if(fields.size() != 6)
      continue;
    result.frames.push_back({ std::stod(fields[2]) * result.tick, fields[5] });
  }
  // The decoded frames are timed in the decoder's time base (1/48000 for
  // 48 kHz sound); the tick that counts is the container's.
  result.tick = container_tick(input, stream, options.find("-ignore_editlist") == std::string::npos
                                                 ? ""
                                                 : "-ignore_editlist 1");
  return result;
}

// Moves every time by `seconds`.
frames_t shifted(frames_t frames, double seconds)
{
  for(frame_t& frame : frames.frames)
    frame.time += seconds;
  return frames;
}

// ffmpeg's mov demuxer presents a fragmented track whose composition
// offsets go below zero (ISO/IEC 14496-12 trun version 1) later by the
// largest of them, so that no frame is presented before it is decoded;
// a player presents them at decode time plus offset. The seconds ffmpeg
// adds, from the samples mp4box.js reads.
double negative_offset_shift(std::string const& file)
{
  ptree const samples =
    parse_json(trov_test::run_command("node '" + tools + "/mp4box_samples.mjs' '" + file + "'"));
  ptree const& track = samples.get_child("tracks").begin()->second;
  int64_t lowest = 0;
  for(auto const& sample : track.get_child("samples"))
    lowest = std::min(lowest, sample.second.get<int64_t>("cts_offset"));
  return double(-lowest) / track.get<double>("timescale");
}

// `got` holds the frames of `want` in order, each at its time within one
// tick of the coarser time base; the first wrong frame is named.
void expect_like_source(std::string const& what, frames_t const& got, frames_t const& want)
{
  ASSERT_FALSE(want.frames.empty()) << what;
  ASSERT_EQ(got.frames.size(), want.frames.size()) << what;
  double const tolerance = std::max(got.tick, want.tick) + 1e-9;
  std::size_t wrong_hashes = 0;
  std::size_t wrong_times = 0;
  std::string first_wrong;
  for(std::size_t i = 0; i != want.frames.size(); ++i)
  {
    bool const same_hash = got.frames[i].hash == want.frames[i].hash;
    bool const same_time = std::fabs(got.frames[i].time - want.frames[i].time) <= tolerance;
    wrong_hashes += same_hash ? 0 : 1;
    wrong_times += same_time ? 0 : 1;
    if(first_wrong.empty() && !(same_hash && same_time))
      first_wrong = "frame " + std::to_string(i) + " at " + std::to_string(got.frames[i].time) +
                    " s, the source's at " + std::to_string(want.frames[i].time) + " s" +
                    (same_hash ? "" : ", another picture or sound");
  }
  EXPECT_EQ(wrong_hashes, 0u) << what << ": " << first_wrong;
  EXPECT_EQ(wrong_times, 0u) << what << ": " << first_wrong;
}

// The text between `first` and the next `last` from `from`.
std::string between(std::string const& text, std::string const& first, std::string const& last,
                    std::size_t from = 0)
{
  std::size_t const begin = text.find(first, from);
  if(begin == std::string::npos)
    return "";
  std::size_t const end = text.find(last, begin + first.size());
  return text.substr(begin + first.size(), end - begin - first.size());
}

// A number attribute of the first element `element` inside the
// AdaptationSet of `content_type` in an MPD; 0 when it has none.
uint64_t adaptation_set_number(std::string const& mpd, std::string const& content_type,
                               std::string const& element, std::string const& attribute)
{
  std::size_t const set = mpd.find("contentType=\"" + content_type + "\"");
  std::string const body = between(mpd, "", "</AdaptationSet>", set);
  std::string const tag = between(body, "<" + element, ">");
  std::smatch value;
  if(set == std::string::npos ||
     !std::regex_search(tag, value, std::regex("\\s" + attribute + "=\"([0-9]+)\"")))
    return 0;
  return std::stoull(value[1]);
}

// The MPD's time of a media time in its AdaptationSet: minus the set's
// presentationTimeOffset, over its timescale (the Period starts at 0).
double dash_period_shift(std::string const& mpd, std::string const& content_type)
{
  uint64_t const timescale =
    adaptation_set_number(mpd, content_type, "SegmentTemplate", "timescale");
  uint64_t const offset =
    adaptation_set_number(mpd, content_type, "SegmentTemplate", "presentationTimeOffset");
  return timescale == 0 ? 0 : -double(offset) / double(timescale);
}

// A manifest over the one source file: its video and its audio track.
std::string server_manifest(std::string const& metas)
{
  return "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head>" + metas +
         "</head><body><switch>"
         "<video src=\"av.mp4\" systemBitrate=\"300000\"><param name=\"trackName\""
         " value=\"video\" valuetype=\"data\"/></video>"
         "<audio src=\"av.mp4\" systemBitrate=\"64000\"><param name=\"trackName\""
         " value=\"audio\" valuetype=\"data\"/></audio>"
         "</switch></body></smil>";
}

std::string meta(char const* name, char const* content)
{
  return std::string("<meta name=\"") + name + "\" content=\"" + content + "\"/>";
}

class mod_quillon_output_times : public trov_test::module_suite_t<mod_quillon_output_times>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-output-times");
    std::string const dir = media_->path();
    std::string output;
    // The audio is made with the video, then put 0.476 s behind it by the
    // muxer: an empty edit in front of its samples (of 454 ms: the AAC
    // encoder's priming frame, which the first edit skipped, now shows).
    bool const made =
      trov_test::run_capturing(
        ffmpeg + " -f lavfi -i testsrc2=size=320x180:rate=30000/1001 -f lavfi"
                 " -i sine=frequency=440:sample_rate=48000 -t 20 -map 0:v -map 1:a"
                 " -c:v libx264 -preset veryfast -bf 3 -g 60 -keyint_min 60 -sc_threshold 0"
                 " -pix_fmt yuv420p -c:a aac -b:a 64k " + dir + "/plain.mp4",
        output) &&
      trov_test::run_capturing(ffmpeg + " -i " + dir + "/plain.mp4 -itsoffset 0.476 -i " + dir +
                                 "/plain.mp4 -map 0:v -map 1:a -c copy " + dir + "/av.mp4",
                               output);
    if(!note_media(made, output) || !trov_test::httpd_available())
      return;
    httpd_ = new trov_test::httpd_fixture_t;
    httpd_->write_document("vod/av.mp4", trov_test::read_text_file(source()));
    httpd_->write_document("vod/time.ism",
                           server_manifest(meta("progressive_playout", "true")));
    httpd_->write_document("vod/number.ism",
                           server_manifest(meta("mpd_segment_template", "number") +
                                           meta("mpd_minimum_fragment_length", "2")));
    httpd_->write_document("vod/fmp4.ism", server_manifest(meta("hls_trov", "true")));
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("ffprobe -version", "no ffprobe"),
             trov_test::mpd_parser_unavailable_reason() };
  }

  static std::string source() { return media_->path() + "/av.mp4"; }
  static std::string url(std::string const& path) { return httpd_->url(path); }

  static std::string get(std::string const& path)
  {
    http_answer_t const answer = http_request(url(path));
    EXPECT_EQ(answer.status, 200) << path << "\n" << answer.body;
    return answer.body;
  }

  // The source's frames, as ffmpeg presents them (its edit lists applied).
  static frames_t const& source_frames(std::string const& stream)
  {
    static frames_t const video = decode(source(), "v:0");
    static frames_t const audio = decode(source(), "a:0");
    return stream == "v:0" ? video : audio;
  }

  // The Representations mpd-parser reads from an MPD, as playlists of
  // segments.
  static ptree playlists(std::string const& mpd)
  {
    std::string const file = media_->write_file("parsed.mpd", mpd);
    return parse_json(trov_test::run_command("node '" + tools + "/mpd_parse.mjs' '" + file +
                                             "'"))
      .get_child("playlists");
  }

  // Init segment and media segments of one DASH Representation (named by
  // mpd-parser, relative to the MPD at /vod/<ism>.ism/) in one file.
  static std::string join_dash(std::string const& ism, ptree const& playlist,
                               std::string const& name)
  {
    std::string const parser_base = "http://origin.test/media/";
    std::string const base = "/vod/" + ism + ".ism/";
    std::string bytes;
    bool first = true;
    for(auto const& segment : playlist.get_child("segments"))
    {
      if(first)
        bytes += get(base + segment.second.get<std::string>("init").substr(parser_base.size()));
      first = false;
      bytes += get(base + segment.second.get<std::string>("resolvedUri").substr(parser_base.size()));
    }
    return media_->write_file(name, bytes);
  }

  // The frames of the DASH presentation `ism` at the times its MPD gives.
  void expect_dash_like_source(std::string const& ism)
  {
    std::string const mpd = get("/vod/" + ism + ".ism/" + ism + ".mpd");
    ptree const parsed = playlists(mpd);
    ASSERT_EQ(parsed.size(), 2u) << mpd;
    for(auto const& playlist : parsed)
    {
      std::string const name = playlist.second.get<std::string>("name");
      bool const video = name.rfind("video", 0) == 0;
      std::string const stream = video ? "v:0" : "a:0";
      std::string const file = join_dash(ism, playlist.second, ism + "-" + name + ".mp4");
      double const shift =
        dash_period_shift(mpd, video ? "video" : "audio") - negative_offset_shift(file);
      expect_like_source("DASH " + ism + " " + name,
                         shifted(decode(file, video ? "v:0" : "a:0", "-copyts"), shift),
                         source_frames(stream));
    }
  }
};

TEST_F(mod_quillon_output_times, hls_with_transport_stream_segments)
{
  std::string const master = get("/vod/time.ism/time.m3u8");
  std::string variant;
  for(std::string const& uri : trov_test::uris_of(master))
    if(uri.find("video") != std::string::npos && uri.find("audio") != std::string::npos)
      variant = uri;
  ASSERT_FALSE(variant.empty()) << master;
  // The segments one after the other: one transport stream, as a player
  // reads it. (ffmpeg's HLS demuxer, reading the playlist, gives the
  // second AAC frame of the first segment the time of the first.)
  std::string bytes;
  for(std::string const& segment : trov_test::uris_of(get("/vod/time.ism/" + variant)))
    bytes += get("/vod/time.ism/" + segment);
  std::string const file = media_->write_file("hls.ts", bytes);
  // Its times count from the stream's own origin, the earliest start of
  // its streams, as a player counts from the first segment.
  double origin = 1e9;
  for(std::string const& line : trov_test::lines_of(trov_test::run_command(
        "ffprobe -v error -show_entries stream=start_time -of csv=p=0 '" + file + "'")))
    if(!line.empty())
      origin = std::min(origin, std::stod(line));
  for(char const* stream : { "v:0", "a:0" })
    expect_like_source(std::string("HLS-TS ") + stream,
                       shifted(decode(file, stream, "-copyts"), -origin),
                       source_frames(stream));
}

TEST_F(mod_quillon_output_times, hls_with_fmp4_segments)
{
  std::string const master = get("/vod/fmp4.ism/fmp4.m3u8");
  std::vector<std::string> playlists = trov_test::uris_of(master);
  std::smatch audio;
  ASSERT_TRUE(std::regex_search(master, audio, std::regex("TYPE=AUDIO[^\n]*URI=\"([^\"]+)\"")))
    << master;
  struct row_t
  {
    char const* stream;
    std::string playlist;
  };
  std::string video;
  for(std::string const& uri : playlists)
    if(uri.find("video") != std::string::npos && uri.find("keyframes") == std::string::npos)
      video = uri;
  ASSERT_FALSE(video.empty()) << master;
  for(row_t const& row : { row_t{ "v:0", video }, row_t{ "a:0", audio[1] } })
  {
    std::string const playlist = get("/vod/fmp4.ism/" + row.playlist);
    std::smatch map;
    ASSERT_TRUE(std::regex_search(playlist, map, std::regex("#EXT-X-MAP:URI=\"([^\"]+)\"")))
      << playlist;
    std::string bytes = get("/vod/fmp4.ism/" + map[1].str());
    for(std::string const& segment : trov_test::uris_of(playlist))
      bytes += get("/vod/fmp4.ism/" + segment);
    std::string const file = media_->write_file(std::string("hls-") + row.stream[0] + ".mp4",
                                                bytes);
    expect_like_source(std::string("HLS-fMP4 ") + row.stream,
                       shifted(decode(file, row.stream, "-copyts"), -negative_offset_shift(file)),
                       source_frames(row.stream));
  }
}

TEST_F(mod_quillon_output_times, dash_with_a_segment_timeline)
{
  expect_dash_like_source("time");
}

TEST_F(mod_quillon_output_times, dash_with_numbered_segments)
{
  expect_dash_like_source("number");
}

// A Smooth client makes the init segment from the manifest and places each
// fragment at the manifest's time: here ffmpeg writes the init segment
// for the same stream (its own edit list left unread) and the first
// fragment starts at the manifest's first time.
TEST_F(mod_quillon_output_times, smooth_streaming)
{
  std::string const manifest = get("/vod/time.ism/Manifest");
  for(char const* type : { "video", "audio" })
  {
    SCOPED_TRACE(type);
    std::size_t const index = manifest.find(std::string("Type=\"") + type + "\"");
    ASSERT_NE(index, std::string::npos) << manifest;
    std::string const name = trov_test::xml_attribute(manifest, "Name", index);
    std::string const bitrate = trov_test::xml_attribute(manifest, "Bitrate", index);
    uint64_t const start = std::stoull(trov_test::xml_attribute(manifest, "t", index));
    std::string const stream = type == std::string("video") ? "v:0" : "a:0";
    std::string const ismv = media_->path() + "/" + type + ".ismv";
    std::string made;
    ASSERT_TRUE(trov_test::run_capturing(ffmpeg + " -i " + source() + " -map 0:" + stream +
                                           " -c copy -f ismv " + ismv,
                                         made))
      << made;
    trov_test::smooth_fragments_t const fragments =
      trov_test::fetch_smooth_fragments(url("/vod/time.ism"), name, bitrate, start, 100);
    ASSERT_EQ(fragments.error, "");
    std::string const file = media_->write_file(
      std::string("smooth-") + type + ".mp4",
      trov_test::ismv_init_segment(trov_test::read_text_file(ismv)) + fragments.bytes);
    double const shift = double(start) / 10000000 - negative_offset_shift(file);
    expect_like_source(std::string("Smooth ") + type,
                       shifted(decode(file, "0", "-copyts -ignore_editlist 1"), shift),
                       source_frames(stream));
  }
}

// The FLV tags of every fragment, in order, behind an FLV header: the
// stream a Flash client plays.
TEST_F(mod_quillon_output_times, hds)
{
  std::string const f4m = get("/vod/time.ism/time.f4m");
  std::string const prefix = between(f4m, "url=\"", "\"");
  ASSERT_FALSE(prefix.empty()) << f4m;
  std::string tags;
  for(int n = 1;; ++n)
  {
    http_answer_t const answer =
      http_request(url("/vod/time.ism/" + prefix + "Seg1-Frag" + std::to_string(n)));
    if(answer.status == 404 && n > 1)
      break;
    ASSERT_EQ(answer.status, 200) << n << "\n" << answer.body;
    ASSERT_LT(n, 100);
    // The fragment's boxes: the FLV tags are the mdat's payload.
    std::string const& body = answer.body;
    for(std::size_t at = 0; at + 8 <= body.size();)
    {
      uint32_t size = 0;
      for(std::size_t i = 0; i != 4; ++i)
        size = size << 8 | static_cast<unsigned char>(body[at + i]);
      ASSERT_GE(size, 8u);
      if(body.compare(at + 4, 4, "mdat") == 0)
        tags += body.substr(at + 8, size - 8);
      at += size;
    }
  }
  std::string const file = media_->write_file(
    "hds.flv", std::string("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13) + tags);
  for(char const* stream : { "v:0", "a:0" })
    expect_like_source(std::string("HDS ") + stream, decode(file, stream, "-copyts"),
                       source_frames(stream));
}

TEST_F(mod_quillon_output_times, progressive_mp4)
{
  for(char const* stream : { "v:0", "a:0" })
    expect_like_source(std::string("progressive ") + stream,
                       decode(url("/vod/time.ism/time.mp4"), stream, "-copyts"),
                       source_frames(stream));
}

// mpd-parser, a player's MPD reader, places the first segment of each
// Representation where the source's track starts, and the Period lasts
// until the last track ends.
TEST_F(mod_quillon_output_times, mpd_parser_places_each_track_at_its_own_start)
{
  std::string const mpd = get("/vod/time.ism/time.mpd");
  for(auto const& playlist : playlists(mpd))
  {
    std::string const name = playlist.second.get<std::string>("name");
    std::string const stream = name.rfind("video", 0) == 0 ? "v:0" : "a:0";
    double const first = playlist.second.get_child("segments").begin()->second.get<double>(
      "presentationTime");
    // The segment starts with the track's first sample in decode order.
    EXPECT_NEAR(first, source_frames(stream).frames.front().time, 0.07) << name << "\n" << mpd;
  }
  std::smatch duration;
  ASSERT_TRUE(std::regex_search(mpd, duration,
                                std::regex("mediaPresentationDuration=\"PT([0-9.]+)S\"")))
    << mpd;
  // The audio, 0.476 s behind, ends last: the source's length.
  double const video_end = source_frames("v:0").frames.back().time + 1001.0 / 30000;
  double const length = std::stod(trov_test::run_command(
    "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + source() + "'"));
  ASSERT_GT(length, video_end + 0.4);
  EXPECT_NEAR(std::stod(duration[1]), length, 0.001) << mpd;
}

// ffmpeg's dash demuxer finds every frame of both templates, and the whole
// length (it reads whole seconds of mediaPresentationDuration).
TEST_F(mod_quillon_output_times, ffmpeg_dash_demuxer_reads_every_frame_and_the_length)
{
  std::string const probed = trov_test::run_command(
    "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + source() + "'");
  int const source_seconds = static_cast<int>(std::stod(probed));
  for(char const* ism : { "time", "number" })
  {
    std::string const mpd = url(std::string("/vod/") + ism + ".ism/" + ism + ".mpd");
    std::string const duration = trov_test::run_command(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + mpd + "'");
    EXPECT_EQ(static_cast<int>(std::atof(duration.c_str())), source_seconds) << ism;
    for(char const* stream : { "v:0", "a:0" })
    {
      frames_t const got = decode(mpd, stream);
      frames_t const& want = source_frames(stream);
      ASSERT_EQ(got.frames.size(), want.frames.size()) << ism << " " << stream;
      for(std::size_t i = 0; i != want.frames.size(); ++i)
        ASSERT_EQ(got.frames[i].hash, want.frames[i].hash) << ism << " " << stream << " " << i;
    }
  }
}

// dash.js and shaka-player buffer the video from its first frame at 0 and
// the audio from its own start, for both templates. (Where playback then
// begins is the player's choice: the element plays only where both are
// buffered, and both players step over the 0.454 s before the audio.)
TEST_F(mod_quillon_output_times, players_buffer_each_track_from_its_start)
{
  QUILLON_REQUIRE_PLAYER();
  double const audio_start = source_frames("a:0").frames.front().time;
  for(trov_test::player_kind_t const kind :
      { trov_test::player_kind_t::dash, trov_test::player_kind_t::shaka })
    for(char const* ism : { "time", "number" })
    {
      SCOPED_TRACE(std::string(trov_test::player_kind_name(kind)) + " " + ism);
      trov_test::play_options_t options;
      options.target_seconds = 3;
      trov_test::play_result_t const r = trov_test::play_in_browser(
        *httpd_, url(std::string("/vod/") + ism + ".ism/" + ism + ".mpd"), kind, options);
      EXPECT_TRUE(trov_test::played_as(r));
      EXPECT_NEAR(r.first_video_buffered_start, 0, 0.034) << r;
      EXPECT_NEAR(r.first_audio_buffered_start, audio_start, 0.034) << r;
    }
}

} // namespace
