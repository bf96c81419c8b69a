// Video with B-frames in the fragmented outputs, as outside readers present
// it. The fragments of HLS with fMP4 segments and MPEG-DASH (time and
// number templates) carry the reorder delay as non-negative composition
// offsets (version 0 track runs) and the init segment an edit of that delay
// (a version 0 elst); Smooth Streaming, whose clients build their own track
// header, carries it as negative offsets (version 1 runs) with no edit.
// docs/formats.md says how each reader presents them, and these tests hold
// it, for sources of 25 fps with three B-frames and 29.97 fps with two
// (x264's B-pyramid: a reorder delay of two frames in both):
//
// - the browsers' players (dash.js, shaka-player, hls.js; Media Source
//   Extensions in Chromium) present the first picture at the source's time;
// - ffmpeg's HLS and DASH demuxers do too (they apply the init segment's
//   edit);
// - GStreamer 1.22, through both generations of its adaptive demuxers
//   (dashdemux2, hlsdemux2, mssdemux2; dashdemux, hlsdemux, mssdemux),
//   presents the sound at the source's time and the pictures late: by the
//   reorder delay in HLS fMP4 and MPEG-DASH (under an adaptive demuxer it
//   reads no edit list of an init segment), by the deepest negative offset
//   in Smooth Streaming (its MP4 demuxer moves signed offsets up to 0).

#include "module_suite.h"
#include "module_test_util.h"
#include "mp4/mp4_test_media.h"
#include "player_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";

// One source: its frame rate, as ffmpeg's testsrc2 takes it, the B-frames
// x264 may put between two references, and a name.
struct source_t
{
  char const* name;
  char const* rate;
  char const* bframes;
};

source_t const sources[] = { { "s25", "25", "3" }, { "s30", "30000/1001", "2" } };

// The times a source presents its first picture and its first sound at,
// the reorder delay of its video and the length of one picture, in seconds.
struct source_times_t
{
  double video = 0;
  double audio = 0;
  double reorder_delay = 0;
  // The largest negative composition offset once the first picture is
  // timed at its decode time (no more than the reorder delay).
  double deepest_offset = 0;
  double frame = 0;
};

// "h:mm:ss.nnnnnnnnn" (GStreamer's clock time) in seconds; -1 when `text`
// is none.
double clock_seconds(std::string const& text)
{
  std::smatch parts;
  if(!std::regex_match(text, parts, std::regex("([0-9]+):([0-9]+):([0-9.]+)")))
    return -1;
  return std::stod(parts[1]) * 3600 + std::stod(parts[2]) * 60 + std::stod(parts[3]);
}

// The presentation and decode times of the first packets (ffprobe) of
// `stream` of `input`, in seconds.
std::vector<std::pair<double, double>> first_packets(std::string const& input,
                                                     std::string const& stream)
{
  std::string const text = trov_test::run_command(
    "timeout -k 5 60 ffprobe -v error -select_streams " + stream +
    " -show_packets -read_intervals '%+#12' -show_entries packet=pts_time,dts_time -of csv=p=0 '" +
    input + "'");
  std::vector<std::pair<double, double>> packets;
  for(std::string const& line : trov_test::lines_of(text))
  {
    std::smatch times;
    if(std::regex_search(line, times, std::regex("^(-?[0-9.]+),(-?[0-9.]+)")))
      packets.emplace_back(std::stod(times[1]), std::stod(times[2]));
  }
  return packets;
}

// The earliest presentation time of the first packets of `stream` of
// `input` and, with it, that packet's decode time, in seconds.
std::pair<double, double> first_packet(std::string const& input, std::string const& stream)
{
  std::pair<double, double> first{ 1e9, 1e9 };
  for(std::pair<double, double> const& packet : first_packets(input, stream))
    if(packet.first < first.first)
      first = packet;
  return first;
}

// The end of a long log.
std::string tail(std::string const& log)
{
  return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
}

// A generation of GStreamer's adaptive demuxers, and the type names of its
// demuxers for DASH, HLS and Smooth Streaming.
struct gstreamer_t
{
  char const* name;
  char const* command; // what runs gst-launch-1.0 with this generation
  char const* types[3];
};

// The older demuxers are not streams-aware: they play in playbin, and only
// when the newer ones, which rank higher, are set aside.
gstreamer_t const generations[] = {
  { "adaptivedemux2", "gst-launch-1.0 -v playbin3",
    { "GstDashDemux2", "GstHLSDemux2", "GstMssDemux2" } },
  { "adaptivedemux", "GST_PLUGIN_FEATURE_RANK=dashdemux2:NONE,hlsdemux2:NONE,mssdemux2:NONE"
                     " gst-launch-1.0 -v playbin",
    { "GstDashDemux", "GstHLSDemux", "GstMssDemux" } },
};

// An output of a source, and which demuxer of a generation reads it.
struct output_t
{
  char const* name;
  char const* path; // after /vod/<source>-
  int demuxer;      // 0 DASH, 1 HLS, 2 Smooth
};

output_t const outputs[] = {
  { "DASH SegmentTimeline", "time.ism/time.mpd", 0 },
  { "DASH number template", "number.ism/number.mpd", 0 },
  { "HLS fMP4", "number.ism/number.m3u8", 1 },
  { "Smooth Streaming", "time.ism/Manifest", 2 },
};

// MPEG-DASH encrypted with Common Encryption (a Widevine key), whose
// packets ffmpeg times without decrypting them.
output_t const encrypted = { "DASH cenc", "cenc.ism/cenc.mpd", 0 };

// What GStreamer played: the running times of the first decoded picture
// and the first decoded sound, and its log.
struct played_t
{
  double video = -1;
  double audio = -1;
  std::string log;
};

class mod_quillon_reorder_delay : public trov_test::module_suite_t<mod_quillon_reorder_delay>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-reorder-delay");
    std::string const dir = media_->path();
    std::string output;
    bool made = true;
    for(source_t const& source : sources)
      made = made &&
             trov_test::run_capturing(
               ffmpeg + " -f lavfi -i testsrc2=size=320x180:rate=" + source.rate +
                 " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 -map 0:v -map 1:a"
                 " -c:v libx264 -preset veryfast -bf " + source.bframes +
                 " -g 50 -keyint_min 50 -sc_threshold 0"
                 " -pix_fmt yuv420p -c:a aac -b:a 64k " + dir + "/" + source.name + ".mp4",
               output);
    if(!note_media(made, output) || !trov_test::httpd_available())
      return;
    httpd_ = new trov_test::httpd_fixture_t;
    for(source_t const& source : sources)
    {
      std::string const name = source.name;
      httpd_->write_document("vod/" + name + ".mp4",
                             trov_test::read_text_file(dir + "/" + name + ".mp4"));
      httpd_->write_document("vod/" + name + "-time.ism", server_manifest(name, ""));
      httpd_->write_document(
        "vod/" + name + "-number.ism",
        server_manifest(name, "<meta name=\"mpd_segment_template\" content=\"number\"/>"
                              "<meta name=\"mpd_minimum_fragment_length\" content=\"2\"/>"
                              "<meta name=\"hls_trov\" content=\"true\"/>"));
      httpd_->write_document(
        "vod/" + name + "-cenc.ism",
        server_manifest(name, "<paramGroup id=\"widevine\">"
                              "<meta name=\"key_id\" content=\"0123456789abcdef0123456789abcdef\"/>"
                              "<meta name=\"content_key\" content=\"00112233445566778899aabbccddeeff\"/>"
                              "</paramGroup>"));
    }
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("ffprobe -version", "no ffprobe"),
             trov_test::mp4box_unavailable_reason() };
  }

  // The box tree (mp4box.js) of the answer at `path`, below /vod/, which
  // must be 200.
  static boost::property_tree::ptree boxes_at(std::string const& path, std::string const& name)
  {
    trov_test::http_answer_t const answer = trov_test::http_request(httpd_->url("/vod/" + path));
    EXPECT_EQ(answer.status, 200) << path;
    return trov_test::mp4box_tree(media_->write_file(name, answer.body));
  }

  static std::string server_manifest(std::string const& source, std::string const& metas)
  {
    return "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head>" + metas +
           "</head><body><switch>"
           "<video src=\"" + source + ".mp4\" systemBitrate=\"300000\"><param name=\"trackName\""
           " value=\"video\" valuetype=\"data\"/></video>"
           "<audio src=\"" + source + ".mp4\" systemBitrate=\"64000\"><param name=\"trackName\""
           " value=\"audio\" valuetype=\"data\"/></audio>"
           "</switch></body></smil>";
  }

  static std::string url(source_t const& source, output_t const& output)
  {
    return httpd_->url(std::string("/vod/") + source.name + "-" + output.path);
  }

  // The source's times, as ffmpeg reads the stored file (its edit lists
  // applied): the first packets' presentation times, the reorder delay
  // (how long before its presentation the first picture is decoded, the
  // edit x264's parameter sets announce too), the deepest offset and the
  // length of a picture.
  static source_times_t source_times(source_t const& source)
  {
    std::string const file = media_->path() + "/" + source.name + ".mp4";
    std::pair<double, double> const video = first_packet(file, "v:0");
    source_times_t times;
    times.video = video.first;
    times.reorder_delay = video.first - video.second;
    for(std::pair<double, double> const& packet : first_packets(file, "v:0"))
      times.deepest_offset =
        std::max(times.deepest_offset, times.reorder_delay - (packet.first - packet.second));
    times.audio = first_packet(file, "a:0").first;
    std::smatch rate;
    std::string const text = trov_test::run_command(
      "ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 '" +
      file + "'");
    if(std::regex_search(text, rate, std::regex("([0-9]+)/([0-9]+)")))
      times.frame = std::stod(rate[2]) / std::stod(rate[1]);
    return times;
  }

  // Plays `url` in `generation` until each sink has had a few buffers
  // (bounded). The sinks see running times (identity's single segment), as
  // a player synchronises; the times each is given are read from the
  // sinks' own log, written as each buffer arrives.
  static played_t play_in_gstreamer(gstreamer_t const& generation, std::string const& url)
  {
    auto const sink = [](char const* name) {
      return std::string("'identity single-segment=true ! fakesink name=") + name +
             " sync=false num-buffers=5'";
    };
    played_t played;
    trov_test::run_capturing("timeout -k 5 60 env GST_DEBUG=basesink:5 GST_DEBUG_NO_COLOR=1 " +
                               std::string(generation.command) + " uri='" + url +
                               "' video-sink=" + sink("video") + " audio-sink=" +
                               sink("audio") + " 2>&1",
                             played.log);
    std::regex const chain("chain_unlocked:<(video|audio)> got times start: ([0-9:.]+)");
    for(std::string const& line : trov_test::lines_of(played.log))
    {
      std::smatch buffer;
      if(!std::regex_search(line, buffer, chain))
        continue;
      double& first = buffer[1] == "video" ? played.video : played.audio;
      if(first < 0)
        first = clock_seconds(buffer[2]);
    }
    return played;
  }
};

// GStreamer plays the sound from the source's start and presents the first
// picture late, within half a picture, in every fragmented output and both
// generations of its demuxers: by the reorder delay in HLS fMP4 and
// MPEG-DASH (it takes the offsets as they are and reads no edit of their
// init segment), by the deepest negative offset in Smooth Streaming (it
// moves the offsets up to 0). For x264's B-pyramid with three B-frames the
// two are the same; with two B-frames the deepest offset is one picture.
TEST_F(mod_quillon_reorder_delay, gstreamer_presents_the_pictures_late)
{
  std::string const missing = trov_test::gstreamer_unavailable_reason();
  if(!missing.empty())
    QUILLON_SKIP_WITHOUT_PEER(missing);
  for(char const* element : { "hlsdemux2", "mssdemux2", "dashdemux", "hlsdemux", "mssdemux",
                              "identity", "playbin" })
    if(!trov_test::run_quietly(std::string("gst-inspect-1.0 --exists ") + element))
      QUILLON_SKIP_WITHOUT_PEER(std::string("no GStreamer element ") + element);
  for(source_t const& source : sources)
  {
    source_times_t const times = source_times(source);
    ASSERT_GT(times.reorder_delay, times.frame) << source.name;
    for(gstreamer_t const& generation : generations)
      for(output_t const& output : outputs)
      {
        SCOPED_TRACE(std::string(source.name) + " " + output.name + " in " + generation.name);
        played_t const played = play_in_gstreamer(generation, url(source, output));
        EXPECT_NE(played.log.find(std::string("/") + generation.types[output.demuxer] + ":"),
                  std::string::npos)
          << tail(played.log);
        ASSERT_GE(played.video, 0) << tail(played.log);
        ASSERT_GE(played.audio, 0) << tail(played.log);
        // The source starts sound and picture together.
        EXPECT_NEAR(played.audio, times.video, times.frame / 2) << "the first sound";
        double const late = output.demuxer == 2 ? times.deepest_offset : times.reorder_delay;
        EXPECT_NEAR(played.video - times.video, late, times.frame / 2) << "the first picture";
      }
  }
}

// HLS with fMP4 segments (and MPEG-DASH, whose segments the same writer
// makes) signals the video's reorder delay as fragmented files usually do:
// one version 0 edit in the init segment whose media time is the first
// sample's composition offset, and non-negative offsets in version 0
// track runs. The sound keeps its edit of the encoder delay.
TEST_F(mod_quillon_reorder_delay, the_init_segment_edits_out_non_negative_offsets)
{
  for(source_t const& source : sources)
  {
    SCOPED_TRACE(source.name);
    std::string const folder = std::string(source.name) + "-number.ism/";
    std::string const master =
      trov_test::http_request(httpd_->url("/vod/" + folder + "number.m3u8")).body;
    std::vector<std::string> const variants = trov_test::uris_of(master);
    ASSERT_FALSE(variants.empty()) << master;
    std::string const playlist =
      trov_test::http_request(httpd_->url("/vod/" + folder + variants.front())).body;
    std::smatch map;
    ASSERT_TRUE(std::regex_search(playlist, map, std::regex("#EXT-X-MAP:URI=\"([^\"]+)\"")))
      << playlist;
    std::vector<std::string> const segments = trov_test::uris_of(playlist);
    ASSERT_GE(segments.size(), 2u) << playlist;

    boost::property_tree::ptree const init = boxes_at(folder + std::string(map[1]), "init.mp4");
    ASSERT_NE(trov_test::find_node(init.get_child("boxes"), "vmhd"), nullptr) << "a video track";
    std::vector<boost::property_tree::ptree const*> elsts;
    trov_test::find_nodes(init.get_child("boxes"), "elst", elsts);
    ASSERT_EQ(elsts.size(), 1u);
    boost::property_tree::ptree const& elst = elsts.front()->get_child("fields");
    EXPECT_EQ(elst.get<int>("version"), 0);
    ASSERT_EQ(elst.get_child("entries").size(), 1u);
    boost::property_tree::ptree const& edit = elst.get_child("entries").front().second;
    EXPECT_EQ(edit.get<uint64_t>("segment_duration"), 0u);
    int64_t const media_time = edit.get<int64_t>("media_time");
    EXPECT_GT(media_time, 0);

    for(std::size_t i = 0; i != 2; ++i)
    {
      SCOPED_TRACE(segments[i]);
      boost::property_tree::ptree const segment =
        boxes_at(folder + segments[i], "segment-" + std::to_string(i) + ".m4s");
      std::vector<boost::property_tree::ptree const*> truns;
      trov_test::find_nodes(segment.get_child("boxes"), "trun", truns);
      ASSERT_FALSE(truns.empty());
      std::vector<int64_t> offsets;
      for(boost::property_tree::ptree const* trun : truns)
      {
        EXPECT_EQ(trun->get<int>("fields.version"), 0);
        for(auto const& offset : trun->get_child("fields.sample_composition_time_offset"))
          offsets.push_back(offset.second.get_value<int64_t>());
      }
      ASSERT_FALSE(offsets.empty());
      EXPECT_EQ(offsets.front(), media_time) << "the first sample's offset";
      EXPECT_GE(*std::min_element(offsets.begin(), offsets.end()), 0);
    }
  }
}

// ffmpeg's HLS and DASH demuxers present the sound (its encoder delay
// before 0) and the first picture at the source's times, clear and
// encrypted: the edit of the init segment takes the reorder delay off the
// non-negative offsets.
TEST_F(mod_quillon_reorder_delay, ffmpeg_presents_the_first_picture_at_the_source_time)
{
  for(source_t const& source : sources)
  {
    source_times_t const times = source_times(source);
    ASSERT_GT(times.reorder_delay, times.frame) << source.name;
    EXPECT_NE(trov_test::http_request(url(source, encrypted)).body.find("ContentProtection"),
              std::string::npos)
      << "the encrypted MPD";
    for(output_t const& output : { outputs[0], outputs[1], outputs[2], encrypted })
    {
      SCOPED_TRACE(std::string(source.name) + " " + output.name);
      std::string const at = url(source, output);
      EXPECT_NEAR(first_packet(at, "a:0").first, times.audio, 1e-3) << "the first sound";
      EXPECT_NEAR(first_packet(at, "v:0").first, times.video, times.frame / 2)
        << "the first picture";
    }
  }
}

// The browsers' players present the first picture at the source's time
// (the start of what the video source buffer holds) and decode frames, in
// MPEG-DASH (dash.js, shaka-player), HLS with fMP4 segments (hls.js,
// shaka-player) and Smooth Streaming (dash.js).
TEST_F(mod_quillon_reorder_delay, players_present_the_first_picture_at_the_source_time)
{
  QUILLON_REQUIRE_PLAYER();
  struct row_t
  {
    trov_test::player_kind_t player;
    output_t const& output;
  };
  source_t const& source = sources[0];
  source_times_t const times = source_times(source);
  for(row_t const& row : { row_t{ trov_test::player_kind_t::dash, outputs[0] },
                           row_t{ trov_test::player_kind_t::shaka, outputs[1] },
                           row_t{ trov_test::player_kind_t::hls, outputs[2] },
                           row_t{ trov_test::player_kind_t::shaka, outputs[2] },
                           row_t{ trov_test::player_kind_t::dash, outputs[3] } })
  {
    SCOPED_TRACE(std::string(trov_test::player_kind_name(row.player)) + " " + row.output.name);
    trov_test::play_options_t options;
    options.target_seconds = 3;
    trov_test::play_result_t const r =
      trov_test::play_in_browser(*httpd_, url(source, row.output), row.player, options);
    EXPECT_TRUE(trov_test::played_as(r));
    EXPECT_NEAR(r.first_video_buffered_start, times.video, times.frame / 2) << r;
  }
}

} // namespace
