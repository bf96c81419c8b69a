// What an encoder is told about its push matches what the module stored,
// through the real module in a private httpd: a body whose last fragment
// is cut is refused (the encoder retries) while the whole fragments before
// it stay; an encoder killed mid-push leaves nothing listed that is not
// stored; an encoder that restarts stamping from zero is either stored
// after what is there (restart_on_encoder_reconnect) or refused with 409
// and a warning, never acknowledged and dropped.

#include "ingest_test_util.h"
#include "live_push_util.h"
#include "live_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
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

// The fragment (moof and mdat) with the tfdt of each traf set to
// `time_of(track_id)`; written as version 1.
std::string retimed(std::string fragment, std::function<uint64_t(uint32_t)> const& time_of)
{
  auto u32 = [&fragment](std::size_t at) {
    return (uint32_t(uint8_t(fragment[at])) << 24) | (uint32_t(uint8_t(fragment[at + 1])) << 16) |
           (uint32_t(uint8_t(fragment[at + 2])) << 8) | uint32_t(uint8_t(fragment[at + 3]));
  };
  uint32_t track_id = 0;
  for(std::size_t at = 8; at + 8 <= fragment.size();)
  {
    std::string const type = fragment.substr(at + 4, 4);
    uint32_t const size = u32(at);
    if(type == "traf")
    {
      at += 8; // into it
      continue;
    }
    if(type == "tfhd")
      track_id = u32(at + 12);
    if(type == "tfdt")
    {
      // Both versions rewritten in place: a version-0 tfdt keeps its
      // 32 bits, enough for the times of these short files.
      uint64_t const time = time_of(track_id);
      if(fragment[at + 8] == 1)
        for(int i = 0; i != 8; ++i)
          fragment[at + 12 + i] = char(time >> (56 - 8 * i));
      else
        for(int i = 0; i != 4; ++i)
          fragment[at + 12 + i] = char(time >> (24 - 8 * i));
    }
    if(type == "mdat" || size < 8)
      break;
    at += size;
  }
  return fragment;
}

// Per track of stream `stream`: (time, duration) of every stored row, in
// time order.
std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>>
stored_times(std::string const& db, std::string const& stream)
{
  std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> times;
  for(std::string const& line : trov_test::lines_of(
        sqlite(db, "select s.track_id, f.time, f.duration from fragments f join streams s on "
                   "s.id = f.stream_id where s.name = '" + stream + ".ismv' order by f.time")))
  {
    std::istringstream in(line);
    std::string track, time, duration;
    std::getline(in, track, '|');
    std::getline(in, time, '|');
    std::getline(in, duration, '|');
    times[track].emplace_back(std::stoull(time), std::stoull(duration));
  }
  return times;
}

// No two stored fragments of a track overlap.
void expect_no_overlap(std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> const& times)
{
  for(auto const& track : times)
    for(std::size_t i = 1; i < track.second.size(); ++i)
      EXPECT_GE(track.second[i].first, track.second[i - 1].first + track.second[i - 1].second)
        << "track " << track.first << " row " << i;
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
    auto make = [&](char const* picture, int seconds, char const* out,
                    char const* format = "") {
      return run_capturing(ffmpeg + " -f lavfi -i " + picture +
                             "=size=320x180:rate=25 -f lavfi -i sine=frequency=440:"
                             "sample_rate=48000 -t " + std::to_string(seconds) +
                             " -c:v libx264 -preset veryfast -bf 2 -g 25 -keyint_min 25"
                             " -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 64k " + format +
                             " " + dir + "/" + out,
                           output);
    };
    auto remux = [&](char const* in, char const* format, char const* out) {
      return run_capturing(ffmpeg + " -i " + dir + "/" + in + " -c copy " + format + " " +
                             dir + "/" + out,
                           output);
    };
    char const* const cmaf = "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof";
    char const* const ismv = "-f ismv -movflags frag_keyframe";
    char const* const isml = "-f ismv -movflags isml+frag_keyframe";
    note_media(make("testsrc2", 6, "first.mp4") && make("testsrc", 4, "second.mp4") &&
                 remux("first.mp4", cmaf, "first-cmaf.mp4") &&
                 // Each track on its own, as encoders that push audio and
                 // video into streams of their own.
                 remux("first.mp4", (std::string("-an ") + cmaf).c_str(), "first-video.mp4") &&
                 remux("first.mp4", (std::string("-vn ") + cmaf).c_str(), "first-audio.mp4") &&
                 remux("second.mp4", cmaf, "second-cmaf.mp4") &&
                 remux("first.mp4", ismv, "first-ismv.ismv") &&
                 remux("second.mp4", ismv, "second-ismv.ismv") &&
                 // Encoded as a live encoder sends it, each track's fragments
                 // in moofs of their own, the audio's first dated before
                 // zero (its priming).
                 make("testsrc2", 6, "first-isml.ismv", isml) &&
                 make("testsrc", 4, "second-isml.ismv", isml) &&
                 run_capturing(ffmpeg + " -i " + dir + "/first.mp4 -c copy -f mpegts " + dir +
                                 "/segment.ts",
                               output) &&
                 // An HLS push with fMP4 segments, the same encoder's push
                 // started again 3 s into its source (a moov of other size:
                 // its edit list), and one with other codec settings.
                 hls(dir, "", "first.mp4", "-c copy", "hls-a", output) &&
                 hls(dir, "-ss 3", "first.mp4", "-t 3 -c copy", "hls-b", output) &&
                 hls(dir, "", "second.mp4", "-c:a copy -c:v libx264 -preset veryfast -g 25"
                     " -s 640x360 -pix_fmt yuv420p", "hls-c", output),
               output);
    if(!made_ || !trov_test::httpd_available())
      return;
    httpd_ = trov_test::new_live_httpd();
    start_server();
  }

  // What ffmpeg writes for HLS with fMP4 segments of `in` into folder
  // `out`: init.mp4, index.m3u8 and index<n>.m4s.
  static bool hls(std::string const& dir, char const* before, char const* in,
                  char const* codecs, char const* out, std::string& output)
  {
    return run_capturing("mkdir -p " + dir + "/" + out + " && " + ffmpeg + " " + before +
                           " -i " + dir + "/" + in + " " + codecs +
                           " -f hls -hls_segment_type fmp4 -hls_time 2 -hls_playlist_type vod " +
                           dir + "/" + out + "/index.m3u8",
                         output);
  }

  /// POSTs the init segment, then every segment of the HLS folder `folder`
  /// into stream `stream`, one request each, as ffmpeg's HLS push does; the
  /// statuses in order.
  static std::vector<int> post_hls(std::string const& point, std::string const& stream,
                                   std::string const& folder, std::string const& query = "")
  {
    std::string const url = httpd_->url("/live/" + point + ".isml/Streams(" + stream + ")/");
    std::vector<std::string> names = { "init.mp4" };
    for(std::string const& uri : trov_test::uris_of(trov_test::read_text_file(file(folder + "/index.m3u8"))))
      names.push_back(uri);
    std::vector<int> statuses;
    for(std::string const& name : names)
      statuses.push_back(http_request(url + name + (name == "init.mp4" ? query : ""),
                                      "-X POST --data-binary @" + file(folder + "/" + name))
                           .status);
    return statuses;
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
    // Killed (SIGKILL) 5 s into a 6-s push at its own pace, and not before
    // both of its tracks have stored two fragments (a point lists nothing
    // before both have media, nor a segment that may still grow; a loaded
    // machine may take ffmpeg seconds to start).
    std::string const db = live_dir() + "/" + c.point + ".db3";
    run_capturing("(" + ffmpeg + " -re -i " + file("first.mp4") + " -c copy " + c.format +
                    " -method POST '" + httpd_->url("/live/" + std::string(c.point) +
                                                    ".isml/Streams(cam)") +
                    "' & pid=$!; sleep 5; for i in $(seq 150); do [ \"$(sqlite3 -readonly '" + db +
                    "' 'select count(*) from (select stream_id from fragments group by stream_id"
                    " having count(*) >= 2)' 2>/dev/null)\" = 2 ]"
                    " && break; sleep 0.1; done; kill -9 $pid; wait $pid) 2>&1",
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
// refused with 409 and a warning says why. Without the option, the same
// push again is a retransmission: taken, nothing added (with it, a push
// that begins again at the stream's first fragment is a restarted encoder
// whatever its bytes: see the_same_file_pushed_again_from_zero_is_a_restart).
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
    { "restart-isml", "first-isml.ismv", "second-isml.ismv", true },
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
    if(!c.option)
    {
      EXPECT_EQ(post(c.point, "cam", first).status, 200);
      EXPECT_EQ(rows_of(c.point, "cam").size(), before.size()) << "a retransmission adds nothing";
    }

    // Rows per track of the first push.
    std::map<std::string, std::size_t> first_rows;
    for(std::string const& line : trov_test::lines_of(sqlite(
          live_dir() + "/" + c.point + ".db3",
          "select s.track_id, count(*) from fragments f join streams s on s.id = f.stream_id"
          " where s.name = 'cam.ismv' group by s.track_id")))
      first_rows[line.substr(0, line.find('|'))] = std::stoul(line.substr(line.find('|') + 1));
    http_answer_t const again = post(c.point, "cam", second);
    std::string const db = live_dir() + "/" + c.point + ".db3";
    if(!c.option)
    {
      EXPECT_EQ(again.status, 409) << again.body;
      EXPECT_EQ(rows_of(c.point, "cam").size(), before.size());
      std::string const log = httpd_->error_log();
      std::size_t const warning = log.find("differs from what is stored there");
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
    // time stored twice, none going back, not even the first audio
    // fragment that the encoder dates before its zero (its priming).
    std::string const times = sqlite(
      db, "select s.track_id, f.time, f.duration from fragments f join streams s"
          " on s.id = f.stream_id where s.name = 'cam.ismv' order by f.id");
    std::map<std::string, uint64_t> end_of;
    std::map<std::string, std::size_t> row_of;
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
      EXPECT_GE(t, end_of[track]) << line;
      // Within the second push a track has no hole either: a shift that
      // grew for one track moved no other that had begun.
      if(++row_of[track] > first_rows[track] + 1)
      {
        EXPECT_EQ(t, end_of[track]) << line;
      }
      end_of[track] = t + std::stoull(duration);
    }
    // What was pushed, both times, frame for frame, and its decode times
    // as stored in the moofs go on from the first push's. The pushed files
    // themselves are the reference: the live-style ones are encodes of
    // their own, and two libx264 encodes of one source need not give the
    // same pictures on a busy machine.
    std::string const stored = trov_test::point_media_dir(live_dir(), c.point) + "/cam.ismv";
    std::string const video = media_->path() + "/" + c.point + "-video.mp4";
    trov_test::write_track_file(stored, rows, "video", video);
    std::vector<std::string> expected = trov_test::decoded_hashes(file(c.first), "v:0");
    std::vector<std::string> const then = trov_test::decoded_hashes(file(c.second), "v:0");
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

// ffmpeg's HLS push with fMP4 segments, killed and started again a few
// seconds into its source: its new init segment's moov is not the one the
// stored fragments were written under (another size: its edit list), yet
// describes the same tracks. Every fragment of both pushes stays readable
// in every output. An init of other codec settings would make them
// unreadable: it is refused, and so are the segments that follow it.
TEST_F(mod_quillon_ingest_acknowledged, an_hls_push_restarted_with_a_new_init_keeps_its_fragments)
{
  std::string const point = "hls-restart";
  ASSERT_NE(std::filesystem::file_size(file("hls-a/init.mp4")),
            std::filesystem::file_size(file("hls-b/init.mp4")));
  for(int status : post_hls(point, "cam", "hls-a", "?restart_on_encoder_reconnect=true&archiving=true"))
    EXPECT_EQ(status, 200);
  for(int status : post_hls(point, "cam", "hls-b"))
    EXPECT_EQ(status, 200);
  std::size_t const rows = rows_of(point, "cam").size();
  // 6 s, then 3 s more.
  EXPECT_GE(expect_listed_segments_stored(*httpd_, point), 8.0);
  expect_no_overlap(stored_times(live_dir() + "/" + point + ".db3", "cam"));

  std::vector<int> const refused = post_hls(point, "cam", "hls-c");
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0], 409);
  EXPECT_EQ(refused[1], 409);
  EXPECT_EQ(rows_of(point, "cam").size(), rows);
  EXPECT_NE(httpd_->error_log().find("other sample descriptions"), std::string::npos);
  EXPECT_GE(expect_listed_segments_stored(*httpd_, point), 8.0);

  // Ended, the playlists are read from their start: ffmpeg decodes all of
  // both pushes.
  ASSERT_EQ(post(point, "cam", trov_test::empty_mfra).status, 200);
  std::string const base = httpd_->url("/live/" + point + ".isml/" + point);
  std::string output;
  EXPECT_TRUE(run_capturing("timeout 60 ffmpeg -v error -i '" + base +
                              ".m3u8?hls_trov=true' -f null -", output))
    << output;
  EXPECT_EQ(output, "");
}

// A restarted encoder that posts one fragment per request (CMAF ingest,
// ffmpeg's HLS and DASH pushes) is stored exactly as the same restart in
// one body: the shift decided at its first fragment is kept for the
// requests that follow, so no row drifts into another.
TEST_F(mod_quillon_ingest_acknowledged, a_restart_pushed_fragment_by_fragment_is_stored_as_in_one_body)
{
  std::string const option = "?restart_on_encoder_reconnect=true";
  ASSERT_EQ(post("one-body", "cam", push_body(file("first-cmaf.mp4")), option).status, 200);
  ASSERT_EQ(post("one-body", "cam", push_body(file("second-cmaf.mp4"))).status, 200);

  ASSERT_EQ(post("by-fragment", "cam", push_body(file("first-cmaf.mp4")), option).status, 200);
  trov_test::live_fragments_t const second = trov_test::cut_fragments(file("second-cmaf.mp4"));
  ASSERT_EQ(post("by-fragment", "cam", second.init).status, 200);
  for(std::string const& fragment : second.fragments)
    ASSERT_EQ(post("by-fragment", "cam", fragment).status, 200);

  auto const one_body = stored_times(live_dir() + "/one-body.db3", "cam");
  auto const by_fragment = stored_times(live_dir() + "/by-fragment.db3", "cam");
  EXPECT_EQ(by_fragment, one_body);
  expect_no_overlap(by_fragment);
  std::string const db = live_dir() + "/by-fragment.db3";
  std::vector<fragment_row_t> const rows = rows_of("by-fragment", "cam");
  std::vector<uint8_t> const media =
    trov_test::read_bytes(trov_test::point_media_dir(live_dir(), "by-fragment") + "/cam.ismv");
  for(fragment_row_t const& row : rows)
    EXPECT_EQ(trov_test::whole_fragment_problem(media, row), "") << row.offset;
  ASSERT_EQ(post("by-fragment", "cam", trov_test::empty_mfra).status, 200);
  std::string output;
  EXPECT_TRUE(run_capturing("timeout 60 ffmpeg -v error -i '" +
                              httpd_->url("/live/by-fragment.isml/by-fragment.m3u8") +
                              "' -f null -", output))
    << output;
  EXPECT_EQ(output.find("non monotonically increasing dts"), std::string::npos) << output;
}

// A CMAF encoder or a retrying uploader posts one fragment per request,
// some of them again, some late. With restart_on_encoder_reconnect each
// goes where it belongs: one stored already is taken once, a late one
// fills its hole at its own time and moves nothing after it. The point
// stores and lists the file's fragments once each, at their times, as the
// same file pushed in one body.
TEST_F(mod_quillon_ingest_acknowledged, fragments_resent_or_late_are_stored_once_at_their_times)
{
  std::string const option = "?restart_on_encoder_reconnect=true";
  trov_test::live_fragments_t const cut = trov_test::cut_fragments(file("first-cmaf.mp4"));
  ASSERT_EQ(cut.fragments.size(), 6u);
  ASSERT_EQ(post("in-order", "cam", push_body(file("first-cmaf.mp4")), option).status, 200);
  auto const stored = stored_times(live_dir() + "/in-order.db3", "cam");
  http_answer_t const listed = http_request(httpd_->url("/live/in-order.isml/Manifest"));
  ASSERT_EQ(listed.status, 200) << listed.body;
  std::vector<trov_test::smooth_stream_t> const chunks = trov_test::smooth_streams(listed.body);
  ASSERT_EQ(chunks.size(), 2u) << listed.body;

  struct case_t
  {
    char const* point;
    std::vector<std::size_t> order;
  } const cases[] = {
    { "resent", { 0, 1, 2, 3, 4, 1, 2, 3, 4, 5 } },
    { "first-late", { 1, 2, 3, 4, 0, 5 } },
    { "second-late", { 0, 2, 3, 4, 1, 5 } },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.point);
    ASSERT_EQ(post(c.point, "cam", cut.init, option).status, 200);
    for(std::size_t fragment : c.order)
    {
      http_answer_t const answer = post(c.point, "cam", cut.fragments[fragment]);
      ASSERT_EQ(answer.status, 200) << "fragment " << fragment << ": " << answer.body;
    }
    EXPECT_EQ(stored_times(live_dir() + "/" + c.point + ".db3", "cam"), stored);
    http_answer_t const manifest =
      http_request(httpd_->url("/live/" + std::string(c.point) + ".isml/Manifest"));
    ASSERT_EQ(manifest.status, 200) << manifest.body;
    std::vector<trov_test::smooth_stream_t> const listing = trov_test::smooth_streams(manifest.body);
    ASSERT_EQ(listing.size(), chunks.size()) << manifest.body;
    for(std::size_t i = 0; i != chunks.size(); ++i)
      EXPECT_EQ(listing[i].times, chunks[i].times) << chunks[i].name;
  }
}

// A point whose video has arrived and whose audio has only announced
// itself (its encoder pushes its fragments in a moment): nothing is listed
// yet, by the MPD and the HLS playlists alike, as a track listed alone could
// not be joined by the other in what players read; once the audio's
// fragments are stored, both list the two tracks.
TEST_F(mod_quillon_ingest_acknowledged, a_point_is_listed_once_each_of_its_tracks_has_media)
{
  std::string const point = "tracks-apart";
  ASSERT_EQ(post(point, "video", push_body(file("first-video.mp4"))).status, 200);
  trov_test::live_fragments_t const audio = trov_test::cut_fragments(file("first-audio.mp4"));
  ASSERT_FALSE(audio.fragments.empty());
  ASSERT_EQ(post(point, "audio", audio.init).status, 200);

  std::string const base = "/live/" + point + ".isml/" + point;
  auto media_playlist = [&] {
    http_answer_t const master = http_request(httpd_->url(base + ".m3u8"));
    std::smatch name;
    static std::regex const line("\n(" + point + "-[^\n]*\\.m3u8)");
    if(master.status != 200 || !std::regex_search(master.body, name, line))
      return http_answer_t{};
    return http_request(httpd_->url("/live/" + point + ".isml/" + std::string(name[1])));
  };
  http_answer_t const waiting_mpd = http_request(httpd_->url(base + ".mpd"));
  EXPECT_EQ(waiting_mpd.status, 404) << waiting_mpd.body;
  EXPECT_NE(media_playlist().status, 200) << "a playlist lists the video alone";

  for(std::string const& fragment : audio.fragments)
    ASSERT_EQ(post(point, "audio", fragment).status, 200);
  http_answer_t const mpd = http_request(httpd_->url(base + ".mpd"));
  ASSERT_EQ(mpd.status, 200) << mpd.body;
  EXPECT_NE(mpd.body.find("contentType=\"audio\""), std::string::npos) << mpd.body;
  EXPECT_NE(mpd.body.find("contentType=\"video\""), std::string::npos) << mpd.body;
  EXPECT_EQ(media_playlist().status, 200);
}

// An encoder that pushes the same file again from zero (a playout started
// again) sends the very fragments it sent before. With
// restart_on_encoder_reconnect that is a restart, stored after the
// stream, not a retransmission; a fragment sent again is a retransmission,
// taken once and logged.
TEST_F(mod_quillon_ingest_acknowledged, the_same_file_pushed_again_from_zero_is_a_restart)
{
  std::string const body = push_body(file("first-cmaf.mp4"));
  ASSERT_EQ(post("repush", "cam", body, "?restart_on_encoder_reconnect=true").status, 200);
  std::size_t const once = rows_of("repush", "cam").size();
  ASSERT_EQ(post("repush", "cam", body).status, 200);
  EXPECT_EQ(rows_of("repush", "cam").size(), 2 * once);
  expect_no_overlap(stored_times(live_dir() + "/repush.db3", "cam"));
  EXPECT_GE(expect_listed_segments_stored(*httpd_, "repush"), 11.0);

  // The encoder's last fragment again, as a reconnecting encoder resends it.
  trov_test::live_fragments_t const cut = trov_test::cut_fragments(file("first-cmaf.mp4"));
  ASSERT_EQ(post("repush", "cam", cut.fragments.back()).status, 200);
  EXPECT_EQ(rows_of("repush", "cam").size(), 2 * once);
  EXPECT_NE(httpd_->error_log().find("a retransmission, acknowledged and not stored again"),
            std::string::npos);
}

// A fragment whose time lies inside a stored one is refused with 409 and
// a warning, nothing of it stored; with restart_on_encoder_reconnect it is
// a restarted encoder's, stored after the stream.
TEST_F(mod_quillon_ingest_acknowledged, a_fragment_overlapping_a_stored_one_is_refused_or_moved)
{
  for(bool const option : { false, true })
  {
    std::string const point = option ? "overlap-restart" : "overlap";
    SCOPED_TRACE(point);
    std::string const db = live_dir() + "/" + point + ".db3";
    ASSERT_EQ(post(point, "cam", push_body(file("first-cmaf.mp4")),
                   option ? "?restart_on_encoder_reconnect=true" : "")
                .status,
              200);
    auto const before = stored_times(db, "cam");
    std::map<uint32_t, uint64_t> end_of;
    for(std::string const& line : trov_test::lines_of(sqlite(
          db, "select s.track_id, max(f.time + f.duration) - s.timescale from fragments f "
              "join streams s on s.id = f.stream_id group by s.id")))
      end_of[uint32_t(std::stoul(line.substr(0, line.find('|'))))] =
        std::stoull(line.substr(line.find('|') + 1));
    // Another encoder's fragment, dated one second before the stored end.
    std::string const fragment = retimed(trov_test::cut_fragments(file("second-cmaf.mp4")).fragments.back(),
                                         [&](uint32_t track) { return end_of[track]; });
    http_answer_t const answer = post(point, "cam", fragment);
    auto const after = stored_times(db, "cam");
    expect_no_overlap(after);
    if(!option)
    {
      EXPECT_EQ(answer.status, 409) << answer.body;
      EXPECT_EQ(after, before);
      EXPECT_NE(httpd_->error_log().find("overlaps a stored fragment"), std::string::npos);
      continue;
    }
    EXPECT_EQ(answer.status, 200) << answer.body;
    for(auto const& track : after)
    {
      ASSERT_EQ(track.second.size(), before.at(track.first).size() + 1);
      auto const& last = before.at(track.first).back();
      // After the stream: at the latest end of its tracks.
      EXPECT_GE(track.second.back().first, last.first + last.second) << track.first;
      EXPECT_LT(track.second.back().first, last.first + 2 * last.second) << track.first;
    }
  }
}

} // namespace
