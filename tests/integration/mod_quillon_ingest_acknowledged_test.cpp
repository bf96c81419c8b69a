// What an encoder is told about its push matches what the module stored,
// through the real module in a private httpd: a body whose last fragment
// is cut is refused (the encoder retries) while the whole fragments before
// it stay; an encoder killed mid-push leaves nothing listed that is not
// stored; an encoder that restarts stamping from zero is either stored
// after what is there (restart_on_encoder_reconnect) or refused with 409
// and a warning, never acknowledged and dropped.

#include "ingest_test_util.h"
#include "live_push_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::fragment_row_t;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;
using trov_test::sqlite;

std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";

// The top-level boxes of a body: (type, offset, size).
struct top_t
{
  std::string type;
  std::size_t offset = 0;
  std::size_t size = 0;
};

std::vector<top_t> top_level(std::string const& body)
{
  std::vector<top_t> boxes;
  std::size_t at = 0;
  while(body.size() - at >= 8)
  {
    auto byte = [&](std::size_t i) { return uint64_t(static_cast<uint8_t>(body[at + i])); };
    std::size_t const size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    if(size < 8 || size > body.size() - at)
      break;
    boxes.push_back({body.substr(at + 4, 4), at, size});
    at += size;
  }
  return boxes;
}

// An encoder's body: the init segment, then every fragment.
std::string push_body(std::string const& file)
{
  trov_test::live_fragments_t const cut = trov_test::cut_fragments(file);
  std::string body = cut.init;
  for(std::string const& fragment : cut.fragments)
    body += fragment;
  return body;
}

// The seconds the HLS media playlists of publishing point `point` list
// (the longest of its variants), each listed segment asked for: every one
// must answer 200, or the playlist names media that is not stored.
double expect_listed_segments_stored(trov_test::httpd_fixture_t const& httpd,
                                     std::string const& point)
{
  std::string const base = httpd.url("/live/" + point + ".isml/");
  http_answer_t const master = http_request(base + point + ".m3u8");
  EXPECT_EQ(master.status, 200) << master.body;
  double longest = 0;
  for(std::string const& variant : trov_test::uris_of(master.body))
  {
    http_answer_t const media = http_request(base + variant);
    // A variant without a whole segment yet lists nothing.
    if(media.status == 404 && media.body.find("No fragments") != std::string::npos)
      continue;
    EXPECT_EQ(media.status, 200) << variant << ": " << media.body;
    double seconds = 0;
    for(std::string const& line : trov_test::lines_of(media.body))
      if(line.rfind("#EXTINF:", 0) == 0)
        seconds += std::atof(line.c_str() + 8);
    longest = std::max(longest, seconds);
    for(std::string const& segment : trov_test::uris_of(media.body))
    {
      http_answer_t const answer = http_request(base + segment);
      EXPECT_EQ(answer.status, 200) << segment << " listed in " << variant << ": " << answer.body;
    }
  }
  return longest;
}

// The decode times of a file's video packets, as ffprobe reads them.
std::vector<int64_t> video_decode_times(std::string const& file)
{
  std::string output;
  run_capturing("ffprobe -v error -select_streams v:0 -show_entries packet=dts"
                " -of csv=p=0 '" + file + "'",
                output);
  std::vector<int64_t> times;
  for(std::string const& line : trov_test::lines_of(output))
    if(!line.empty() && line != "N/A")
      times.push_back(std::atoll(line.c_str()));
  return times;
}

class mod_quillon_ingest_acknowledged
  : public trov_test::module_suite_t<mod_quillon_ingest_acknowledged>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-ingest-ack");
    std::string const dir = media_->path();
    std::string output;
    // Two encodings that both count from zero and differ in every
    // fragment: the first push, and the restarted encoder's.
    auto make = [&](char const* picture, int seconds, char const* out) {
      return run_capturing(ffmpeg + " -f lavfi -i " + picture +
                             "=size=320x180:rate=25 -f lavfi -i sine=frequency=440:"
                             "sample_rate=48000 -t " + std::to_string(seconds) +
                             " -c:v libx264 -preset veryfast -bf 2 -g 25 -keyint_min 25"
                             " -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 64k " + dir +
                             "/" + out,
                           output);
    };
    auto remux = [&](char const* in, char const* format, char const* out) {
      return run_capturing(ffmpeg + " -i " + dir + "/" + in + " -c copy " + format + " " +
                             dir + "/" + out,
                           output);
    };
    char const* const cmaf = "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof";
    char const* const ismv = "-f ismv -movflags frag_keyframe";
    note_media(make("testsrc2", 6, "first.mp4") && make("testsrc", 4, "second.mp4") &&
                 remux("first.mp4", cmaf, "first-cmaf.mp4") &&
                 remux("second.mp4", cmaf, "second-cmaf.mp4") &&
                 remux("first.mp4", ismv, "first-ismv.ismv") &&
                 remux("second.mp4", ismv, "second-ismv.ismv") &&
                 run_capturing(ffmpeg + " -i " + dir + "/first.mp4 -c copy -f mpegts " + dir +
                                 "/segment.ts",
                               output),
               output);
    if(!made_ || !trov_test::httpd_available())
      return;
    httpd_ = trov_test::new_live_httpd();
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("ffprobe -version", "no ffprobe"),
             trov_test::missing_program("sqlite3 -version", "no sqlite3") };
  }

  static std::string file(std::string const& name) { return media_->path() + "/" + name; }
  static std::string live_dir() { return httpd_->document_root() + "/live"; }

  /// POSTs `body` (chunked, as encoders send) to stream `stream` of
  /// publishing point `point`, with `query` behind the path.
  static http_answer_t post(std::string const& point, std::string const& stream,
                            std::string const& body, std::string const& query = "")
  {
    std::string const path = media_->write_file("body-" + point + "-" + stream, body);
    return http_request(httpd_->url("/live/" + point + ".isml/Streams(" + stream + ")" + query),
                        "-X POST -H 'Transfer-Encoding: chunked' --data-binary @" + path);
  }

  static std::vector<fragment_row_t> rows_of(std::string const& point, std::string const& stream)
  {
    std::vector<fragment_row_t> rows;
    for(fragment_row_t const& row : trov_test::fragment_rows(live_dir() + "/" + point + ".db3"))
      if(row.name == stream + ".ismv")
        rows.push_back(row);
    return rows;
  }
};

// The end of the body is where the encoder believes its last fragment
// went: a body that stops inside a box, or after a moof without its mdat,
// is refused with 400 (which an encoder retries) and says why; the whole
// fragments before the cut are stored.
TEST_F(mod_quillon_ingest_acknowledged, a_body_cut_in_its_last_fragment_is_refused)
{
  std::string const body = push_body(file("first-cmaf.mp4"));
  std::vector<top_t> const boxes = top_level(body);
  ASSERT_GE(boxes.size(), 6u);
  top_t const& last_mdat = boxes.back();
  top_t const& last_moof = boxes[boxes.size() - 2];
  ASSERT_EQ(last_mdat.type, "mdat");
  ASSERT_EQ(last_moof.type, "moof");
  std::size_t fragments = 0;
  for(top_t const& box : boxes)
    fragments += box.type == "moof";
  struct case_t
  {
    char const* stream;
    std::size_t end;
    char const* says;
  } const cases[] = {
    { "mid-mdat", last_mdat.offset + last_mdat.size / 2, "ended inside" },
    { "mdat-header", last_mdat.offset + 4, "ended inside" },
    { "mid-moof", last_moof.offset + last_moof.size / 2, "ended inside" },
    { "moof-alone", last_mdat.offset, "without its mdat" },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.stream);
    http_answer_t const answer = post("cut", c.stream, body.substr(0, c.end));
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_NE(answer.body.find(c.says), std::string::npos) << answer.body;
    // Both tracks of every fragment but the last.
    std::vector<fragment_row_t> const rows = rows_of("cut", c.stream);
    EXPECT_EQ(rows.size(), 2 * (fragments - 1));
    std::vector<uint8_t> const media = trov_test::read_bytes(
      trov_test::point_media_dir(live_dir(), "cut") + "/" + c.stream + ".ismv");
    for(fragment_row_t const& row : rows)
      EXPECT_EQ(trov_test::whole_fragment_problem(media, row), "") << row.offset;
  }
  // The whole body is taken.
  EXPECT_EQ(post("cut", "whole", body).status, 200);
  EXPECT_EQ(rows_of("cut", "whole").size(), 2 * fragments);
}

// An MPEG-TS segment is whole packets: one cut inside a packet is refused
// and nothing of it is stored.
TEST_F(mod_quillon_ingest_acknowledged, a_ts_segment_cut_inside_a_packet_is_refused)
{
  std::string const segment = trov_test::read_text_file(file("segment.ts"));
  ASSERT_GT(segment.size(), 188u * 100);
  std::string const path = media_->write_file("cut.ts", segment.substr(0, segment.size() - 100));
  http_answer_t const cut =
    http_request(httpd_->url("/live/ts-cut.isml/Streams(cut)/seg-1.ts"), "--data-binary @" + path);
  EXPECT_EQ(cut.status, 400) << cut.body;
  EXPECT_NE(cut.body.find("ended inside"), std::string::npos) << cut.body;
  EXPECT_EQ(sqlite(live_dir() + "/ts-cut.db3", "select count(*) from fragments"), "0\n");
}

// An encoder killed in the middle of a push (a fragment in flight) leaves
// only fragments whose bytes are stored: every row lies within the media
// file, and every segment the HLS playlists list answers 200.
TEST_F(mod_quillon_ingest_acknowledged, an_encoder_killed_mid_push_leaves_nothing_unstored_listed)
{
  struct case_t
  {
    char const* point;
    char const* format;
  } const cases[] = {
    { "killed-ismv", "-f ismv -movflags isml+frag_keyframe" },
    { "killed-cmaf", "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof" },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.point);
    std::string output;
    // Killed (SIGKILL) 5 s into a 6-s push at its own pace.
    run_capturing("(" + ffmpeg + " -re -i " + file("first.mp4") + " -c copy " + c.format +
                    " -method POST '" + httpd_->url("/live/" + std::string(c.point) +
                                                    ".isml/Streams(cam)") +
                    "' & pid=$!; sleep 5; kill -9 $pid; wait $pid) 2>&1",
                  output);
    std::vector<fragment_row_t> const rows = rows_of(c.point, "cam");
    ASSERT_FALSE(rows.empty()) << output;
    std::vector<uint8_t> const media =
      trov_test::read_bytes(trov_test::point_media_dir(live_dir(), c.point) + "/cam.ismv");
    for(fragment_row_t const& row : rows)
      EXPECT_EQ(trov_test::whole_fragment_problem(media, row), "")
        << row.track_name << " at " << row.offset;
    EXPECT_GT(expect_listed_segments_stored(*httpd_, c.point), 0.0);
  }
}

// An encoder that restarts counting from zero (ffmpeg's default) sends
// fragments at times already stored that are not the stored ones. With
// restart_on_encoder_reconnect its push goes after the stream (its times,
// those of every track, moved on by one offset); without it, the push is
// refused with 409 and a warning says why. The same push again is a
// retransmission: taken, nothing added.
TEST_F(mod_quillon_ingest_acknowledged, an_encoder_restarted_from_zero_is_stored_after_or_refused)
{
  struct case_t
  {
    char const* point;
    char const* first;
    char const* second;
    bool option;
  } const cases[] = {
    { "restart-cmaf", "first-cmaf.mp4", "second-cmaf.mp4", true },
    { "restart-ismv", "first-ismv.ismv", "second-ismv.ismv", true },
    { "refuse-cmaf", "first-cmaf.mp4", "second-cmaf.mp4", false },
    { "refuse-ismv", "first-ismv.ismv", "second-ismv.ismv", false },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.point);
    std::string const first = push_body(file(c.first));
    std::string const second = push_body(file(c.second));
    std::string const query = c.option ? "?restart_on_encoder_reconnect=true" : "";
    ASSERT_EQ(post(c.point, "cam", first, query).status, 200);
    std::vector<fragment_row_t> const before = rows_of(c.point, "cam");
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(post(c.point, "cam", first).status, 200);
    EXPECT_EQ(rows_of(c.point, "cam").size(), before.size()) << "a retransmission adds nothing";

    http_answer_t const again = post(c.point, "cam", second);
    std::string const db = live_dir() + "/" + c.point + ".db3";
    if(!c.option)
    {
      EXPECT_EQ(again.status, 409) << again.body;
      EXPECT_EQ(rows_of(c.point, "cam").size(), before.size());
      std::string const log = httpd_->error_log();
      std::size_t const warning = log.find("differs from the one stored");
      ASSERT_NE(warning, std::string::npos) << log;
      std::string const line = log.substr(log.rfind('\n', warning) + 1,
                                          log.find('\n', warning) - log.rfind('\n', warning));
      EXPECT_NE(line.find(":warn]"), std::string::npos) << line;
      EXPECT_NE(line.find("stream time"), std::string::npos) << line;
      EXPECT_NE(line.find("fragment time"), std::string::npos) << line;
      continue;
    }
    EXPECT_EQ(again.status, 200) << again.body;
    std::vector<fragment_row_t> const rows = rows_of(c.point, "cam");
    // As many rows as the second push alone stores in a point of its own.
    std::string const alone = std::string(c.point) + "-alone";
    ASSERT_EQ(post(alone, "cam2", second).status, 200);
    EXPECT_EQ(rows.size(), before.size() + rows_of(alone, "cam2").size());
    // Per track, the second push's rows follow the first push's end: no
    // time stored twice, none going back (but for the encoder's priming of
    // its first audio fragment, which it dates before its zero: at most a
    // tenth of a second).
    std::string const times = sqlite(
      db, "select s.track_id, f.time, f.duration from fragments f join streams s"
          " on s.id = f.stream_id where s.name = 'cam.ismv' order by f.id");
    std::map<std::string, uint64_t> end_of;
    std::map<std::string, uint64_t> timescale_of;
    for(std::string const& line : trov_test::lines_of(
          sqlite(db, "select track_id, timescale from streams where name = 'cam.ismv'")))
      timescale_of[line.substr(0, line.find('|'))] = std::stoull(line.substr(line.find('|') + 1));
    for(std::string const& line : trov_test::lines_of(times))
    {
      std::istringstream in(line);
      std::string track, time, duration;
      std::getline(in, track, '|');
      std::getline(in, time, '|');
      std::getline(in, duration, '|');
      uint64_t const t = std::stoull(time);
      EXPECT_GE(t + timescale_of[track] / 10, end_of[track]) << line;
      end_of[track] = t + std::stoull(duration);
    }
    // What was pushed, both times, frame for frame, and its decode times
    // as stored in the moofs go on from the first push's.
    std::string const stored = trov_test::point_media_dir(live_dir(), c.point) + "/cam.ismv";
    std::string const video = media_->path() + "/" + c.point + "-video.mp4";
    trov_test::write_track_file(stored, rows, "video", video);
    std::vector<std::string> expected = trov_test::decoded_hashes(file("first.mp4"), "v:0");
    std::vector<std::string> const then = trov_test::decoded_hashes(file("second.mp4"), "v:0");
    expected.insert(expected.end(), then.begin(), then.end());
    EXPECT_EQ(trov_test::decoded_hashes(video, "v:0"), expected);
    std::vector<int64_t> const dts = video_decode_times(video);
    ASSERT_EQ(dts.size(), expected.size());
    EXPECT_TRUE(std::is_sorted(dts.begin(), dts.end()) &&
                std::adjacent_find(dts.begin(), dts.end()) == dts.end());
    // The archive lists both pushes, and serves all of it.
    // (The first push alone makes one whole 4-s segment.)
    EXPECT_GE(expect_listed_segments_stored(*httpd_, c.point), 8.0);
    std::filesystem::remove(stored);
  }
}

} // namespace
