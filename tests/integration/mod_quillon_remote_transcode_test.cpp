// Thumbnails through the module with a remote transcoder, in a private
// httpd: TranscodeProxyPass names a fake transcoder on loopback
// (tools/fake_transcoder.py) that records what it was sent and answers
// with a fragmented MP4 that ffmpeg made around one of its own JPEG
// pictures. The picture served must be those JPEG bytes; the request must
// name the decode of the frame asked for (the pipeline text in the last
// path segment), forward only the transcode_ arguments and carry exactly
// the group of pictures around that time (ffprobe reads the posted body
// against the source). A transcoder that fails (status 500, a reply cut
// short) is a 502 with a text saying so, never a hang.

#include "module_suite.h"
#include "module_test_util.h"
#include "mp4/mp4_test_media.h"

#include "io/mp4_data_url.h"
#include "transcode/pipeline_text.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::ptree;
using trov_test::run_capturing;

constexpr char ffmpeg[] = "ffmpeg -nostdin -hide_banner -loglevel error -y";
// The ways the fake transcoder answers, by the first segment of its path;
// each one serves a media folder of its own below httpd's documents.
constexpr char const* transcoder_modes[] = { "ok", "status500", "truncate" };

// ffprobe's packets of the first video stream of `path`, in decode order,
// with the MD5 of each packet's bytes.
std::vector<ptree> video_packets(std::string const& path)
{
  ptree const probe = trov_test::parse_json(trov_test::run_command(
    "ffprobe -v error -select_streams v:0 -show_packets -show_data_hash MD5 -of json '" +
    path + "'"));
  std::vector<ptree> packets;
  if(auto const list = probe.get_child_optional("packets"))
    for(auto const& packet : *list)
      packets.push_back(packet.second);
  return packets;
}

bool is_key(ptree const& packet)
{
  return packet.get<std::string>("flags", "").find('K') != std::string::npos;
}

class mod_quillon_remote_transcode
  : public trov_test::module_suite_t<mod_quillon_remote_transcode>
{
protected:
  static void SetUpTestSuite()
  {
    // The source ladder (x264 with B-frames, two-second groups of
    // pictures); video_640.mp4 is the track below.
    if(!make_rendition_server("quillon-remote-transcode", 10, 800, 300))
      return;
    std::string const dir = media_->path();
    std::string output;
    bool const made =
      run_capturing(std::string(ffmpeg) + " -f lavfi -i testsrc2=size=320x180:rate=1"
                      " -frames:v 1 -q:v 3 " + dir + "/picture.jpg",
                    output) &&
      run_capturing(std::string(ffmpeg) + " -i " + dir + "/picture.jpg -c:v copy"
                      " -movflags frag_keyframe+empty_moov+default_base_moof -f mp4 " +
                      dir + "/reply.mp4",
                    output);
    if(!note_media(made, output))
      return;

    media_->write_file("record/.keep", "");
    transcoder_ = new trov_test::python_server_t(
      "fake_transcoder.py", dir + "/transcoder.port",
      { dir + "/reply.mp4", dir + "/record" });
    if(transcoder_->port() == 0)
      return;

    std::string const video = trov_test::read_text_file(dir + "/video_640.mp4");
    std::string const base = "http://127.0.0.1:" + std::to_string(transcoder_->port()) + "/";
    for(char const* mode : transcoder_modes)
    {
      std::string const folder = mode;
      httpd_->write_document(folder + "/video.mp4", video);
      httpd_->write_document(folder + "/x.ism", trov_test::one_track_manifest(
                                                  "video", "video.mp4", "video", "800000"));
      httpd_->add_config("<Location /" + folder + ">\n  KvxHandleIsm On\n"
                         "  TranscodeProxyPass " + base + folder + "/tc\n</Location>");
    }
    start_server();
  }

  static void TearDownTestSuite()
  {
    delete transcoder_;
    transcoder_ = nullptr;
    module_suite_t::TearDownTestSuite();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("ffprobe -version", "no ffprobe"),
             trov_test::missing_program("python3 --version", "no python3"),
             transcoder_ != nullptr && transcoder_->port() == 0
               ? "the fake transcoder did not start"
               : "" };
  }

  static std::string media(std::string const& name) { return media_->path() + "/" + name; }

  static http_answer_t get(std::string const& path)
  {
    return trov_test::http_request(httpd_->url(path));
  }

  // What the fake transcoder recorded of the last request it took.
  static ptree recorded_request()
  {
    return trov_test::parse_json(trov_test::read_text_file(media("record/request.json")));
  }

  static inline trov_test::python_server_t* transcoder_ = nullptr;
};

// The thumbnail is the transcoder's picture as it sent it, and the
// transcoder was asked for exactly the frame at 5 s: the pipeline decodes
// the video's track over the one tick at 5 s and encodes to a JPEG of the
// video's size, and it was sent the group of pictures that frame belongs
// to, no more and no less.
TEST_F(mod_quillon_remote_transcode, the_picture_is_the_transcoders_and_it_was_asked_for_the_frame)
{
  http_answer_t const answer = get("/ok/x.ism/x-video=800000-5.jpg?transcode_hw=1&other=2");
  EXPECT_EQ(answer.status, 200) << answer.body << httpd_->error_log();
  EXPECT_EQ(answer.header("content-type"), "image/jpeg");
  std::string const picture = trov_test::read_text_file(media("picture.jpg"));
  EXPECT_TRUE(answer.body == picture)
    << answer.body.size() << " bytes, not the " << picture.size() << " of the JPEG";

  ptree const request = recorded_request();
  EXPECT_TRUE(request.get<bool>("chunked", false));

  // The source's track, as ffprobe sees it: its ID and timescale.
  std::vector<ptree> const streams =
    trov_test::ffprobe_streams(trov_test::ffprobe(media("video_640.mp4")));
  ASSERT_EQ(streams.size(), 1u);
  uint32_t const track_id =
    uint32_t(std::stoul(streams[0].get<std::string>("id", "0"), nullptr, 16));
  std::string const time_base = streams[0].get<std::string>("time_base", "");
  ASSERT_EQ(time_base.rfind("1/", 0), 0u) << time_base;
  uint64_t const timescale = std::stoull(time_base.substr(2));

  std::vector<std::string> segments;
  for(auto const& segment : request.get_child("segments"))
    segments.push_back(segment.second.data());
  ASSERT_EQ(segments.size(), 3u) << request.get<std::string>("path", "");
  EXPECT_EQ(segments[0], "ok");
  EXPECT_EQ(segments[1], "tc");
  std::string text = segments[2];
  ASSERT_TRUE(trov_test::ends_with(text, ".mp4")) << text;
  text.resize(text.size() - 4);
  EXPECT_EQ(text.rfind("pipeline_v1(streaming_decoder(", 0), 0u) << text;
  trov::pipeline_config_t const config = trov::parse_pipeline_text(text);
  EXPECT_EQ(config.decoder_config_.track_id_, track_id);
  EXPECT_EQ(config.decoder_config_.timespan_.begin_, 5 * timescale);
  EXPECT_EQ(config.decoder_config_.timespan_.end_, 5 * timescale + 1);
  EXPECT_TRUE(config.filter_configs_.empty()) << "the picture keeps the video's size";

  // The output description: one JPEG track of the video's size.
  ASSERT_TRUE(config.encoder_config_.url_.is_data());
  std::stringbuf description;
  trov::data_url_extract(config.encoder_config_.url_, &description);
  std::vector<ptree> const target = trov_test::ffprobe_streams(
    trov_test::ffprobe(media_->write_file("target.mp4", description.str())));
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(target[0].get<std::string>("codec_tag_string", ""), "jpeg");
  EXPECT_EQ(target[0].get<int>("width", 0), 640);
  EXPECT_EQ(target[0].get<int>("height", 0), 360);

  std::vector<std::pair<std::string, std::string>> query;
  for(auto const& pair : request.get_child("query"))
    query.emplace_back(pair.second.front().second.data(), pair.second.back().second.data());
  std::vector<std::pair<std::string, std::string>> const forwarded = { { "transcode_hw", "1" } };
  EXPECT_EQ(query, forwarded);

  // The group of pictures around 5 s in the source: from the last key
  // frame (in decode order) presented at or before it to the next one.
  std::vector<ptree> const source = video_packets(media("video_640.mp4"));
  ASSERT_FALSE(source.empty());
  std::size_t first = source.size();
  for(std::size_t i = 0; i != source.size(); ++i)
    if(is_key(source[i]) && source[i].get<uint64_t>("pts", 0) <= 5 * timescale)
      first = i;
  ASSERT_LT(first, source.size());
  std::size_t last = first + 1;
  while(last != source.size() && !is_key(source[last]))
    ++last;

  std::vector<ptree> const posted = video_packets(media("record/body.mp4"));
  ASSERT_EQ(posted.size(), last - first);
  EXPECT_TRUE(is_key(posted[0]));
  for(std::size_t i = 0; i != posted.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(posted[i].get<std::string>("data_hash", "posted"),
              source[first + i].get<std::string>("data_hash", "source"));
    EXPECT_EQ(is_key(posted[i]), i == 0);
  }
}

// A transcoder that fails is the upstream's failure, 502, with a text that
// says how it failed and names the transcoder; the request ends.
TEST_F(mod_quillon_remote_transcode, a_failing_transcoder_is_a_502)
{
  struct row_t
  {
    char const* mode;
    char const* text;
  };
  row_t const rows[] = {
    { "status500",
      "Remote transcoder failed: streaming POST request failure (HTTP response code 500)" },
    // libcurl's "transfer closed with n bytes remaining to read".
    { "truncate", "Remote transcoder failed: libcurl error 18" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.mode);
    http_answer_t const answer =
      get(std::string("/") + row.mode + "/x.ism/x-video=800000-5.jpg");
    EXPECT_EQ(answer.status, 502) << answer.body << httpd_->error_log();
    EXPECT_NE(answer.body.find(row.text), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find(" on http://127.0.0.1:" + std::to_string(transcoder_->port()) +
                               "/" + row.mode + "/tc/pipeline_v1("),
              std::string::npos)
      << answer.body;
    // The failing reply's own body (100000 bytes of 'x') is nobody's input.
    EXPECT_EQ(answer.body.find("xxxxxxxx"), std::string::npos);
    EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
    // The transcoder saw the request for the frame.
    EXPECT_EQ(recorded_request().get_child("segments").front().second.data(), row.mode);
  }
}

} // namespace
