// Segments whose bytes the module makes for every answer -- transport-stream
// segments, clear, AES-128 and SAMPLE-AES, packed audio and HDS fragments
// -- through the real module in a private httpd that logs its debug lines.
// Asked again over the same files, a segment is written from what the first
// answer kept of it: no sample is loaded and the server manifest is not
// read, and the answer is the first one byte for byte, its ETag and
// Last-Modified included. What ffmpeg decodes of a presentation answered so
// is what it decodes of the presentation in the clear. A segment over a
// remote source is made afresh every time.

#include "module_reads_util.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "patched_bytes.h"

#include "hls/hls_segment_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::decoded_frames;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::uris_of;

char const content_key_hex[] = "3C4D5E6F708192A3B4C5D6E7F8091A2B";

class mod_quillon_kept_made_segment
  : public trov_test::remote_suite_t<mod_quillon_kept_made_segment>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-kept-made-segment", 8, 600, 200))
      return;
    remote_ = new trov_test::httpd_fixture_t;
    remote_->write_document("media/video_320.mp4",
                            trov_test::read_text_file(media_->path() + "/video_320.mp4"));
    if(!start_remote())
      return;
    httpd_->set_log_level("warn quillon:debug");
    start_server();
    if(!started_)
      return;
    // Written once the server runs: the key's URL names its port.
    std::vector<uint8_t> const key = trov_test::bytes_of_hex(content_key_hex);
    httpd_->write_document("keys/k.key", std::string(key.begin(), key.end()));
    httpd_->write_document("vod/clear.ism", rendition_manifest(""));
    httpd_->write_document("vod/aes.ism", rendition_manifest(key_head("aes")));
    httpd_->write_document("vod/sample_aes.ism", rendition_manifest(key_head("sample_aes")));
    // Audio and video interleaved in one file, as most stored files are.
    std::string output;
    if(!trov_test::run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                                   media_->path() + "/video_320.mp4 -i " + media_->path() +
                                   "/audio.mp4 -map 0:v -map 1:a -c copy " + media_->path() +
                                   "/muxed.mp4",
                                 output))
    {
      started_ = false;
      error_ = "ffmpeg could not interleave the media: " + output;
      return;
    }
    httpd_->write_document("vod/muxed.mp4",
                           trov_test::read_text_file(media_->path() + "/muxed.mp4"));
    httpd_->write_document(
      "vod/muxed.ism",
      "<smil><body><switch>"
      "<video src=\"muxed.mp4\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></video>"
      "<audio src=\"muxed.mp4\"><param name=\"trackID\" value=\"2\" valuetype=\"data\"/></audio>"
      "</switch></body></smil>");
    httpd_->write_document("vod/changing.mp4",
                           trov_test::read_text_file(media_->path() + "/video_320.mp4"));
    httpd_->write_document("vod/changing.ism", single_file_manifest("changing.mp4"));
    httpd_->write_document("vod/remote.ism",
                           "<smil><body><switch><video src=\"" +
                             remote_->url("/media/video_320.mp4") +
                             "\"/></switch></body></smil>");
    // Answers over files changed in the last second have weak tags, and
    // are never kept: the files settle first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffmpeg -version", "no ffmpeg"),
            trov_test::missing_program("ffprobe -version", "no ffprobe")};
  }

  static std::string single_file_manifest(std::string const& file)
  {
    return "<smil><body><switch><video src=\"" + file + "\"/></switch></body></smil>";
  }

  // `bytes` with every byte of its mdat's payload inverted: the same boxes
  // over other sample bytes.
  static std::string with_other_samples(std::string bytes)
  {
    std::size_t const type = bytes.find("mdat");
    EXPECT_NE(type, std::string::npos);
    if(type == std::string::npos || type < 4)
      return bytes;
    std::size_t const end = std::min(bytes.size(), type - 4 + trov_test::read_be32(bytes, type - 4));
    for(std::size_t i = type + 4; i < end; ++i)
      bytes[i] = char(~bytes[i]);
    return bytes;
  }

  // The hls key group of a presentation protected by `playout`, its key
  // served by the same httpd.
  static std::string key_head(char const* playout)
  {
    return std::string("<meta name=\"hls_playout\" content=\"") + playout +
           "\"/><paramGroup id=\"hls\">"
           "<meta name=\"key_id\" content=\"102030405060708090A0B0C0D0E0F001\"/>"
           "<meta name=\"content_key\" content=\"" + content_key_hex + "\"/>"
           "<meta name=\"license_server_url\" content=\"" + httpd_->url("/keys/k.key") +
           "\"/></paramGroup>";
  }

  // An answer and what the module did for it.
  struct asked_t
  {
    http_answer_t answer;
    // The tracks whose samples it loaded.
    std::size_t sample_loads;
    // The bytes it read of each file, by name.
    std::map<std::string, uint64_t> reads;
    std::string log;
  };

  static asked_t ask(std::string const& path)
  {
    std::size_t const logged = httpd_->error_log().size();
    asked_t asked{http_request(httpd_->url(path)), 0, {}, {}};
    std::string const log = httpd_->error_log().substr(logged);
    for(std::size_t at = log.find("load_samples: url="); at != std::string::npos;
        at = log.find("load_samples: url=", at + 1))
      ++asked.sample_loads;
    asked.reads = trov_test::module_reads(log);
    asked.log = log;
    return asked;
  }

  // The media playlists of presentation `name`, as URLs.
  static std::vector<std::string> media_playlists(std::string const& name)
  {
    std::string const base = "/vod/" + name + ".ism/";
    std::vector<std::string> playlists;
    for(std::string const& uri : uris_of(http_request(httpd_->url(base + name + ".m3u8")).body))
      playlists.push_back(httpd_->url(base + uri));
    return playlists;
  }

  // The paths of the segments of the media playlist at `url`.
  static std::vector<std::string> segment_paths(std::string const& url)
  {
    std::string const folder = url.substr(0, url.rfind('/') + 1);
    std::string const root = httpd_->url("");
    std::vector<std::string> paths;
    for(std::string const& uri : uris_of(http_request(url).body))
      paths.push_back(folder.substr(root.size()) + uri);
    return paths;
  }
};

// Made once, then written from what was kept: the first answer's bytes and
// header, without loading a sample or reading the server manifest.
TEST_F(mod_quillon_kept_made_segment, a_segment_asked_again_is_the_first_answer_unopened)
{
  std::vector<std::string> const clear = segment_paths(media_playlists("clear").front());
  std::vector<std::string> const aes = segment_paths(media_playlists("aes").front());
  std::vector<std::string> const sample_aes =
    segment_paths(media_playlists("sample_aes").front());
  ASSERT_GE(clear.size(), 3u);
  ASSERT_GE(aes.size(), 3u);
  ASSERT_GE(sample_aes.size(), 3u);
  // "/vod/clear.ism/clear-<audio>-<video>-2.ts": the tracks' specs, audio
  // first, name the packed audio and the HDS fragment of the same tracks.
  std::string const ts = clear[1];
  ASSERT_EQ(ts.substr(ts.size() - 5), "-2.ts") << ts;
  std::string const stem = ts.substr(0, ts.size() - 5);
  std::size_t const video = stem.find("-video");
  ASSERT_NE(video, std::string::npos) << ts;
  struct row_t
  {
    char const* name;
    std::string path;
    bool probed; // ffprobe reads it as it is
  };
  row_t const rows[] = {
    {"a TS segment", ts, true},
    {"an AES-128 TS segment", aes[1], false},
    {"a SAMPLE-AES TS segment", sample_aes[2], false},
    {"a packed-audio segment", stem.substr(0, video) + "-3.aac", true},
    {"an HDS fragment", stem + "-Seg1-Frag2", false},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    asked_t const first = ask(row.path);
    ASSERT_EQ(first.answer.status, 200) << first.answer.body << httpd_->error_log();
    ASSERT_GT(first.sample_loads, 0u);
    ASSERT_FALSE(first.answer.header("etag").empty());
    ASSERT_FALSE(first.answer.header("last-modified").empty());
    for(int round = 0; round != 2; ++round)
    {
      asked_t const again = ask(row.path);
      EXPECT_EQ(again.answer.status, 200);
      EXPECT_TRUE(again.answer.body == first.answer.body) << "byte for byte";
      EXPECT_EQ(again.answer.header("etag"), first.answer.header("etag"));
      EXPECT_EQ(again.answer.header("last-modified"), first.answer.header("last-modified"));
      EXPECT_EQ(again.answer.header("content-type"), first.answer.header("content-type"));
      EXPECT_EQ(again.sample_loads, 0u) << "the segment not opened again" << again.log;
      EXPECT_EQ(trov_test::read_of(again.reads, row.path.substr(5, row.path.find('/', 5) - 5)),
                0u)
        << "the server manifest not read";
    }
    if(row.probed)
    {
      std::string output;
      EXPECT_TRUE(trov_test::run_capturing(
        "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
          httpd_->url(row.path) + "'",
        output))
        << output;
      EXPECT_NE(output.find(row.path.find(".aac") != std::string::npos ? "aac" : "h264"),
                std::string::npos)
        << output;
    }
  }
}

// The samples of a file that interleaves audio and video lie in runs with
// the other track's samples between them: written again from what was
// kept, a segment reads them in as few reads as the first answer did, not
// one read per run.
TEST_F(mod_quillon_kept_made_segment, kept_runs_of_an_interleaved_file_are_read_together)
{
  std::vector<std::string> const segments = segment_paths(media_playlists("muxed").front());
  ASSERT_GE(segments.size(), 3u);
  std::string const ts = segments[1];
  ASSERT_EQ(ts.substr(ts.size() - 5), "-2.ts") << ts;
  for(std::string const& path : {ts, ts.substr(0, ts.size() - 5) + "-Seg1-Frag2"})
  {
    SCOPED_TRACE(path);
    asked_t const first = ask(path);
    ASSERT_EQ(first.answer.status, 200) << first.answer.body << httpd_->error_log();
    ASSERT_GT(first.sample_loads, 0u);
    asked_t const again = ask(path);
    EXPECT_EQ(again.answer.status, 200);
    EXPECT_TRUE(again.answer.body == first.answer.body) << "byte for byte";
    EXPECT_EQ(again.sample_loads, 0u) << "written from what was kept" << again.log;
    EXPECT_LE(trov_test::module_read_count(again.log), trov_test::module_read_count(first.log))
      << again.log;
  }
}

// A segment of fragmented MP4 over the interleaved file is kept as where
// its samples lie, and sent again as the pieces of a few reads: the whole
// answer and any range of it are the bytes of the first answer, ranges
// across the pieces of one read and across reads included.
TEST_F(mod_quillon_kept_made_segment, kept_pieces_of_an_interleaved_file_answer_every_range)
{
  std::vector<std::string> const segments = segment_paths(media_playlists("muxed").front());
  ASSERT_GE(segments.size(), 3u);
  std::string const ts = segments[1];
  std::size_t const video = ts.rfind("-video");
  ASSERT_NE(video, std::string::npos) << ts;
  std::string const spec = ts.substr(video + 1, ts.size() - 5 - video - 1);
  std::string const path = "/vod/muxed.ism/" + spec + "-2.m4s";
  asked_t const first = ask(path);
  ASSERT_EQ(first.answer.status, 200) << path << first.answer.body << httpd_->error_log();
  ASSERT_GT(first.sample_loads, 0u);
  std::string const& body = first.answer.body;
  ASSERT_GT(body.size(), 20000u);
  asked_t const again = ask(path);
  EXPECT_EQ(again.answer.status, 200);
  EXPECT_TRUE(again.answer.body == body) << "byte for byte";
  EXPECT_EQ(again.answer.header("etag"), first.answer.header("etag"));
  EXPECT_EQ(again.sample_loads, 0u) << "written from what was kept" << again.log;
  std::string const size = std::to_string(body.size());
  std::size_t const mdat = body.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  for(auto const& range : std::vector<std::pair<std::size_t, std::size_t>>{
        { 0, mdat + 99 }, { mdat + 10, body.size() / 2 }, { body.size() / 3, body.size() - 1 },
        { body.size() - 1, body.size() - 1 } })
  {
    std::string const text = std::to_string(range.first) + "-" + std::to_string(range.second);
    SCOPED_TRACE(text);
    http_answer_t const part =
      http_request(httpd_->url(path), "-H 'Range: bytes=" + text + "'");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("content-range"), "bytes " + text + "/" + size);
    EXPECT_TRUE(part.body == body.substr(range.first, range.second - range.first + 1));
  }
}

// Every segment of the AES-128 presentation asked once, so that ffmpeg's
// reads of them are answered from what was kept: ffmpeg decrypts and
// decodes the frames of the presentation in the clear.
TEST_F(mod_quillon_kept_made_segment, kept_aes_segments_decode_to_the_clear_frames)
{
  std::vector<std::string> const clear = media_playlists("clear");
  std::vector<std::string> const aes = media_playlists("aes");
  ASSERT_FALSE(clear.empty());
  ASSERT_EQ(aes.size(), clear.size());
  std::vector<std::string> const segments = segment_paths(aes.front());
  ASSERT_GE(segments.size(), 3u);
  for(std::string const& path : segments)
    ASSERT_EQ(ask(path).answer.status, 200) << path;
  for(std::string const& path : segments)
    EXPECT_EQ(ask(path).sample_loads, 0u) << path << " kept";
  trov_test::stream_frames_t const frames = decoded_frames(clear.front(), "-allowed_extensions ALL");
  // 8 s of pictures at 25 a second, and of 1024-sample frames at 48 kHz.
  ASSERT_EQ(frames.size(), 2u);
  for(auto const& stream : frames)
    EXPECT_GE(stream.second.size(), 200u) << stream.first;
  EXPECT_EQ(decoded_frames(aes.front(), "-allowed_extensions ALL"), frames);
}

// A kept HDS fragment holds its boxes and tags, not its samples: once its
// media file is rewritten over other sample bytes, the fragment asked again
// carries the new bytes -- the answer made afresh from a copy of the new
// file -- and, kept once more, keeps carrying them.
TEST_F(mod_quillon_kept_made_segment, a_kept_hds_fragment_carries_the_bytes_of_its_rewritten_file)
{
  std::vector<std::string> const segments = segment_paths(media_playlists("changing").front());
  ASSERT_GE(segments.size(), 3u);
  std::string const ts = segments[1];
  ASSERT_EQ(ts.substr(ts.size() - 5), "-2.ts") << ts;
  std::string const path = ts.substr(0, ts.size() - 5) + "-Seg1-Frag2";
  std::string copy_path = path;
  for(std::size_t at = copy_path.find("changing"); at != std::string::npos;
      at = copy_path.find("changing", at))
    copy_path.replace(at, 8, "changed_copy");
  asked_t const first = ask(path);
  ASSERT_EQ(first.answer.status, 200) << first.answer.body << httpd_->error_log();
  asked_t const kept = ask(path);
  ASSERT_EQ(kept.sample_loads, 0u) << "kept" << kept.log;
  ASSERT_TRUE(kept.answer.body == first.answer.body);

  std::string const other = with_other_samples(
    trov_test::read_text_file(media_->path() + "/video_320.mp4"));
  httpd_->write_document("vod/changing.mp4", other);
  httpd_->write_document("vod/changed_copy.mp4", other);
  httpd_->write_document("vod/changed_copy.ism", single_file_manifest("changed_copy.mp4"));
  http_answer_t const fresh =
    http_request(httpd_->url(copy_path));
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  ASSERT_EQ(fresh.body.size(), first.answer.body.size());
  ASSERT_FALSE(fresh.body == first.answer.body) << "other sample bytes";

  asked_t const after = ask(path);
  EXPECT_EQ(after.answer.status, 200);
  EXPECT_GT(after.sample_loads, 0u) << "made afresh";
  EXPECT_TRUE(after.answer.body == fresh.body) << "the new file's bytes";
  EXPECT_NE(after.answer.header("etag"), first.answer.header("etag"));
  // Settled, the new file's fragment is kept again, over its new bytes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(ask(path).answer.status, 200);
  asked_t const kept_again = ask(path);
  EXPECT_EQ(kept_again.sample_loads, 0u) << "kept" << kept_again.log;
  EXPECT_TRUE(kept_again.answer.body == fresh.body) << "the new file's bytes";
}

// A segment over a remote source depends on more than local files: each
// answer is made afresh, and is the same.
TEST_F(mod_quillon_kept_made_segment, a_segment_over_a_remote_source_is_never_kept)
{
  std::vector<std::string> const playlists = media_playlists("remote");
  ASSERT_FALSE(playlists.empty()) << httpd_->error_log();
  std::vector<std::string> const segments = segment_paths(playlists.front());
  ASSERT_GE(segments.size(), 2u);
  asked_t const first = ask(segments[1]);
  ASSERT_EQ(first.answer.status, 200) << first.answer.body << httpd_->error_log();
  for(int round = 0; round != 2; ++round)
  {
    asked_t const again = ask(segments[1]);
    EXPECT_EQ(again.answer.status, 200);
    EXPECT_TRUE(again.answer.body == first.answer.body);
    EXPECT_GT(again.sample_loads, 0u) << "made afresh";
  }
}

} // namespace
