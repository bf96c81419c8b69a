// Progressive answers of the module over the real core, asked by real
// clients: a stored MP4 made by ffmpeg (H.264 with B-frames and AAC) sent
// as a whole progressive MP4, with and without a track filter, both for the
// file itself (a location whose handler is the module's) and through a
// server manifest that allows progressive playout; a stored FLV from a byte
// offset. ffmpeg and ffprobe read the answers over HTTP; curl asks for
// ranges, HEAD and conditional answers. Every error log is scanned for
// crashes and for the credentials the configuration and the clients carry.

#include "module_suite.h"
#include "module_test_util.h"
#include "mp4/mp4_test_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::run_capturing;

// Credentials that must never reach the error log, even at trace level.
char const s3_secret[] = "s3secretVALUE0123456789";
char const s3_access[] = "s3accessVALUE9876543210";
char const client_token[] = "bearerTOKENabcdef";
char const client_cookie[] = "sessionCOOKIE424242";

// What ffmpeg's framemd5 says of one stream: one line per decoded frame
// (stream, dts, pts, duration, size, hash), the header lines left out.
std::vector<std::string> frame_hashes(std::string const& input,
                                      std::string const& stream,
                                      std::string& errors)
{
  // Anything ffmpeg says at warning level while decoding.
  run_capturing("ffmpeg -nostdin -v warning -xerror -i '" + input + "' -map 0:" +
                  stream + " -f null -",
                errors);
  return trov_test::frame_hashes(input, stream);
}

// The codec types of the streams ffprobe finds, in stream order.
std::vector<std::string> stream_types(std::string const& input)
{
  std::string output;
  run_capturing("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" +
                  input + "' 2>/dev/null",
                output);
  std::vector<std::string> types;
  std::istringstream in(output);
  std::string line;
  while(std::getline(in, line))
    if(!line.empty())
      types.push_back(line);
  return types;
}

struct packet_t
{
  int stream = 0;
  int64_t dts = 0;
  int64_t size = 0;
  int64_t pos = 0;
};

std::vector<packet_t> packets_of(std::string const& input)
{
  std::string output;
  run_capturing("ffprobe -v error -show_entries packet=stream_index,dts,size,pos"
                " -of compact=p=0 '" + input + "' 2>/dev/null",
                output);
  std::vector<packet_t> packets;
  std::istringstream in(output);
  std::string line;
  while(std::getline(in, line))
  {
    // stream_index=0|dts=-1024|size=6|pos=6149
    std::map<std::string, int64_t> values;
    std::istringstream fields(line);
    std::string field;
    while(std::getline(fields, field, '|'))
    {
      std::size_t const equals = field.find('=');
      if(equals != std::string::npos && equals + 1 < field.size())
        values[field.substr(0, equals)] = std::atoll(field.c_str() + equals + 1);
    }
    if(values.size() != 4)
      continue;
    packet_t p;
    p.stream = static_cast<int>(values["stream_index"]);
    p.dts = values["dts"];
    p.size = values["size"];
    p.pos = values["pos"];
    packets.push_back(p);
  }
  return packets;
}

// The packets of `input` by stream type, video (0) before audio (1): an
// answer may number its tracks otherwise; then in decode order.
std::vector<packet_t> packets_in_stream_order(std::string const& input)
{
  std::vector<std::string> const types = stream_types(input);
  std::vector<packet_t> packets = packets_of(input);
  for(packet_t& p : packets)
    p.stream = types.at(static_cast<std::size_t>(p.stream)) == "video" ? 0 : 1;
  std::stable_sort(packets.begin(), packets.end(), [](packet_t const& a, packet_t const& b) {
    return std::tie(a.stream, a.dts) < std::tie(b.stream, b.dts);
  });
  return packets;
}

// The types of the top-level boxes of an MP4 file, in order.
std::vector<std::string> top_level_boxes(std::string const& file)
{
  std::vector<std::string> types;
  std::size_t at = 0;
  while(at + 8 <= file.size())
  {
    uint64_t size = 0;
    for(std::size_t i = 0; i != 4; ++i)
      size = size << 8 | static_cast<unsigned char>(file[at + i]);
    std::size_t header = 8;
    if(size == 1 && at + 16 <= file.size())
    {
      size = 0;
      for(std::size_t i = 8; i != 16; ++i)
        size = size << 8 | static_cast<unsigned char>(file[at + i]);
      header = 16;
    }
    types.push_back(file.substr(at + 4, 4));
    if(size < header || size > file.size() - at)
    {
      types.push_back("(bad size)");
      break;
    }
    at += size;
  }
  return types;
}

// Timescale of each stream (the denominator of its time base 1/N).
std::vector<int64_t> timescales_of(std::string const& input)
{
  std::string output;
  run_capturing("ffprobe -v error -show_entries stream=time_base -of csv=p=0 '" +
                  input + "' 2>/dev/null",
                output);
  std::vector<int64_t> scales;
  std::istringstream in(output);
  std::string line;
  while(std::getline(in, line))
    if(line.rfind("1/", 0) == 0)
      scales.push_back(std::atoll(line.c_str() + 2));
  return scales;
}

// The parts of a multipart/byteranges body: Content-Range text -> bytes.
std::map<std::string, std::string> byterange_parts(http_answer_t const& answer)
{
  std::map<std::string, std::string> parts;
  std::string const type = answer.header("content-type");
  std::size_t const b = type.find("boundary=");
  if(b == std::string::npos)
    return parts;
  std::string const delimiter = "--" + type.substr(b + 9);
  std::string const& body = answer.body;
  std::size_t at = body.find(delimiter);
  while(at != std::string::npos)
  {
    std::size_t const head_start = at + delimiter.size();
    if(body.compare(head_start, 2, "--") == 0)
      break;
    std::size_t const head_end = body.find("\r\n\r\n", head_start);
    if(head_end == std::string::npos)
      break;
    std::string const head = body.substr(head_start, head_end - head_start);
    std::size_t const data_start = head_end + 4;
    std::size_t const next = body.find("\r\n" + delimiter, data_start);
    if(next == std::string::npos)
      break;
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t const range = lower.find("content-range: ");
    std::string range_text;
    if(range != std::string::npos)
      range_text = head.substr(range + 15, head.find("\r\n", range) - range - 15);
    parts[range_text] = body.substr(data_start, next - data_start);
    at = next + 2;
  }
  return parts;
}

class mod_quillon_progressive : public trov_test::module_suite_t<mod_quillon_progressive>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-progressive");
    std::string const dir = media_->path();
    std::string output;
    // B-frames (composition offsets and an edit list) and AAC priming.
    bool const made =
      run_capturing(
        "ffmpeg -nostdin -hide_banner -loglevel error -y"
        " -f lavfi -i testsrc2=size=320x180:rate=25"
        " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10"
        " -c:v libx264 -preset veryfast -bf 2 -g 50 -pix_fmt yuv420p"
        " -c:a aac -b:a 64k " + dir + "/demo.mp4", output) &&
      // Sorenson video and MP3 need no decoder set-up from the first tags,
      // so an answer that starts at a later keyframe decodes on its own.
      run_capturing(
        "ffmpeg -nostdin -hide_banner -loglevel error -y"
        " -f lavfi -i testsrc2=size=320x180:rate=25"
        " -f lavfi -i sine=frequency=440:sample_rate=44100 -t 4"
        " -c:v flv1 -g 25 -c:a libmp3lame -b:a 64k " + dir + "/demo.flv", output) &&
      // The same tracks stored apart: an answer of both must interleave
      // them itself.
      run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + dir +
                      "/demo.mp4 -map 0:v -c copy " + dir + "/video.mp4",
                    output) &&
      run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + dir +
                      "/demo.mp4 -map 0:a -c copy " + dir + "/audio.mp4",
                    output);
    if(!note_media(made, output))
      return;
    mp4_ = trov_test::read_text_file(dir + "/demo.mp4");
    flv_ = trov_test::read_text_file(dir + "/demo.flv");
    std::string const video = trov_test::read_text_file(dir + "/video.mp4");
    std::string const audio = trov_test::read_text_file(dir + "/audio.mp4");
    if(!trov_test::httpd_available())
      return;

    httpd_ = new httpd_fixture_t;
    std::string const track_params =
      "<video src=\"demo.mp4\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></video>"
      "<audio src=\"demo.mp4\"><param name=\"trackID\" value=\"2\" valuetype=\"data\"/></audio>";
    for(char const* folder : { "vod/", "progressive/" })
    {
      httpd_->write_document(std::string(folder) + "demo.mp4", mp4_);
      httpd_->write_document(std::string(folder) + "demo.flv", flv_);
      httpd_->write_document(std::string(folder) + "demo.m4a", mp4_);
      httpd_->write_document(
        std::string(folder) + "open.ism",
        "<smil><head><meta name=\"progressive_playout\" content=\"true\"/></head>"
        "<body><switch>" + track_params + "</switch></body></smil>");
      httpd_->write_document(std::string(folder) + "closed.ism",
                             "<smil><head/><body><switch>" + track_params +
                               "</switch></body></smil>");
    }
    httpd_->write_document("vod/video.mp4", video);
    httpd_->write_document("vod/audio.mp4", audio);
    httpd_->write_document(
      "vod/split.ism",
      "<smil><head><meta name=\"progressive_playout\" content=\"true\"/></head>"
      "<body><switch>"
      "<video src=\"video.mp4\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></video>"
      "<audio src=\"audio.mp4\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></audio>"
      "</switch></body></smil>");
    // Manifests whose source leaves their folder, or passes a link.
    auto const open_manifest = [](std::string const& src) {
      return "<smil><head><meta name=\"progressive_playout\" content=\"true\"/></head>"
             "<body><switch><video src=\"" + src + "\"><param name=\"trackID\" value=\"1\""
             " valuetype=\"data\"/></video></switch></body></smil>";
    };
    // /vod and three folders like it: one where more roots are allowed,
    // one where links are not followed, one where only those of the
    // target's owner are.
    httpd_->write_document("secret/demo.mp4", mp4_);
    for(char const* folder : { "vod", "rooted", "nolinks", "ownerlinks" })
    {
      std::string const dir = std::string(folder) + "/";
      httpd_->write_document(dir + "demo.mp4", mp4_);
      httpd_->write_document(dir + "plain.ism", open_manifest("demo.mp4"));
      httpd_->write_document(dir + "escape.ism", open_manifest("../secret/demo.mp4"));
      httpd_->write_document(dir + "linked.ism", open_manifest("link.mp4"));
      std::string const link = httpd_->document_root() + "/" + dir + "link.mp4";
      if(::symlink("demo.mp4", link.c_str()) != 0)
      {
        error_ = "could not make " + link;
        return;
      }
    }
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    // The module's own trace lines run too: the secrets must stay out of
    // them.
    httpd_->set_log_level("warn quillon:trace1");
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n  KvxHandleF4f On\n</Location>");
    // Sent with sendfile where the stored bytes allow it, as httpd sends
    // static files where this is on; /vod reads them.
    httpd_->add_config(
      "<Location /progressive>\n  SetHandler quillon.extensions\n  EnableSendfile On\n</Location>");
    httpd_->add_config("Alias /keyed \"" + httpd_->document_root() + "/progressive\"");
    httpd_->add_config(std::string("<Location /keyed>\n  SetHandler quillon.extensions\n") +
                       "  S3SecretKey " + s3_secret + "\n  S3AccessKey " + s3_access +
                       "\n  S3Region eu-west-1\n</Location>");
    // A site's player pages elsewhere: the packaged CORS lines, enabled in
    // a location that reaches the media through an Alias.
    httpd_->add_config("Alias /shared \"" + httpd_->document_root() + "/vod\"");
    httpd_->add_config("<Location /shared>\n  KvxHandleIsm On\n" +
                       trov_test::packaged_cors_lines() + "</Location>");
    struct
    {
      char const* path;
      std::string rules;
    } const views[] = {
      { "/rooted", "KvxAllowedRoot /nonexistent \"" + httpd_->document_root() + "/secret\"" },
      { "/nolinks", "Options -FollowSymLinks" },
      { "/ownerlinks", "Options -FollowSymLinks +SymLinksIfOwnerMatch" },
    };
    for(auto const& view : views)
      httpd_->add_config(std::string("<Location ") + view.path + ">\n  KvxHandleIsm On\n  " +
                         view.rules + "\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffprobe -version", "no ffprobe")};
  }

  std::vector<std::string> secrets() const override
  {
    return { s3_secret, s3_access, client_token, client_cookie };
  }

  static std::string url(std::string const& path) { return httpd_->url(path); }

  static http_answer_t get(std::string const& path, std::string const& options = "")
  {
    return http_request(url(path), options);
  }

  std::string source_mp4() const { return media_->path() + "/demo.mp4"; }

  // How many times the error log says `text` (the module's debug lines).
  static std::size_t log_count(std::string const& text)
  {
    std::string const log = httpd_->error_log();
    std::size_t count = 0;
    for(std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++count;
    return count;
  }

  // A file changed within the last second answers under a weak tag and is
  // not kept (a rewrite in the same second could keep its identity): waits
  // that second out.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

  // Stores the movie at `stored` again otherwise (its tracks in the other
  // order, the movie box first) by a new file renamed over it.
  void store_again_reordered(std::string const& stored) const
  {
    std::string output;
    ASSERT_TRUE(run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                                source_mp4() + " -map 0:a -map 0:v -c copy -movflags faststart " +
                                stored + ".new.mp4",
                              output))
      << output;
    ASSERT_EQ(::rename((stored + ".new.mp4").c_str(), stored.c_str()), 0);
    settle();
  }

  static std::string mp4_;
  static std::string flv_;
};

std::string mod_quillon_progressive::mp4_;
std::string mod_quillon_progressive::flv_;

// type=="audio" and friends, escaped for a query.
std::string const audio_only = "filter=type%3D%3D%22audio%22";
std::string const not_audio = "filter=type!%3D%22audio%22";
std::string const video_only = "filter=type%3D%3D%22video%22";

TEST_F(mod_quillon_progressive, answers_decode_to_the_frames_of_the_source)
{
  struct row_t
  {
    std::string path;
    std::set<std::string> types;
  };
  std::vector<row_t> const rows = {
    { "/progressive/demo.mp4", { "video", "audio" } },
    { "/progressive/demo.mp4?" + audio_only, { "audio" } },
    { "/progressive/demo.mp4?" + not_audio, { "video" } },
    { "/vod/open.ism/open.mp4", { "video", "audio" } },
    { "/vod/open.ism/open.mp4?" + video_only, { "video" } },
    { "/vod/split.ism/split.mp4", { "video", "audio" } },
    { "/vod/open.ism/open.m4a?" + audio_only, { "audio" } },
    { "/progressive/demo.m4a?" + audio_only, { "audio" } },
  };
  std::string ignored;
  std::vector<std::string> const source_video = frame_hashes(source_mp4(), "v:0", ignored);
  std::vector<std::string> const source_audio = frame_hashes(source_mp4(), "a:0", ignored);
  ASSERT_EQ(source_video.size(), 250u);
  ASSERT_GT(source_audio.size(), 400u);

  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path);
    http_answer_t const answer = get(row.path);
    ASSERT_EQ(answer.status, 200);
    // RFC 4337: audio/mp4 where the answer holds sound and nothing visual.
    bool const audio_only = row.types == std::set<std::string>{ "audio" };
    EXPECT_EQ(answer.header("content-type"), audio_only ? "audio/mp4" : "video/mp4");
    EXPECT_EQ(answer.header("content-length"), std::to_string(answer.body.size()));
    EXPECT_EQ(answer.header("accept-ranges"), "bytes");
    // The movie before the media data: a player can start at once.
    EXPECT_EQ(top_level_boxes(answer.body),
              (std::vector<std::string>{ "ftyp", "moov", "mdat" }));

    std::string const location = url(row.path);
    std::string said;
    run_capturing("ffprobe -v warning '" + location + "'", said);
    EXPECT_EQ(said, "") << "ffprobe";

    std::vector<std::string> const types = stream_types(location);
    EXPECT_EQ(std::set<std::string>(types.begin(), types.end()), row.types);
    EXPECT_EQ(types.size(), row.types.size());

    // Frames, times and durations as ffmpeg reads them from the source:
    // composition offsets and edit lists come through.
    if(row.types.count("video"))
    {
      EXPECT_EQ(frame_hashes(location, "v:0", said), source_video);
      EXPECT_EQ(said, "") << "video decode";
    }
    if(row.types.count("audio"))
    {
      EXPECT_EQ(frame_hashes(location, "a:0", said), source_audio);
      EXPECT_EQ(said, "") << "audio decode";
    }
  }
}

// Tracks stored apart are laid out in half-second steps: in file order
// every sample belongs to the same or a later step than the one before it,
// and within a step the tracks follow each other in track order.
TEST_F(mod_quillon_progressive, samples_interleave_in_half_second_steps)
{
  for(std::string const path : { "/vod/split.ism/split.mp4" })
  {
    SCOPED_TRACE(path);
    std::string const location = url(path);
    std::vector<int64_t> const scales = timescales_of(location);
    ASSERT_EQ(scales.size(), 2u);
    std::vector<packet_t> packets = packets_of(location);
    ASSERT_GT(packets.size(), 700u);

    // Decode times from the start of each track's sample table (ffmpeg
    // shifts them by the edit list).
    std::map<int, int64_t> first_dts;
    for(packet_t const& p : packets)
      if(!first_dts.count(p.stream) || p.dts < first_dts[p.stream])
        first_dts[p.stream] = p.dts;
    std::sort(packets.begin(), packets.end(),
              [](packet_t const& a, packet_t const& b) { return a.pos < b.pos; });

    std::pair<int64_t, int> previous{ 0, 0 };
    std::map<int, std::set<int64_t>> steps_of_track;
    int64_t last_step = 0;
    for(packet_t const& p : packets)
    {
      int64_t const scale = scales.at(static_cast<std::size_t>(p.stream));
      int64_t const t = p.dts - first_dts[p.stream];
      // The step whose end (500 ms later than the one before) is the
      // first at or after the sample's decode time.
      int64_t step = (t * 1000 + 500 * scale - 1) / (500 * scale) - 1;
      step = std::max<int64_t>(step, 0);
      std::pair<int64_t, int> const key{ step, p.stream };
      ASSERT_LE(previous, key) << "sample at byte " << p.pos << " of track "
                               << p.stream << " (decode time " << t << "/" << scale
                               << ") after a sample of step " << previous.first;
      previous = key;
      steps_of_track[p.stream].insert(step);
      last_step = std::max(last_step, step);
    }
    // Ten seconds: twenty steps (the audio's last frame reaches into a
    // twenty-first), each carrying samples of both tracks.
    EXPECT_GE(last_step, 19);
    EXPECT_LE(last_step, 20);
    for(auto const& track : steps_of_track)
      for(int64_t step = 0; step != 20; ++step)
        EXPECT_TRUE(track.second.count(step)) << "track " << track.first << " step " << step;
  }
}

// A whole stored file that is interleaved already keeps its layout: the
// answer is its own movie box and then the file's media data as stored,
// byte for byte, every sample where the source has it but for one shift.
TEST_F(mod_quillon_progressive, an_interleaved_file_keeps_its_stored_layout)
{
  std::vector<packet_t> const source = packets_in_stream_order(source_mp4());
  ASSERT_GT(source.size(), 700u);
  auto const first = std::min_element(source.begin(), source.end(),
                                      [](packet_t const& a, packet_t const& b) { return a.pos < b.pos; });
  auto const last = std::max_element(source.begin(), source.end(),
                                     [](packet_t const& a, packet_t const& b) {
                                       return a.pos + a.size < b.pos + b.size;
                                     });
  std::size_t const start = static_cast<std::size_t>(first->pos);
  std::size_t const end = static_cast<std::size_t>(last->pos + last->size);
  for(std::string const path : { "/progressive/demo.mp4", "/vod/open.ism/open.mp4" })
  {
    SCOPED_TRACE(path);
    http_answer_t const answer = get(path);
    ASSERT_EQ(answer.status, 200);
    std::vector<packet_t> const packets = packets_in_stream_order(url(path));
    ASSERT_EQ(packets.size(), source.size());
    int64_t const shift = packets.front().pos - source.front().pos;
    for(std::size_t i = 0; i != packets.size(); ++i)
      ASSERT_EQ(packets[i].pos - source[i].pos, shift) << "packet " << i;
    // Nothing but the stored media data follows the movie box.
    ASSERT_GE(answer.body.size(), end - start);
    std::size_t const head = answer.body.size() - (end - start);
    EXPECT_EQ(static_cast<int64_t>(head) - static_cast<int64_t>(start), shift);
    EXPECT_TRUE(answer.body.compare(head, end - start, mp4_, start, end - start) == 0);
  }
}

// The movie box of an answer that keeps the stored layout is made once per
// version of the file: asking again sends the kept one (the same bytes),
// and a rewritten file gets a new one.
TEST_F(mod_quillon_progressive, a_kept_layout_is_made_once_per_version)
{
  auto const made = [] { return log_count("stored layout is kept"); };
  std::string const stored = httpd_->write_document("progressive/once.mp4", mp4_);
  std::string const path = "/progressive/once.mp4";
  settle();
  std::size_t const before = made();
  http_answer_t const first = get(path);
  ASSERT_EQ(first.status, 200);
  for(int i = 0; i != 3; ++i)
  {
    http_answer_t const again = get(path);
    ASSERT_EQ(again.status, 200);
    EXPECT_TRUE(again.body == first.body) << "answer " << i;
  }
  http_answer_t const part = get(path, "-H 'Range: bytes=100-199'");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, first.body.substr(100, 100));
  EXPECT_EQ(made(), before + 1);

  // The same movie stored again otherwise (its tracks in the other order,
  // the movie box first): another movie box.
  store_again_reordered(stored);
  if(HasFatalFailure())
    return;
  http_answer_t const rewritten = get(path);
  ASSERT_EQ(rewritten.status, 200);
  EXPECT_FALSE(rewritten.body == first.body);
  EXPECT_EQ(made(), before + 2);
  std::string said;
  EXPECT_EQ(frame_hashes(url(path), "v:0", said), frame_hashes(source_mp4(), "v:0", said));
  EXPECT_EQ(said, "");
}

// An answer laid out afresh (a track taken alone from an interleaved file)
// is kept as its head and where its samples lie: asking again sends the same
// bytes without laying them out again, and a rewritten file is laid out anew.
TEST_F(mod_quillon_progressive, a_track_taken_alone_is_laid_out_once_per_version)
{
  auto const made = [] { return log_count("laid out afresh"); };
  std::string const stored = httpd_->write_document("progressive/alone.mp4", mp4_);
  std::string const path = "/progressive/alone.mp4?" + video_only;
  settle();
  std::size_t const before = made();
  http_answer_t const first = get(path);
  ASSERT_EQ(first.status, 200);
  std::string const etag = first.header("etag");
  ASSERT_FALSE(etag.empty());
  EXPECT_NE(etag.rfind("W/", 0), 0u) << etag;
  for(int i = 0; i != 3; ++i)
  {
    http_answer_t const again = get(path);
    ASSERT_EQ(again.status, 200);
    EXPECT_TRUE(again.body == first.body) << "answer " << i;
    EXPECT_EQ(again.header("etag"), etag);
    EXPECT_EQ(again.header("content-type"), "video/mp4");
  }
  // Ranges of the kept answer: across the movie box and the media data, and
  // from the middle of the media data.
  std::size_t const mdat = first.body.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  for(auto const& range : std::vector<std::pair<std::size_t, std::size_t>>{
        { mdat - 100, mdat + 5000 }, { first.body.size() / 2, first.body.size() / 2 + 99999 } })
  {
    std::string const text = std::to_string(range.first) + "-" + std::to_string(range.second);
    http_answer_t const part = get(path, "-H 'Range: bytes=" + text + "'");
    EXPECT_EQ(part.status, 206) << text;
    EXPECT_TRUE(part.body == first.body.substr(range.first, range.second - range.first + 1))
      << text;
  }
  EXPECT_EQ(made(), before + 1);
  std::string said;
  EXPECT_EQ(frame_hashes(url(path), "v:0", said), frame_hashes(source_mp4(), "v:0", said));
  EXPECT_EQ(said, "");
  EXPECT_EQ(made(), before + 1);

  // The movie stored again otherwise (the movie box first, the tracks in the
  // other order): the samples lie elsewhere, and the answer is the same
  // bytes found there, not what now lies where they were.
  store_again_reordered(stored);
  if(HasFatalFailure())
    return;
  http_answer_t const rewritten = get(path);
  ASSERT_EQ(rewritten.status, 200);
  EXPECT_TRUE(rewritten.body == first.body);
  EXPECT_NE(rewritten.header("etag"), etag);
  EXPECT_EQ(made(), before + 2);
  EXPECT_TRUE(get(path).body == rewritten.body);
  EXPECT_EQ(made(), before + 2);
  EXPECT_EQ(frame_hashes(url(path), "v:0", said), frame_hashes(source_mp4(), "v:0", said));
  EXPECT_EQ(said, "");

  // Written over in place (the same file, its first layout again): laid out
  // anew from what it holds now.
  httpd_->write_document("progressive/alone.mp4", mp4_);
  settle();
  http_answer_t const overwritten = get(path);
  ASSERT_EQ(overwritten.status, 200);
  EXPECT_TRUE(overwritten.body == first.body);
  EXPECT_EQ(made(), before + 3);
}

// How long each track's real edit (the one with a media time) presents,
// in seconds, by handler type, as mp4box.js reads the file's boxes.
std::map<std::string, double> real_edit_seconds(std::string const& file)
{
  trov_test::ptree const tree = trov_test::mp4box_tree(file);
  std::vector<trov_test::ptree const*> movie_headers;
  trov_test::find_nodes(tree.get_child("boxes"), "mvhd", movie_headers);
  if(movie_headers.size() != 1)
    return {};
  double const timescale = movie_headers.front()->get<double>("fields.timescale");
  std::vector<trov_test::ptree const*> traks;
  trov_test::find_nodes(tree.get_child("boxes"), "trak", traks);
  std::map<std::string, double> seconds;
  for(trov_test::ptree const* trak : traks)
  {
    std::vector<trov_test::ptree const*> handlers;
    std::vector<trov_test::ptree const*> lists;
    trov_test::find_nodes(trak->get_child("children"), "hdlr", handlers);
    trov_test::find_nodes(trak->get_child("children"), "elst", lists);
    if(handlers.size() != 1 || lists.size() != 1)
      continue;
    for(auto const& entry : lists.front()->get_child("fields.entries"))
      if(entry.second.get<int64_t>("media_time") != -1)
        seconds[handlers.front()->get<std::string>("fields.handler")] =
          entry.second.get<double>("segment_duration") / timescale;
  }
  return seconds;
}

// The edit that skips the AAC encoder delay presents only the sound after
// it: as long as the source's edit, not the delay longer.
TEST_F(mod_quillon_progressive, edits_last_as_long_as_the_source_presents)
{
  std::map<std::string, double> const source = real_edit_seconds(source_mp4());
  ASSERT_EQ(source.size(), 2u);
  EXPECT_NEAR(source.at("soun"), 10.0, 0.001);
  for(std::string const& path : { std::string("/progressive/demo.mp4"),
                                 std::string("/vod/open.ism/open.mp4"),
                                 "/progressive/demo.mp4?" + audio_only })
  {
    SCOPED_TRACE(path);
    http_answer_t const answer = get(path);
    ASSERT_EQ(answer.status, 200);
    std::map<std::string, double> const ours =
      real_edit_seconds(media_->write_file("edits.mp4", answer.body));
    ASSERT_FALSE(ours.empty());
    for(auto const& track : ours)
    {
      SCOPED_TRACE(track.first);
      ASSERT_TRUE(source.count(track.first));
      // One tick of the coarser movie timescale.
      EXPECT_NEAR(track.second, source.at(track.first), 0.001);
    }
  }
}

// One track needs no interleaving: its samples follow each other in one
// run of bytes.
TEST_F(mod_quillon_progressive, a_single_track_is_one_run_of_samples)
{
  std::vector<packet_t> packets = packets_of(url("/progressive/demo.mp4?" + audio_only));
  ASSERT_GT(packets.size(), 400u);
  std::sort(packets.begin(), packets.end(),
            [](packet_t const& a, packet_t const& b) { return a.pos < b.pos; });
  for(std::size_t i = 1; i != packets.size(); ++i)
    ASSERT_EQ(packets[i].pos, packets[i - 1].pos + packets[i - 1].size) << "sample " << i;
}

TEST_F(mod_quillon_progressive, ranges_head_and_conditional_requests)
{
  for(std::string const& path : { "/progressive/demo.mp4?" + not_audio,
                                 std::string("/vod/open.ism/open.mp4"),
                                 std::string("/progressive/demo.mp4"),
                                 std::string("/vod/split.ism/split.mp4") })
  {
    SCOPED_TRACE(path);
    http_answer_t const full = get(path);
    ASSERT_EQ(full.status, 200);
    std::string const& body = full.body;
    ASSERT_GT(body.size(), 200000u);
    std::string const etag = full.header("etag");
    ASSERT_FALSE(etag.empty());
    std::string const size = std::to_string(body.size());

    // HEAD: the same headers, no body.
    http_answer_t const head = get(path, "-I");
    EXPECT_EQ(head.status, 200);
    for(char const* name : { "content-length", "content-type", "etag",
                             "accept-ranges", "last-modified", "x-kvx" })
      EXPECT_EQ(head.header(name), full.header(name)) << name;
    EXPECT_EQ(head.body, head.raw_headers); // curl -I writes only the headers

    // One range, ranges across the movie box and the media data, in the
    // middle and at the end.
    std::size_t const mdat = body.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    ASSERT_GT(mdat, 100u);
    for(auto const& range : std::vector<std::pair<std::size_t, std::size_t>>{
          { 0, 99 }, { 1000, 150999 }, { mdat - 100, mdat + 99 },
          { body.size() / 2, body.size() / 2 + 65535 }, { body.size() - 10, body.size() - 1 } })
    {
      std::string const text =
        std::to_string(range.first) + "-" + std::to_string(range.second);
      http_answer_t const part = get(path, "-H 'Range: bytes=" + text + "'");
      EXPECT_EQ(part.status, 206) << text;
      EXPECT_EQ(part.header("content-range"), "bytes " + text + "/" + size);
      EXPECT_TRUE(part.body == body.substr(range.first, range.second - range.first + 1))
        << text;
    }

    // Several ranges: multipart/byteranges, each part its bytes.
    http_answer_t const multi = get(path, "-H 'Range: bytes=0-99,200000-200099,-50'");
    EXPECT_EQ(multi.status, 206);
    EXPECT_EQ(multi.header("content-type").rfind("multipart/byteranges; boundary=", 0), 0u)
      << multi.header("content-type");
    std::map<std::string, std::string> const parts = byterange_parts(multi);
    std::size_t const tail = body.size() - 50;
    std::map<std::string, std::string> const expected = {
      { "bytes 0-99/" + size, body.substr(0, 100) },
      { "bytes 200000-200099/" + size, body.substr(200000, 100) },
      { "bytes " + std::to_string(tail) + "-" + std::to_string(body.size() - 1) + "/" + size,
        body.substr(tail) },
    };
    EXPECT_TRUE(parts == expected) << parts.size() << " parts";

    // A range past the end.
    EXPECT_EQ(get(path, "-H 'Range: bytes=" + size + "-'").status, 416);

    // Conditional requests.
    http_answer_t const unchanged = get(path, "-H 'If-None-Match: " + etag + "'");
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_TRUE(unchanged.body.empty());
    EXPECT_EQ(get(path, "-H 'If-None-Match: \"other\"'").status, 200);
    http_answer_t const same = get(path, "-H 'If-Range: " + etag + "' -H 'Range: bytes=10-19'");
    EXPECT_EQ(same.status, 206);
    EXPECT_EQ(same.body, body.substr(10, 10));
    http_answer_t const stale = get(path, "-H 'If-Range: \"other\"' -H 'Range: bytes=10-19'");
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body.size(), body.size());

    std::string const modified = full.header("last-modified");
    if(!modified.empty())
    {
      EXPECT_EQ(get(path, "-H 'If-Modified-Since: " + modified + "'").status, 304);
      EXPECT_EQ(get(path, "-H 'If-Modified-Since: Thu, 01 Jan 2015 00:00:00 GMT'").status, 200);
    }
    else
    {
      // No date for the answer: it is never taken as unchanged since one.
      EXPECT_EQ(get(path, "-H 'If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT'").status, 200);
    }

    // The length is known, so an HTTP/1.0 client gets the whole answer.
    http_answer_t const old = get(path, "--http1.0");
    EXPECT_EQ(old.status, 200);
    EXPECT_EQ(old.header("content-length"), size);
    EXPECT_TRUE(old.body == body);
  }
}

// The media data of an answer are the stored samples byte for byte: every
// packet ffprobe finds in the answer holds the bytes of the same packet of
// the source, wherever each lies.
TEST_F(mod_quillon_progressive, media_data_are_the_stored_samples_byte_for_byte)
{
  std::vector<packet_t> const source = packets_in_stream_order(source_mp4());
  ASSERT_GT(source.size(), 700u);
  // The whole file keeps its stored layout; one track of it is laid out
  // afresh, its samples read from between the other's.
  struct row_t
  {
    std::string path;
    std::set<int> streams; // 0 video, 1 audio
  };
  std::vector<row_t> const rows = {
    { "/progressive/demo.mp4", { 0, 1 } },
    { "/vod/open.ism/open.mp4", { 0, 1 } },
    { "/progressive/demo.mp4?" + video_only, { 0 } },
    { "/progressive/demo.mp4?" + audio_only, { 1 } },
  };
  for(row_t const& row : rows)
  {
    std::string const& path = row.path;
    SCOPED_TRACE(path);
    std::vector<packet_t> expected;
    std::copy_if(source.begin(), source.end(), std::back_inserter(expected),
                 [&](packet_t const& p) { return row.streams.count(p.stream) != 0; });
    http_answer_t const answer = get(path);
    ASSERT_EQ(answer.status, 200);
    std::vector<packet_t> const packets = packets_in_stream_order(url(path));
    ASSERT_EQ(packets.size(), expected.size());
    for(std::size_t i = 0; i != packets.size(); ++i)
    {
      packet_t const& got = packets[i];
      packet_t const& want = expected[i];
      ASSERT_EQ(got.size, want.size) << "packet " << i;
      ASSERT_LE(static_cast<std::size_t>(got.pos + got.size), answer.body.size());
      ASSERT_TRUE(answer.body.compare(static_cast<std::size_t>(got.pos),
                                      static_cast<std::size_t>(got.size), mp4_,
                                      static_cast<std::size_t>(want.pos),
                                      static_cast<std::size_t>(want.size)) == 0)
        << "packet " << i << " of stream " << got.stream << " at " << got.pos;
    }
  }
}

// The entity tag names the stored version: the same for the same file,
// another once the file is rewritten, and the answer is then made of the
// new version.
TEST_F(mod_quillon_progressive, entity_tag_follows_the_stored_version)
{
  std::string const stored = httpd_->write_document("progressive/tagged.mp4", mp4_);
  std::string const path = "/progressive/tagged.mp4";
  http_answer_t const first = get(path);
  ASSERT_EQ(first.status, 200);
  http_answer_t const second = get(path);
  EXPECT_FALSE(first.header("etag").empty());
  EXPECT_EQ(second.header("etag"), first.header("etag"));
  EXPECT_TRUE(second.body == first.body);

  // Rewritten in place with other bytes (the audio track only), and dated
  // apart from the first version whatever the clock's resolution.
  http_answer_t const audio = get("/progressive/demo.mp4?" + audio_only);
  ASSERT_EQ(audio.status, 200);
  httpd_->write_document("progressive/tagged.mp4", audio.body);
  struct timespec const times[2] = { { 0, UTIME_OMIT }, { 1600000000, 0 } };
  ASSERT_EQ(::utimensat(AT_FDCWD, stored.c_str(), times, 0), 0);
  http_answer_t const rewritten = get(path);
  ASSERT_EQ(rewritten.status, 200);
  EXPECT_NE(rewritten.header("etag"), first.header("etag"));
  EXPECT_EQ(stream_types(url(path)), std::vector<std::string>{ "audio" });
}

// Each answer made from one stored file is its own entity: under the file's
// tag, a download resumed with If-Range would join the bytes of two of them.
TEST_F(mod_quillon_progressive, answers_made_from_a_file_carry_tags_of_their_own)
{
  httpd_->write_document("progressive/own.mp4", mp4_);
  httpd_->write_document("plain/own.mp4", mp4_);
  httpd_->write_document("plain/own.flv", flv_);
  http_answer_t const stored = get("/plain/own.mp4");
  http_answer_t const whole = get("/progressive/own.mp4");
  http_answer_t const audio = get("/progressive/own.mp4?" + audio_only);
  ASSERT_EQ(stored.status, 200);
  ASSERT_EQ(whole.status, 200);
  ASSERT_EQ(audio.status, 200);
  ASSERT_FALSE(whole.body == stored.body);
  std::string const stored_tag = stored.header("etag");
  ASSERT_FALSE(stored_tag.empty());
  EXPECT_NE(whole.header("etag"), stored_tag);
  EXPECT_NE(audio.header("etag"), stored_tag);
  EXPECT_NE(audio.header("etag"), whole.header("etag"));

  // The stored file's tag does not validate a part of the answer.
  http_answer_t const resumed = get("/progressive/own.mp4",
    "-H 'If-Range: " + stored_tag + "' -H 'Range: bytes=10-19'");
  EXPECT_EQ(resumed.status, 200);
  EXPECT_TRUE(resumed.body == whole.body);

  // An FLV from a byte offset is not the stored FLV either.
  std::string const flv_tag = get("/plain/own.flv").header("etag");
  http_answer_t const later = get("/progressive/demo.flv?start=0.001");
  ASSERT_EQ(later.status, 200);
  EXPECT_NE(later.header("etag"), flv_tag);
  EXPECT_NE(later.header("etag"), get("/progressive/demo.flv").header("etag"));
}

TEST_F(mod_quillon_progressive, flv_from_a_byte_offset)
{
  // The stored file as it is.
  http_answer_t const whole = get("/progressive/demo.flv");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-type"), "video/x-flv");
  EXPECT_TRUE(whole.body == flv_);

  // A later video keyframe: its tag's byte position.
  std::string output;
  std::string const source = media_->path() + "/demo.flv";
  ASSERT_TRUE(run_capturing("ffprobe -v error -select_streams v:0 -show_entries"
                            " packet=pts,pos,flags -of csv=p=0 '" + source + "'",
                            output));
  std::vector<std::pair<std::size_t, int64_t>> keyframes; // frame index, pos
  std::istringstream in(output);
  std::string line;
  for(std::size_t index = 0; std::getline(in, line);)
  {
    int64_t pts = 0;
    int64_t pos = 0;
    char comma = 0;
    std::istringstream fields(line);
    if(!(fields >> pts >> comma >> pos))
      continue;
    if(line.find(",K") != std::string::npos)
      keyframes.emplace_back(index, pos);
    ++index;
  }
  ASSERT_GE(keyframes.size(), 3u);
  std::size_t const first_frame = keyframes[2].first;
  int64_t const pos = keyframes[2].second;

  // start is in seconds and counts bytes in millionths.
  char start[32];
  std::snprintf(start, sizeof start, "%.6f", static_cast<double>(pos) / 1e6);
  std::string const path = std::string("/progressive/demo.flv?start=") + start;
  http_answer_t const later = get(path);
  ASSERT_EQ(later.status, 200);
  EXPECT_EQ(later.header("content-type"), "video/x-flv");
  // The stored file's own type flags, and a first previous-tag size of 0.
  std::string header("FLV\x01\x01\x00\x00\x00\x09\x00\x00\x00\x00", 13);
  header[4] = static_cast<char>(flv_[4] & 0x05);
  EXPECT_EQ(later.header("content-length"),
            std::to_string(header.size() + flv_.size() - static_cast<std::size_t>(pos)));
  EXPECT_TRUE(later.body == header + flv_.substr(static_cast<std::size_t>(pos)));

  // A player reading it gets the source's frames from that keyframe on.
  // ffmpeg reads the answer without a remark.
  std::string said;
  std::vector<std::string> const source_frames = frame_hashes(source, "v:0", said);
  std::vector<std::string> const frames = frame_hashes(url(path), "v:0", said);
  EXPECT_EQ(said, "");
  // The time base of the two decodes may differ: compare sizes and hashes.
  auto const without_times = [](std::string const& frame) {
    std::size_t cut = frame.size();
    for(int commas = 0; commas != 2 && cut != 0;)
      if(frame[--cut] == ',')
        ++commas;
    return frame.substr(cut);
  };
  ASSERT_LT(first_frame, source_frames.size());
  std::vector<std::string> expected;
  for(std::size_t i = first_frame; i != source_frames.size(); ++i)
    expected.push_back(without_times(source_frames[i]));
  std::vector<std::string> actual;
  for(std::string const& frame : frames)
    actual.push_back(without_times(frame));
  EXPECT_EQ(actual, expected);

  // HTTP/1.0 is fine: the length is known.
  EXPECT_EQ(get(path, "--http1.0").status, 200);
}

// What the core refuses answers with its status, names its reason in the
// error log and sends no media.
TEST_F(mod_quillon_progressive, refusals_name_their_reason)
{
  char past_end[32];
  std::snprintf(past_end, sizeof past_end, "%.6f", static_cast<double>(flv_.size()) / 1e6);
  struct row_t
  {
    std::string path;
    std::string options;
    int status;
    std::string logged;
    // What the answer's text says; empty: httpd's own error page.
    std::string said;
  };
  std::vector<row_t> const rows = {
    { "/progressive/open.ism", "", 403, "TROV_403 No virtual path specified",
      "No virtual path specified" },
    { "/vod/closed.ism/closed.mp4", "", 403, "TROV_403 Progressive download is forbidden",
      "Progressive download is forbidden" },
    // A media file is not a manifest that allows progressive playout.
    { "/vod/demo.mp4/demo.mp4", "", 403, "TROV_403 Progressive download is forbidden",
      "Progressive download is forbidden" },
    { "/progressive/demo.mp4?filter=type%3D%3D%22text%22", "", 400,
      "TROV_400 Output file no_file must have at least one track",
      "Output file no_file must have at least one track" },
    { "/progressive/demo.mp4?filter=type%3D%3D", "", 400,
      "TROV_400 expecting <unnamed-rule> at col 6 (type==)",
      "expecting <unnamed-rule> at col 6 (type==)" },
    { "/progressive/demo.flv?start=" + std::string(past_end), "", 400, "TROV_400 BAD_REQUEST",
      "BAD_REQUEST" },
    { "/progressive/missing.mp4", "", 404, "No such file or directory",
      "No such file or directory" },
    { "/progressive/demo.mp4", "-X PATCH", 405, "", "" },
    { "/progressive/demo.mp4", "-X PUT --data-binary abc", 403, "", "" },
    // Credentials of the configuration and of the client stay out of the
    // log (checked after every test).
    { "/keyed/demo.mp4?filter=type%3D%3D%22text%22",
      std::string("-H 'Authorization: Bearer ") + client_token + "' -H 'Cookie: id=" +
        client_cookie + "'",
      400, "must have at least one track", "must have at least one track" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path + " " + row.options);
    http_answer_t const answer = get(row.path, row.options);
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(answer.body.find("ftyp"), std::string::npos);
    EXPECT_EQ(answer.body.find("FLV"), std::string::npos);
    for(char const* secret : { s3_secret, s3_access, client_token, client_cookie })
      EXPECT_EQ(answer.body.find(secret), std::string::npos) << answer.body;
    if(!row.said.empty())
    {
      EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
      EXPECT_NE(answer.body.find(row.said), std::string::npos) << answer.body;
    }
    if(!row.logged.empty())
    {
      EXPECT_NE(httpd_->error_log().find(row.logged), std::string::npos)
        << httpd_->error_log();
    }
  }

  // The same client headers on an answer that succeeds, traced.
  http_answer_t const keyed =
    get("/keyed/demo.mp4?" + audio_only, std::string("-H 'Authorization: Bearer ") +
                                           client_token + "' -H 'Cookie: id=" +
                                           client_cookie + "'");
  EXPECT_EQ(keyed.status, 200);
  EXPECT_EQ(stream_types(url("/keyed/demo.mp4?" + audio_only)),
            std::vector<std::string>{ "audio" });
}

// A .jpg name reaches the thumbnail writer, whose refusal of a name that
// does not read is the client's mistake, with its reason in the answer.
TEST_F(mod_quillon_progressive, jpeg_names_reach_the_thumbnail_writer)
{
  http_answer_t const answer = get("/vod/open.ism/open.jpg");
  EXPECT_EQ(answer.status, 400);
  EXPECT_NE(answer.body.find("Expected track selection"), std::string::npos)
    << answer.body;
}

// Players on a page of another site: the packaged CORS lines let them
// fetch (also ranges, also what fails) and read the headers they need,
// and the browser's preflight passes.
TEST_F(mod_quillon_progressive, cors_lets_players_of_other_sites_fetch)
{
  std::string const origin = "-H 'Origin: http://player.example:8081'";
  auto const expect_cors = [](http_answer_t const& answer) {
    EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
    std::string const exposed = answer.header("access-control-expose-headers");
    for(char const* name : { "Content-Length", "Content-Range", "ETag", "X-KVX-Info1",
                             "X-KVX-Info2" })
      EXPECT_NE(exposed.find(name), std::string::npos) << name << " in " << exposed;
  };

  http_answer_t const whole = get("/shared/open.ism/open.mp4", origin);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-type"), "video/mp4");
  expect_cors(whole);
  http_answer_t const part = get("/shared/open.ism/open.mp4", origin + " -H 'Range: bytes=0-99'");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body.size(), 100u);
  expect_cors(part);
  http_answer_t const stored = get("/shared/demo.mp4", origin + " -H 'Range: bytes=0-99'");
  EXPECT_EQ(stored.status, 206);
  expect_cors(stored);
  http_answer_t const failed = get("/shared/open.ism/open.xyz", origin);
  EXPECT_EQ(failed.status, 400);
  expect_cors(failed);

  for(std::string const path : { "/shared/open.ism/open.mp4", "/shared/demo.mp4" })
  {
    SCOPED_TRACE(path);
    http_answer_t const preflight =
      get(path, "-X OPTIONS " + origin + " -H 'Access-Control-Request-Method: GET'"
                " -H 'Access-Control-Request-Headers: range'");
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.header("access-control-allow-origin"), "*");
    EXPECT_NE(preflight.header("access-control-allow-methods").find("GET"), std::string::npos);
    EXPECT_NE(preflight.header("access-control-allow-headers").find("Range"), std::string::npos);
  }
}

// A manifest's sources stay in its folder unless the location allows more
// roots, and pass only the symbolic links the location's options allow.
TEST_F(mod_quillon_progressive, manifest_sources_stay_where_the_location_allows)
{
  struct row_t
  {
    std::string path;
    int status;
    std::string logged;
  };
  std::vector<row_t> const rows = {
    { "/vod/escape.ism/escape.mp4", 403,
      "TROV_403 Reference outside the manifest's directory: file://" +
        httpd_->document_root() + "/secret/demo.mp4" },
    { "/rooted/escape.ism/escape.mp4", 200, "" },
    { "/vod/linked.ism/linked.mp4", 200, "" },
    { "/nolinks/linked.ism/linked.mp4", 403,
      "TROV_403 Reference through a symbolic link the server does not follow: file://" +
        httpd_->document_root() + "/nolinks/link.mp4" },
    { "/nolinks/plain.ism/plain.mp4", 200, "" },
    { "/ownerlinks/linked.ism/linked.mp4", 200, "" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path);
    http_answer_t const answer = get(row.path);
    EXPECT_EQ(answer.status, row.status) << httpd_->error_log();
    if(row.status == 200)
    {
      EXPECT_EQ(answer.header("content-type"), "video/mp4");
      EXPECT_EQ(top_level_boxes(answer.body),
                (std::vector<std::string>{ "ftyp", "moov", "mdat" }));
      continue;
    }
    EXPECT_EQ(answer.body.find("ftyp"), std::string::npos);
    EXPECT_NE(httpd_->error_log().find(row.logged), std::string::npos)
      << httpd_->error_log();
  }
}

} // namespace
