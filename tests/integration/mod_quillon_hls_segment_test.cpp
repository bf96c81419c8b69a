// HLS media segments through the module in a private httpd over the real
// core: transport-stream segments of stored MP4 files that ffmpeg makes
// (H.264 with AAC, HEVC with AC-3, E-AC-3 alone), directly and behind a
// server manifest, read by ffprobe (one program, the PIDs and stream types,
// PTS after DTS, PCR not after the first DTS) and, joined with cat, decoded
// by ffmpeg to the frames of the source; asked out of order, the same
// bytes. Packed-audio segments with their timestamp tag, placed by
// ffmpeg's playlist reader. The status of a segment past the end, with and
// without the TrovHlsFragmentNotFound directive, and of the other names
// that name no segment.

#include "module_suite.h"
#include "module_test_util.h"

#include "hls/hls_segment_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::lines_of;

// More segments than any test file has.
constexpr int max_segments = 20;

struct file_t
{
  char const* name;
  char const* ffmpeg;
  std::vector<std::string> handlers;
  std::vector<std::string> streams;
  // PID to stream type.
  std::map<int, int> types;
};

std::vector<file_t> const files = {
  {"avc_aac",
   "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
   "-t 6 -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50 -pix_fmt yuv420p "
   "-c:a aac -b:a 64k",
   {"soun", "vide"}, {"v:0", "a:0"}, {{0x21, 0x1B}, {0x22, 0x0F}}},
  {"hevc_ac3",
   "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=330:sample_rate=48000 "
   "-t 6 -c:v libx265 -x265-params keyint=50:min-keyint=50:log-level=error -pix_fmt yuv420p "
   "-tag:v hvc1 -c:a ac3 -b:a 96k",
   {"soun", "vide"}, {"v:0", "a:0"}, {{0x21, 0x24}, {0x22, 0x81}}},
  {"eac3", "-f lavfi -i sine=frequency=550:sample_rate=48000 -t 6 -c:a eac3 -b:a 96k",
   {"soun"}, {"a:0"}, {{0x22, 0x87}}},
  // Fragmented, as a live encoder or a packager leaves it: no bitrate in
  // any box, fragment index times that are presentation times (80 ms after
  // the decode times with two B-frames), video 80 ms after the audio.
  {"avc_aac_frag",
   "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
   "-t 6 -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50 -pix_fmt yuv420p "
   "-c:a aac -b:a 64k -movflags frag_keyframe+empty_moov",
   {"soun", "vide"}, {"v:0", "a:0"}, {{0x21, 0x1B}, {0x22, 0x0F}}},
  // Variable rate: four quiet seconds, then noise that costs twenty times the
  // bits; the busiest segments run far above the average.
  {"vbr",
   "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
   "-t 8 -vf 'noise=alls=60:allf=t:enable=gte(t\\,4)' -c:v libx264 -preset veryfast -crf 22 "
   "-bf 2 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 64k",
   {"soun", "vide"}, {"v:0", "a:0"}, {{0x21, 0x1B}, {0x22, 0x0F}}},
};

class mod_quillon_hls_segment : public trov_test::module_suite_t<mod_quillon_hls_segment>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-hls-segment");
    std::string const dir = media_->path();
    std::string output;
    made_ = true;
    for(file_t const& file : files)
      if(!note_media(made_ && trov_test::run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y " +
                                                           std::string(file.ffmpeg) + " " + dir + "/" +
                                                           file.name + ".mp4",
                                                         output), output))
      return;
    std::string const manifest =
      "<smil><head/><body><switch>"
      "<video src=\"avc_aac.mp4\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></video>"
      "<audio src=\"avc_aac.mp4\"><param name=\"trackID\" value=\"2\" valuetype=\"data\"/></audio>"
      "</switch></body></smil>";
    media_->write_file("presentation.ism", manifest);
    if(!trov_test::httpd_available())
      return;

    httpd_ = new httpd_fixture_t;
    for(char const* folder : {"vod/", "strict/"})
    {
      for(file_t const& file : files)
      {
        std::string const name = std::string(file.name) + ".mp4";
        httpd_->write_document(folder + name, trov_test::read_text_file(dir + "/" + name));
      }
      httpd_->write_document(std::string(folder) + "presentation.ism", manifest);
    }
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    httpd_->add_config("<Location /strict>\n  KvxHandleIsm On\n"
                       "  TrovHlsFragmentNotFound 410\n"
                       "  TrovHlsFragmentNotAvailable 504\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffprobe -version", "no ffprobe")};
  }

  static std::string source(std::string const& name) { return media_->path() + "/" + name + ".mp4"; }

  // The track specs a playlist puts in the segment names of the file's
  // tracks.
  static std::string specs_of(file_t const& file)
  {
    return trov_test::track_specs(source(file.name), file.handlers);
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  // Every segment from 1 until the one past the end, which must answer 404
  // without a body.
  static std::vector<std::string> all_segments(std::string const& prefix, std::string const& extension)
  {
    std::vector<std::string> segments;
    for(int n = 1; n <= max_segments; ++n)
    {
      http_answer_t const answer = get(prefix + std::to_string(n) + extension);
      if(answer.status == 404)
        return segments;
      EXPECT_EQ(answer.status, 200) << prefix << n << extension << "\n" << answer.body;
      if(answer.status != 200)
        return segments;
      segments.push_back(answer.body);
    }
    ADD_FAILURE() << "no end after " << max_segments << " segments";
    return segments;
  }
};

std::vector<uint8_t> bytes_of(std::string const& text)
{
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The first PCR base of a transport stream, -1 without one.
int64_t first_pcr(std::string const& ts)
{
  for(auto const& packet : trov_test::packets_of(bytes_of(ts)))
  {
    int64_t const pcr = trov_test::pcr_base_of(packet);
    if(pcr >= 0)
      return pcr;
  }
  return -1;
}

TEST_F(mod_quillon_hls_segment, transport_stream_segments_read_in_ffprobe_and_decode_to_the_source)
{
  trov_test::temp_folder_t dir("quillon-hls-segments");
  for(file_t const& file : files)
  {
    std::string const prefix = "/vod/" + std::string(file.name) + ".mp4/" + file.name + "-" +
                               specs_of(file) + "-";
    std::vector<std::string> const segments = all_segments(prefix, ".ts");
    ASSERT_GE(segments.size(), 3u) << file.name;
    EXPECT_EQ(get(prefix + "1.ts").header("content-type"), "video/MP2T");

    std::string cat = "cat";
    for(std::size_t i = 0; i != segments.size(); ++i)
    {
      std::string const path = dir.write_file("seg" + std::to_string(i + 1) + ".ts", segments[i]);
      cat += " '" + path + "'";

      // One program with the file's streams at their PIDs.
      trov_test::ptree const probe =
        trov_test::probe(path, "-show_programs -show_entries stream=id,codec_type");
      ASSERT_EQ(probe.get_child("programs").size(), 1u) << file.name;
      std::map<int, int> types;
      for(auto const& t : trov_test::read_ts_program(bytes_of(segments[i])).stream_types)
        types[int(t.first)] = t.second;
      EXPECT_EQ(types, file.types) << file.name << " segment " << i + 1;

      // Presentation not before decoding, the clock reference not after the
      // first decode time, every frame presented from ten seconds on (less
      // the priming that an edit list would hide); reordered video decodes
      // a little earlier.
      trov_test::ptree const packets =
        trov_test::probe(path, "-show_entries packet=pts,dts,stream_index");
      int64_t first_dts = INT64_MAX;
      int64_t first_pts = INT64_MAX;
      for(auto const& packet : packets.get_child("packets"))
      {
        int64_t const pts = packet.second.get<int64_t>("pts");
        int64_t const dts = packet.second.get<int64_t>("dts");
        EXPECT_LE(dts, pts) << file.name;
        first_dts = std::min(first_dts, dts);
        first_pts = std::min(first_pts, pts);
      }
      EXPECT_GE(first_pts, 900000 - 4500) << file.name << " segment " << i + 1;
      int64_t const pcr = first_pcr(segments[i]);
      EXPECT_GE(pcr, 0) << file.name;
      EXPECT_LE(pcr, first_dts) << file.name << " segment " << i + 1;
    }

    // cat seg1.ts seg2.ts ... | ffmpeg: every stored frame of the source.
    for(std::string const& stream : file.streams)
    {
      std::string const joined = trov_test::run_command(
        cat + " | ffmpeg -nostdin -v error -xerror -f mpegts -i - -map 0:" + stream +
        " -f framemd5 - 2>/dev/null || true");
      std::vector<std::string> hashes;
      std::istringstream lines(joined);
      std::string line;
      while(std::getline(lines, line))
        if(!line.empty() && line[0] != '#')
          hashes.push_back(line.substr(line.rfind(',') + 1));
      std::vector<std::string> const want =
        trov_test::frame_md5s(source(file.name), stream, "-ignore_editlist 1");
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(hashes, want) << file.name << " " << stream;
    }

    // Out of order: the same bytes.
    for(int n : {3, 1, 2})
      EXPECT_TRUE(get(prefix + std::to_string(n) + ".ts").body == segments[n - 1])
        << file.name << " segment " << n;
  }
}

// The decimal value of `name` in an attribute list, -1 without it.
int64_t attribute(std::string const& line, std::string const& name)
{
  for(std::size_t at = line.find(name + "="); at != std::string::npos;
      at = line.find(name + "=", at + 1))
  {
    if(at == 0 || line[at - 1] == ':' || line[at - 1] == ',')
      return std::stoll(line.substr(at + name.size() + 1));
  }
  return -1;
}

// The presentation times of a stream kind ("v", "a") of a transport stream.
std::vector<int64_t> pts_of(std::string const& path, char const* kind)
{
  std::vector<int64_t> times;
  trov_test::ptree const packets =
    trov_test::probe(path, std::string("-select_streams ") + kind + " -show_entries packet=pts");
  for(auto const& packet : packets.get_child("packets"))
    times.push_back(packet.second.get<int64_t>("pts"));
  return times;
}

TEST_F(mod_quillon_hls_segment, fragmented_input_segments_join_and_keep_the_source_offset)
{
  file_t const& file = files[3];
  std::string const source_path = source(file.name);

  // The segment names carry the video's bit rate, measured from its samples
  // when no box states one.
  std::string const specs = specs_of(file);
  std::size_t const video_at = specs.find("video=");
  ASSERT_NE(video_at, std::string::npos) << specs;
  double const named = std::stod(specs.substr(video_at + 6));
  trov_test::ptree const streams =
    trov_test::probe(source_path, "-select_streams v -show_entries stream=bit_rate");
  double const probed = streams.get_child("streams").begin()->second.get<double>("bit_rate");
  EXPECT_NEAR(named, probed, probed * 0.05 + 1000) << specs;
  std::string const master = get("/vod/avc_aac_frag.mp4/avc_aac_frag.m3u8").body;
  EXPECT_NE(master.find(specs.substr(video_at)), std::string::npos) << master;

  // Muxed with the sound (which leads the cuts) and alone (cut at its own
  // fragments).
  trov_test::temp_folder_t dir("quillon-hls-frag");
  std::vector<std::vector<int64_t>> video;
  int64_t first_audio = -1;
  int64_t first_video = -1;
  for(std::string const& spec : {specs, specs.substr(video_at)})
  {
    SCOPED_TRACE(spec);
    std::string const prefix = "/vod/avc_aac_frag.mp4/avc_aac_frag-" + spec + "-";
    std::vector<std::string> const segments = all_segments(prefix, ".ts");
    ASSERT_EQ(segments.size(), 3u);
    video.clear();
    for(std::size_t i = 0; i != segments.size(); ++i)
    {
      std::string const path = dir.write_file("s" + std::to_string(i + 1) + ".ts", segments[i]);
      video.push_back(pts_of(path, "v"));
      ASSERT_FALSE(video.back().empty());
      if(spec == specs && i == 0)
      {
        first_video = *std::min_element(video.back().begin(), video.back().end());
        std::vector<int64_t> const audio = pts_of(path, "a");
        ASSERT_FALSE(audio.empty());
        first_audio = *std::min_element(audio.begin(), audio.end());
      }
      // 50 frames of the two-second group of pictures, no frame twice.
      EXPECT_EQ(video.back().size(), 50u) << "segment " << i + 1;
    }
    // Each segment's first picture follows the last one of the segment
    // before by one frame (3600 ticks at 25 fps): no gap, no overlap.
    for(std::size_t i = 1; i != video.size(); ++i)
      EXPECT_EQ(*std::min_element(video[i].begin(), video[i].end()),
                *std::max_element(video[i - 1].begin(), video[i - 1].end()) + 3600)
        << "segment " << i + 1;
  }

  // The picture starts as far after the sound as in the source.
  trov_test::ptree const starts =
    trov_test::probe(source_path, "-show_entries stream=codec_type,start_time");
  double video_start = 0;
  double audio_start = 0;
  for(auto const& stream : starts.get_child("streams"))
    (stream.second.get<std::string>("codec_type") == "video" ? video_start : audio_start) =
      stream.second.get<double>("start_time");
  ASSERT_GT(video_start, audio_start);
  EXPECT_NEAR(double(first_video - first_audio), (video_start - audio_start) * 90000, 2);
}

TEST_F(mod_quillon_hls_segment, bandwidth_covers_the_busiest_segment)
{
  for(char const* name : {"vbr", "avc_aac_frag", "avc_aac"})
  {
    SCOPED_TRACE(name);
    std::string const base = "/vod/" + std::string(name) + ".mp4/";
    std::vector<std::string> const master = lines_of(get(base + name + ".m3u8").body);
    int variants = 0;
    for(std::size_t l = 0; l + 1 < master.size(); ++l)
    {
      if(master[l].rfind("#EXT-X-STREAM-INF:", 0) != 0)
        continue;
      ++variants;
      int64_t const bandwidth = attribute(master[l], "BANDWIDTH");
      int64_t average = attribute(master[l], "AVERAGE-BANDWIDTH");
      if(average < 0)
        average = bandwidth;
      std::string const uri = master[l + 1];
      SCOPED_TRACE(uri);

      // Each served segment's bits over its EXTINF duration.
      double peak = 0;
      double bits = 0;
      double seconds = 0;
      double duration = 0;
      for(std::string const& line : lines_of(get(base + uri).body))
      {
        if(line.rfind("#EXTINF:", 0) == 0)
          duration = std::stod(line.substr(8));
        else if(!line.empty() && line[0] != '#')
        {
          http_answer_t const segment = get(base + line);
          ASSERT_EQ(segment.status, 200) << line;
          ASSERT_GT(duration, 0) << line;
          double const segment_bits = segment.body.size() * 8.0;
          peak = std::max(peak, segment_bits / duration);
          bits += segment_bits;
          seconds += duration;
        }
      }
      ASSERT_GT(seconds, 0);
      double const mean = bits / seconds;
      EXPECT_GE(double(bandwidth), peak);
      EXPECT_GE(double(average), mean);
      EXPECT_NEAR(double(average), mean, mean * 0.1);
      if(std::string(name) == "vbr" && uri.find("video=") != std::string::npos)
      {
        EXPECT_GT(peak, 1.5 * mean) << "the media are not variable enough to tell";
      }
    }
    EXPECT_GE(variants, 2);
  }
}

TEST_F(mod_quillon_hls_segment, a_server_manifest_serves_the_same_segments)
{
  file_t const& file = files.front();
  std::string const specs = specs_of(file);
  for(int n : {2, 1})
  {
    http_answer_t const stored =
      get("/vod/avc_aac.mp4/avc_aac-" + specs + "-" + std::to_string(n) + ".ts");
    http_answer_t const managed =
      get("/vod/presentation.ism/presentation-" + specs + "-" + std::to_string(n) + ".ts");
    ASSERT_EQ(managed.status, 200) << managed.body;
    EXPECT_TRUE(managed.body == stored.body) << "segment " << n;
  }
}

TEST_F(mod_quillon_hls_segment, packed_audio_segments_start_at_their_timestamps)
{
  struct row_t
  {
    file_t const& file;
    char const* extension;
    char const* content_type;
    char const* local_extension;
  };
  std::vector<row_t> const rows = {
    {files[0], ".aac", "audio/aac", ".aac"},
    {files[1], ".ac3", "audio/ac3", ".ac3"},
    {files[2], ".ec3", "audio/eac3", ".eac3"},
  };
  trov_test::temp_folder_t dir("quillon-hls-packed");
  for(row_t const& row : rows)
  {
    std::string const specs = trov_test::track_specs(source(row.file.name), {"soun"});
    std::string const prefix = "/vod/" + std::string(row.file.name) + ".mp4/" + row.file.name +
                               "-" + specs + "-";
    std::vector<std::string> const segments = all_segments(prefix, row.extension);
    ASSERT_GE(segments.size(), 2u) << row.file.name;
    EXPECT_EQ(get(prefix + "1" + row.extension).header("content-type"), row.content_type);

    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n";
    for(std::size_t i = 0; i != segments.size(); ++i)
    {
      std::string const& body = segments[i];
      ASSERT_GE(body.size(), 73u);
      EXPECT_EQ(body.substr(0, 6), std::string("ID3\x04\x00\x00", 6)) << row.file.name;
      EXPECT_EQ(body.substr(20, 44), "com.apple.streaming.transportStreamTimestamp");

      // The tag's time is that of the audio in the transport-stream
      // segment of the same number.
      int64_t timestamp = 0;
      for(int b = 0; b != 8; ++b)
        timestamp = timestamp << 8 | static_cast<unsigned char>(body[65 + b]);
      std::string const ts = dir.write_file(
        "same.ts", get(prefix + std::to_string(i + 1) + ".ts").body);
      trov_test::ptree const probe = trov_test::probe(
        ts, "-select_streams a -read_intervals %+#1 -show_entries packet=pts");
      EXPECT_EQ(timestamp, probe.get_child("packets").begin()->second.get<int64_t>("pts"))
        << row.file.name << " segment " << i + 1;

      std::string const name = "s" + std::to_string(i + 1) + row.local_extension;
      dir.write_file(name, body);
      playlist += "#EXTINF:2.0,\n" + name + "\n";
      if(i == 0)
      {
        std::string const index = dir.write_file("first.m3u8", playlist + "#EXT-X-ENDLIST\n");
        trov_test::ptree const start =
          trov_test::probe(index, "-allowed_extensions ALL -show_entries format=start_time");
        EXPECT_NEAR(start.get<double>("format.start_time"), double(timestamp) / 90000, 0.0001)
          << row.file.name;
      }
    }
    std::string const index = dir.write_file("all.m3u8", playlist + "#EXT-X-ENDLIST\n");
    EXPECT_EQ(trov_test::frame_md5s(index, "a:0", "-allowed_extensions ALL"),
              trov_test::frame_md5s(source(row.file.name), "a:0", "-ignore_editlist 1"))
      << row.file.name;
  }
}

// A packed-audio name carries its codec: the playlists name an AAC track's
// segments .aac, an AC-3 track's .ac3 and an E-AC-3 track's .ec3, and a
// name with another codec's extension points at no segment.
TEST_F(mod_quillon_hls_segment, packed_audio_names_of_another_codec_are_404)
{
  struct row_t
  {
    file_t const& file;
    char const* own;
  };
  std::vector<row_t> const rows = {{files[0], ".aac"}, {files[1], ".ac3"}, {files[2], ".ec3"}};
  for(row_t const& row : rows)
  {
    std::string const specs = trov_test::track_specs(source(row.file.name), {"soun"});
    std::string const prefix = "/vod/" + std::string(row.file.name) + ".mp4/" + row.file.name +
                               "-" + specs + "-1";
    EXPECT_EQ(get(prefix + row.own).status, 200) << prefix << row.own;
    for(char const* other : {".aac", ".ac3", ".ec3"})
    {
      if(std::string(other) == row.own)
        continue;
      http_answer_t const answer = get(prefix + other);
      EXPECT_EQ(answer.status, 404) << prefix << other << ": " << answer.body.substr(0, 200);
      EXPECT_NE(answer.body.find(std::string("No ") + other + " segment"), std::string::npos)
        << answer.body.substr(0, 200);
    }
  }
}

TEST_F(mod_quillon_hls_segment, names_that_name_no_segment_answer_their_status)
{
  file_t const& file = files.front();
  std::string const specs = specs_of(file);
  std::string const audio = trov_test::track_specs(source(file.name), {"soun"});
  struct row_t
  {
    std::string path;
    int status;
  };
  std::vector<row_t> const rows = {
    {"/vod/avc_aac.mp4/avc_aac-" + specs + "-20.ts", 404},
    {"/strict/avc_aac.mp4/avc_aac-" + specs + "-20.ts", 410},
    {"/vod/avc_aac.mp4/avc_aac-" + audio + "-20.aac", 404},
    {"/strict/avc_aac.mp4/avc_aac-" + audio + "-20.aac", 410},
    {"/strict/presentation.ism/presentation-" + specs + "-20.ts", 410},
    // Sequence number 0 is not a segment of any playlist.
    {"/vod/avc_aac.mp4/avc_aac-" + specs + "-0.ts", 400},
    {"/strict/avc_aac.mp4/avc_aac-" + specs + "-0.ts", 400},
    // A name that does not read is the client's mistake.
    {"/vod/avc_aac.mp4/avc_aac-" + specs + "-x.ts", 400},
    {"/vod/avc_aac.mp4/avc_aac-" + specs + ".ts", 400},
    {"/vod/avc_aac.mp4/avc_aac-" + audio + ".aac", 400},
    {"/vod/avc_aac.mp4/avc_aac-nosuchtrack=1-1.ts", 400},
  };
  for(row_t const& row : rows)
    EXPECT_EQ(get(row.path).status, row.status) << row.path;
}

} // namespace
