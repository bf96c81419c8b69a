// Live ingest through the real module in a private httpd configured as the
// packaged quillon.conf shows a publishing-point location: ffmpeg as the
// encoder pushes Smooth-style fragmented MP4 (one chunked POST), CMAF-style
// fragmented MP4 (PUT) and HLS with MPEG-TS segments (a POST per segment);
// the sqlite3 command line reads the database's schema and fragment rows,
// mp4box reads the media files at the rows' offsets, and ffmpeg decodes
// from them frame for frame what it decodes from what the encoder pushed.
// Refusals: a push from an address the location does not allow (403),
// ingest paths that would lead out of the publishing point (400), a
// path-valued option in the first push's query (400), a TS segment over
// the location's limit (413), a box of 32 MiB (415), a second writer of
// one stream (409), a database another writer holds past the bounded
// wait (503). A push refused while its encoder still sends is answered at
// once, naming its point.

#include "ingest_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "mp4/mp4_test_media.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::decoded_hashes;
using trov_test::fragment_row_t;
using trov_test::fragment_rows;
using trov_test::sqlite;
using trov_test::write_track_file;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::packaged_live_location;
using trov_test::run_capturing;

// The database schema of a publishing point as the sqlite3 shell prints it.
std::string const expected_schema =
  "CREATE TABLE streams(  id integer primary key autoincrement, name text, state int,"
  " duration unsigned big int, system_bitrate int4, track_id int4, track_name text,"
  " timescale int4, updated_at unsigned big int, expires_at unsigned big int);\n"
  "CREATE TABLE sqlite_sequence(name,seq);\n"
  "CREATE TABLE boxes(  id integer primary key autoincrement, name text, type int4,"
  " data blob);\n"
  "CREATE UNIQUE INDEX boxes_name_type on boxes(name, type);\n"
  "CREATE TABLE fragments(  id integer primary key autoincrement, stream_id int,"
  " time unsigned big int, duration unsigned big int, offset unsigned big int,"
  " moof_size int, mdat_size int, user_index int, created_at unsigned big int,"
  " src text, foreign key (stream_id) references streams(id));\n"
  "CREATE UNIQUE INDEX streams_name_track_id on streams(name, track_id);\n"
  "CREATE UNIQUE INDEX fragments_time on fragments(time asc, stream_id);\n"
  "CREATE INDEX fragments_session on fragments(stream_id, time) where user_index=1;\n";

// The top-level boxes of a file as mp4box reads them: type and size by
// the offset each starts at.
std::map<uint64_t, std::pair<std::string, uint64_t>> top_level_boxes(std::string const& file)
{
  std::map<uint64_t, std::pair<std::string, uint64_t>> boxes;
  trov_test::ptree const tree = trov_test::mp4box_tree(file);
  for(auto const& box : tree.get_child("boxes"))
    boxes[box.second.get<uint64_t>("start")] = { box.second.get<std::string>("type"),
                                                 box.second.get<uint64_t>("size") };
  return boxes;
}

// Every row points at [prft...]moof, exactly moof_size bytes, and the
// mdat of mdat_size bytes right behind it, in its stream's media file.
void expect_rows_point_at_fragments(std::string const& dir, std::vector<fragment_row_t> const& rows)
{
  std::map<std::string, std::map<uint64_t, std::pair<std::string, uint64_t>>> files;
  for(fragment_row_t const& row : rows)
  {
    SCOPED_TRACE(row.name + " at " + std::to_string(row.offset));
    if(files.count(row.name) == 0)
      files[row.name] = top_level_boxes(dir + "/" + row.name);
    auto const& boxes = files[row.name];
    uint64_t at = row.offset;
    bool moof = false;
    while(at < row.offset + row.moof_size && !moof)
    {
      auto const box = boxes.find(at);
      ASSERT_NE(box, boxes.end()) << "no box starts at " << at;
      ASSERT_TRUE(box->second.first == "prft" || box->second.first == "moof")
        << box->second.first;
      moof = box->second.first == "moof";
      at += box->second.second;
    }
    EXPECT_TRUE(moof);
    EXPECT_EQ(at, row.offset + row.moof_size);
    auto const mdat = boxes.find(row.offset + row.moof_size);
    ASSERT_NE(mdat, boxes.end());
    EXPECT_EQ(mdat->second.first, "mdat");
    EXPECT_EQ(mdat->second.second, row.mdat_size);
  }
}

// The video of a live point's HLS fMP4 presentation (`point` below
// `base`), pushed with B-frames: its init segment's one edit (version 0)
// is the first sample's composition offset, the offsets are not negative
// (version 0 runs, as mp4box.js reads them), and ffmpeg's HLS demuxer
// presents the first picture at the first segment's decode time, the time
// the playlists and timelines give it, within half a picture (25 fps).
void expect_reordered_video_on_time(trov_test::temp_folder_t& folder, std::string const& base,
                                    std::string const& point)
{
  using boost::property_tree::ptree;
  std::string const at = base + point + ".isml/";
  std::string const master = http_request(at + point + ".m3u8?hls_trov=true").body;
  std::vector<std::string> const variants = trov_test::uris_of(master);
  ASSERT_FALSE(variants.empty()) << master;
  std::string const playlist = http_request(at + variants.front()).body;
  std::smatch map;
  ASSERT_TRUE(std::regex_search(playlist, map, std::regex("#EXT-X-MAP:URI=\"([^\"]+)\"")))
    << playlist;
  std::vector<std::string> const segments = trov_test::uris_of(playlist);
  ASSERT_FALSE(segments.empty()) << playlist;
  auto const boxes = [&](std::string const& uri, std::string const& name) {
    http_answer_t const answer = http_request(at + uri);
    EXPECT_EQ(answer.status, 200) << uri;
    return trov_test::mp4box_tree(folder.write_file(name, answer.body));
  };

  ptree const init = boxes(map[1], point + "-init.mp4");
  ASSERT_NE(trov_test::find_node(init.get_child("boxes"), "vmhd"), nullptr) << "a video track";
  ptree const* mdhd = trov_test::find_node(init.get_child("boxes"), "mdhd");
  ptree const* elst = trov_test::find_node(init.get_child("boxes"), "elst");
  ASSERT_TRUE(mdhd != nullptr && elst != nullptr);
  EXPECT_EQ(elst->get<int>("fields.version"), 0);
  ASSERT_EQ(elst->get_child("fields.entries").size(), 1u);
  int64_t const media_time =
    elst->get_child("fields.entries").front().second.get<int64_t>("media_time");

  ptree const first = boxes(segments.front(), point + "-first.m4s");
  ptree const* tfdt = trov_test::find_node(first.get_child("boxes"), "tfdt");
  ptree const* trun = trov_test::find_node(first.get_child("boxes"), "trun");
  ASSERT_TRUE(tfdt != nullptr && trun != nullptr);
  EXPECT_EQ(trun->get<int>("fields.version"), 0);
  std::vector<int64_t> offsets;
  for(auto const& offset : trun->get_child("fields.sample_composition_time_offset"))
    offsets.push_back(offset.second.get_value<int64_t>());
  ASSERT_FALSE(offsets.empty());
  EXPECT_EQ(offsets.front(), media_time) << "the first sample's offset";
  EXPECT_GE(*std::min_element(offsets.begin(), offsets.end()), 0);

  double const decode_time = tfdt->get<double>("fields.baseMediaDecodeTime") /
                             mdhd->get<double>("fields.timescale");
  std::string const packets = trov_test::run_command(
    "timeout -k 5 60 ffprobe -v error -select_streams v:0 -show_packets -read_intervals '%+#12'"
    " -show_entries packet=pts_time -of csv=p=0 '" + at + variants.front() + "'");
  double earliest = 1e9;
  for(std::string const& line : trov_test::lines_of(packets))
    if(!line.empty())
      earliest = std::min(earliest, std::stod(line));
  EXPECT_NEAR(earliest, decode_time, 0.02) << "the first picture, as ffmpeg presents it";
}

class mod_quillon_ingest : public trov_test::module_suite_t<mod_quillon_ingest>
{
protected:
  static void SetUpTestSuite()
  {
    // What the encoder pushes, made first so that what is stored can be
    // decoded against it: 2-second groups of pictures with B-frames.
    if(!make_pushed_source("quillon-ingest", 10))
      return;
    std::string output;
    if(!note_media(trov_test::make_with_ffmpeg("-i " + source() + " -t 4 -c copy -f mpegts",
                                               media_->path() + "/segment.ts", output) &&
                     trov_test::make_with_ffmpeg(
                       "-i " + source() +
                         " -t 4 -c copy -movflags frag_keyframe+empty_moov+default_base_moof",
                       fragmented(), output),
                   output))
      return;
    if(!make_live_server({ "live/small" }))
      return;
    // An escaped '/' reaches the module, whose ingest path must refuse it.
    httpd_->add_config("AllowEncodedSlashes NoDecode");
    httpd_->add_config("<Location /live/small>\n  TrovIngestTsBodyLimit 50000\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("ffprobe -version", "no ffprobe"),
             trov_test::missing_program("sqlite3 -version", "no sqlite3"),
             trov_test::mp4box_unavailable_reason() };
  }

  /// The first 4 s of the source as ffmpeg pushes fragmented MP4.
  static std::string fragmented() { return media_->path() + "/fragmented.mp4"; }
  static std::string live_dir() { return httpd_->document_root() + "/live"; }

  static bool exists(std::string const& path) { return std::filesystem::exists(path); }
};

TEST(mod_quillon_ingest_config, the_packaged_location_limits_the_write_methods)
{
  std::string const location = packaged_live_location();
  EXPECT_NE(location.find("KvxHandleIsm On"), std::string::npos) << location;
  EXPECT_NE(location.find("KvxAllowWrites On"), std::string::npos) << location;
  EXPECT_NE(location.find("<LimitExcept GET HEAD OPTIONS>"), std::string::npos) << location;
  EXPECT_NE(location.find("Require ip"), std::string::npos) << location;
  EXPECT_EQ(location.find("KvxHandleApi"), std::string::npos) << location;
}

// A body sent to an MPD path is taken and not read: no stream, no
// database.
TEST_F(mod_quillon_ingest, an_mpd_body_is_taken_unread)
{
  std::string const body = media_->write_file("mpd-body.bin", std::string(300000, 'x'));
  http_answer_t const answer =
    http_request(httpd_->url("/live/mpd.isml/live.mpd"), "--data-binary @" + body);
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_FALSE(exists(live_dir() + "/mpd.db3"));
}

// Pushing writes files: only the addresses the location names may do it,
// while anyone reads.
TEST_F(mod_quillon_ingest, a_push_from_an_address_not_allowed_is_refused)
{
  std::string const body = media_->write_file("small.bin", "0123456789");
  for(char const* method : { "-X POST --data-binary @", "-T " })
  {
    SCOPED_TRACE(method);
    http_answer_t const answer =
      http_request(httpd_->url("/live/other.isml/Streams(cam)"),
                   "--interface 127.0.0.2 " + std::string(method) + body);
    EXPECT_EQ(answer.status, 403) << answer.body;
  }
  EXPECT_FALSE(exists(live_dir() + "/other.db3"));
  EXPECT_FALSE(exists(trov_test::point_media_dir(live_dir(), "other")));
  http_answer_t const read =
    http_request(httpd_->url("/live/other.isml/Manifest"), "--interface 127.0.0.2");
  EXPECT_NE(read.status, 403) << read.body;
  EXPECT_NE(read.status, 0);
  http_answer_t const allowed =
    http_request(httpd_->url("/live/other.isml/live.mpd"), "--data-binary @" + body);
  EXPECT_EQ(allowed.status, 200) << allowed.body;
}

// Event and stream ids name a folder and a file inside the publishing
// point's folder: nothing that leads out of it or is not a plain name.
TEST_F(mod_quillon_ingest, ingest_paths_that_lead_out_are_refused)
{
  std::string const body = media_->write_file("small.bin", "0123456789");
  char const* const paths[] = {
    "Streams(..)",
    "Events(..)/Streams(cam)",
    "Streams(%2F..%2Fescape-1)",
    "Streams(a%2F..%2F..%2Fescape-2)",
    "Events(e1%2F..%2F..)/Streams(escape-3)",
    "Streams(c:escape-4)",
    "Events(e:1)/Streams(escape-5)",
  };
  for(char const* path : paths)
  {
    SCOPED_TRACE(path);
    http_answer_t const answer = http_request(
      httpd_->url(std::string("/live/paths.isml/") + path), "--data-binary @" + body);
    EXPECT_EQ(answer.status, 400) << answer.body;
  }
  for(auto const& entry : std::filesystem::recursive_directory_iterator(httpd_->root()))
    EXPECT_EQ(entry.path().filename().string().find("escape"), std::string::npos)
      << entry.path();
}

// The first push's query may not move the database (or anything else that
// names a file or URL) elsewhere.
TEST_F(mod_quillon_ingest, a_path_valued_option_in_the_first_query_is_refused)
{
  std::string const body = media_->write_file("small.bin", "0123456789");
  std::string const elsewhere = media_->path() + "/elsewhere.db3";
  http_answer_t const answer =
    http_request(httpd_->url("/live/dbpath.isml/Streams(cam)?database_path=" + elsewhere),
                 "--data-binary @" + body);
  EXPECT_EQ(answer.status, 400) << answer.body;
  EXPECT_FALSE(exists(elsewhere));
  EXPECT_FALSE(exists(live_dir() + "/dbpath.isml"));
}

// An MPEG-TS segment is read whole: over the location's limit it is
// refused before it is stored.
TEST_F(mod_quillon_ingest, a_ts_segment_over_the_limit_is_refused)
{
  std::string const segment = media_->path() + "/segment.ts";
  ASSERT_GT(std::filesystem::file_size(segment), 50000u);
  http_answer_t const over = http_request(
    httpd_->url("/live/small/cap.isml/Streams(capped)/seg-1.ts"), "--data-binary @" + segment);
  EXPECT_EQ(over.status, 413) << over.body;
  EXPECT_FALSE(exists(trov_test::point_media_dir(live_dir() + "/small", "cap") + "/capped.ismv"));
  http_answer_t const under = http_request(
    httpd_->url("/live/cap.isml/Streams(uncapped)/seg-1.ts"), "--data-binary @" + segment);
  EXPECT_EQ(under.status, 200) << under.body;
}

// A box is held whole before it is stored: one of 32 MiB or more is
// refused as soon as its header arrives, not read.
TEST_F(mod_quillon_ingest, a_box_of_32_mib_is_refused)
{
  std::string body("\x00\x00\x00\x18" "ftypisml\x00\x00\x00\x01" "isml" "piff", 24);
  body += std::string("\x02\x00\x00\x00" "moov", 8) + std::string(4 << 20, '\0');
  std::string const file = media_->write_file("big-box.bin", body);
  http_answer_t const answer =
    http_request(httpd_->url("/live/big.isml/Streams(big)"),
                 "-X POST -H 'Transfer-Encoding: chunked' --data-binary @" + file);
  EXPECT_EQ(answer.status, 415) << answer.body;
  EXPECT_NE(answer.body.find("too large"), std::string::npos) << answer.body;
}

// Another writer holding the database (the sqlite3 shell in an exclusive
// transaction) makes a push wait a bounded time, then answer 503; once
// it lets go, the push is stored.
TEST_F(mod_quillon_ingest, a_database_held_by_another_writer_answers_503)
{
  std::string const url = httpd_->url("/live/held.isml/Streams(held)");
  ASSERT_EQ(http_request(url, "--data-binary @" + fragmented()).status, 200);

  std::string const db = live_dir() + "/held.db3";
  std::string const started = media_->path() + "/held-started";
  std::thread holder([&] {
    std::string ignored;
    run_capturing("(echo 'BEGIN EXCLUSIVE;'; echo \".output " + started +
                    "\"; echo 'select 1;'; sleep 7; echo 'COMMIT;') | sqlite3 '" + db + "'",
                  ignored);
  });
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while(!exists(started) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto const asked = std::chrono::steady_clock::now();
  http_answer_t const held =
    http_request(httpd_->url("/live/held.isml/Streams(second)"), "--data-binary @" + fragmented());
  auto const waited = std::chrono::steady_clock::now() - asked;
  holder.join();
  EXPECT_EQ(held.status, 503) << held.body;
  EXPECT_LT(waited, std::chrono::seconds(7)); // before the holder lets go
  http_answer_t const after =
    http_request(httpd_->url("/live/held.isml/Streams(second)"), "--data-binary @" + fragmented());
  EXPECT_EQ(after.status, 200) << after.body;
}

// One encoder per stream: a second request for a stream being written is
// refused, and the first goes on.
TEST_F(mod_quillon_ingest, a_second_writer_of_one_stream_is_refused)
{
  std::string const url = httpd_->url("/live/writers.isml/Streams(one)");
  std::string first_output;
  bool first_ok = false;
  std::thread first([&] {
    first_ok = run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -re -i " + source() +
                               " -t 6 -c copy -f mp4 -movflags"
                               " frag_keyframe+empty_moov+default_base_moof -method POST '" +
                               url + "'",
                             first_output);
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  http_answer_t const second = http_request(url, "--data-binary @" + fragmented());
  first.join();
  EXPECT_EQ(second.status, 409) << second.body;
  EXPECT_TRUE(first_ok) << first_output;
}

// A second encoder from zero with other media (other codec settings) is
// refused (409) as its moov arrives, while it would send for 12 s more:
// curl, which reads as it sends, has
// the answer at once, and ffmpeg, which reads only once
// it has sent everything, sees its connection closed as soon; the error
// log's refusal names the point.
TEST_F(mod_quillon_ingest, a_refused_push_is_answered_at_once_naming_its_point)
{
  std::string output;
  std::string const other = media_->path() + "/other.mp4";
  ASSERT_TRUE(run_capturing(
    "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25"
    " -f lavfi -i sine=frequency=660:sample_rate=48000 -t 12 -c:v libx264 -preset veryfast"
    " -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p -x264-params nal-hrd=cbr"
    " -b:v 400k -minrate 400k -maxrate 400k -bufsize 200k -c:a aac -b:a 64k"
    " -movflags frag_keyframe+empty_moov+default_base_moof " +
      other,
    output))
    << output;
  // Constant-rate video, so that curl's 50 KB/s take 12 s for the body.
  ASSERT_GT(std::filesystem::file_size(other), 12u * 50000);
  for(char const* point : { "refused-curl", "refused-ffmpeg" })
  {
    http_answer_t const first = http_request(
      httpd_->url("/live/" + std::string(point) + ".isml/Streams(cam)"),
      "--data-binary @" + fragmented());
    ASSERT_EQ(first.status, 200) << first.body;
  }

  using clock = std::chrono::steady_clock;
  auto const started = clock::now();
  http_answer_t by_curl;
  clock::duration curl_took{};
  std::thread curl([&] {
    by_curl = http_request(httpd_->url("/live/refused-curl.isml/Streams(cam)"),
                           "-X POST -H 'Transfer-Encoding: chunked' --limit-rate 50k"
                           " --data-binary @" + other);
    curl_took = clock::now() - started;
  });
  std::string ffmpeg_output;
  bool const ffmpeg_ok = run_capturing(
    "ffmpeg -nostdin -hide_banner -loglevel error -re -i " + other +
      " -c copy -f mp4 -movflags frag_keyframe+empty_moov+default_base_moof -method POST '" +
      httpd_->url("/live/refused-ffmpeg.isml/Streams(cam)") + "'",
    ffmpeg_output);
  auto const ffmpeg_took = clock::now() - started;
  curl.join();

  EXPECT_EQ(by_curl.status, 409) << by_curl.body;
  EXPECT_LT(curl_took, std::chrono::seconds(6)) << "answered only as the body ended";
  EXPECT_FALSE(ffmpeg_ok) << ffmpeg_output;
  EXPECT_LT(ffmpeg_took, std::chrono::seconds(6)) << ffmpeg_output;
  std::string const log = httpd_->error_log();
  for(char const* point : { "refused-curl", "refused-ffmpeg" })
  {
    std::string const refusal = "refused the body: 409 publishing point /live/" +
                                std::string(point) + ".isml: Streams(cam.ismv): ";
    EXPECT_NE(log.find(refusal), std::string::npos) << refusal << "\n" << log;
  }
  for(std::string const& line : trov_test::lines_of(log))
  {
    if(line.find("[quillon:warn]") != std::string::npos)
    {
      EXPECT_NE(line.find("] publishing point /live/refused-"), std::string::npos) << line;
    }
  }
}

// The track files the tests decode are made of the media file's header and
// its rows' bytes only: a writer killed between appending a fragment and
// committing its rows leaves that fragment unused behind the header, and
// ffmpeg decodes the audio of a file that repeats a fragment differently.
TEST_F(mod_quillon_ingest, a_track_file_leaves_out_a_fragment_stored_without_rows)
{
  std::vector<uint8_t> const pushed = trov_test::read_bytes(fragmented());
  struct fragment_t
  {
    uint64_t offset, moof_size, mdat_size;
  };
  // The fragments and what lies before them, as mp4box reads the file.
  std::vector<fragment_t> fragments;
  uint64_t header = 0;
  for(auto const& box : top_level_boxes(fragmented()))
  {
    if(box.second.first == "moof")
      fragments.push_back({ box.first, box.second.second, 0 });
    else if(box.second.first == "mdat" && !fragments.empty())
      fragments.back().mdat_size = box.second.second;
    else if(fragments.empty())
      header = box.first + box.second.second;
  }
  ASSERT_GE(fragments.size(), 2u);

  // The header, the first fragment unused, then every fragment with its
  // rows, as the store leaves a stream pushed again after such a kill.
  auto const bytes_of = [&pushed](uint64_t offset, uint64_t size) {
    return std::vector<uint8_t>(pushed.begin() + static_cast<std::ptrdiff_t>(offset),
                                pushed.begin() + static_cast<std::ptrdiff_t>(offset + size));
  };
  std::vector<uint8_t> media = bytes_of(0, header);
  std::vector<uint8_t> const unused =
    bytes_of(fragments[0].offset, fragments[0].moof_size + fragments[0].mdat_size);
  media.insert(media.end(), unused.begin(), unused.end());
  std::vector<fragment_row_t> rows;
  for(fragment_t const& fragment : fragments)
  {
    for(char const* track : { "video", "audio" })
      rows.push_back({ "s.ismv", track, media.size(), fragment.moof_size, fragment.mdat_size });
    std::vector<uint8_t> const stored =
      bytes_of(fragment.offset, fragment.moof_size + fragment.mdat_size);
    media.insert(media.end(), stored.begin(), stored.end());
  }
  std::string const stored = media_->path() + "/unused-fragment.ismv";
  trov_test::write_bytes(stored, media);

  for(char const* stream : { "v:0", "a:0" })
  {
    SCOPED_TRACE(stream);
    std::string const track = media_->path() + "/unused-fragment-track.mp4";
    write_track_file(stored, rows, stream[0] == 'v' ? "video" : "audio", track);
    std::vector<std::string> const decoded = decoded_hashes(track, stream);
    EXPECT_FALSE(decoded.empty());
    EXPECT_EQ(decoded, decoded_hashes(fragmented(), stream));
  }
}

// ffmpeg as four encoders at once, two of them into one publishing point:
// what is stored is indexed by the publishing-point schema, every fragment row
// points at a whole [prft]moof+mdat, and the media files decode frame for
// frame as what was pushed.
TEST_F(mod_quillon_ingest, encoders_pushing_with_ffmpeg_are_stored)
{
  std::string const base = httpd_->url("/live/");
  struct push_t
  {
    char const* point;
    char const* stream;
    std::string command;
    std::string output;
    bool ok = false;
  };
  std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -re -i " + source() +
                             " -c copy ";
  std::vector<push_t> pushes = {
    { "smooth", "cam-800.ismv",
      // Its first audio fragment is dated before 0 (the priming).
      ffmpeg + "-f ismv -movflags isml+frag_keyframe -method POST '" + base +
        "smooth.isml/Streams(cam-800)'", "", false },
    { "cmaf", "cmaf-cam.ismv",
      ffmpeg + "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof -method PUT '" +
        base + "cmaf.isml/Streams(cmaf-cam)'", "", false },
    // A second encoder on the same publishing point (and database).
    { "cmaf", "cmaf-backup.ismv",
      ffmpeg + "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof -method POST '" +
        base + "cmaf.isml/Streams(cmaf-backup)'", "", false },
    { "hls", "ts-cam.ismv",
      ffmpeg + "-f hls -hls_segment_type mpegts -hls_time 2 -method POST"
               " -hls_segment_filename '" + base + "hls.isml/Streams(ts-cam)/seg-%d.ts' '" +
        base + "hls.isml/Streams(ts-cam)/master.m3u8'", "", false },
  };
  std::vector<std::thread> threads;
  for(push_t& push : pushes)
    threads.emplace_back([&push] { push.ok = run_capturing(push.command, push.output); });
  for(std::thread& thread : threads)
    thread.join();

  std::vector<std::string> const source_video = decoded_hashes(source(), "v:0");
  // A live stream has no edit list: the audio's priming frame is kept.
  std::vector<std::string> const source_audio =
    decoded_hashes(source(), "a:0", "-ignore_editlist 1");
  ASSERT_EQ(source_video.size(), 250u);
  for(push_t const& push : pushes)
  {
    SCOPED_TRACE(push.stream);
    EXPECT_TRUE(push.ok) << push.output;
    std::string const db = live_dir() + "/" + push.point + ".db3";
    EXPECT_EQ(sqlite(db, ".schema"), expected_schema);
    EXPECT_EQ(sqlite(db, "pragma integrity_check"), "ok\n");
    // Both tracks of the stream, ended by the encoder that finished: the
    // Smooth one with an empty mfra, the fragmented-MP4 ones with their
    // file's trailer and the body's end, the HLS one with its playlist's
    // EXT-X-ENDLIST.
    EXPECT_EQ(sqlite(db, "select state from streams where name = \"" + std::string(push.stream) +
                           "\""),
              "1\n1\n");
    std::vector<fragment_row_t> rows;
    for(fragment_row_t const& row : fragment_rows(db))
    {
      if(row.name == push.stream)
        rows.push_back(row);
    }
    EXPECT_GE(rows.size(), 10u);
    expect_rows_point_at_fragments(trov_test::point_media_dir(live_dir(), push.point), rows);

    std::string const media = trov_test::point_media_dir(live_dir(), push.point) + "/" + push.stream;
    std::string probe;
    EXPECT_TRUE(run_capturing("ffprobe -v error -show_streams '" + media + "'", probe)) << probe;
    std::string const video = media_->path() + "/" + push.stream + "-video.mp4";
    std::string const audio = media_->path() + "/" + push.stream + "-audio.mp4";
    write_track_file(media, rows, "video", video);
    write_track_file(media, rows, "audio", audio);
    EXPECT_EQ(decoded_hashes(video, "v:0"), source_video);
    EXPECT_EQ(decoded_hashes(audio, "a:0"), source_audio);
  }
  // Reordered video pushed as Smooth fragments (negative offsets, no edit)
  // is served on time to ffmpeg from a live point too.
  expect_reordered_video_on_time(*media_, base, "smooth");
}

} // namespace
