// Crash safety of live ingest: while an encoder pushes into a publishing
// point of the real module in a private httpd, the server's child is
// killed (SIGKILL) at a random moment, again and again. Each time the
// sqlite3 shell finds the database intact once recovered (in a copy, as
// the next writer recovers it) and every fragment row points at whole
// [prft]moof+mdat bytes of the media file, and everything its HLS lists
// answers; a push after the last
// kill continues the stream, so that the tracks rebuilt from the rows
// decode frame for frame as what the encoder pushed.

#include "ingest_test_util.h"
#include "live_test_util.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::decoded_hashes;
using trov_test::fragment_row_t;
using trov_test::http_request;
using trov_test::run_capturing;
using trov_test::sqlite;

// The children of the server's parent process.
std::vector<pid_t> children_of(pid_t parent)
{
  std::string output;
  run_capturing("pgrep -P " + std::to_string(parent), output);
  std::vector<pid_t> children;
  std::istringstream in(output);
  pid_t pid = 0;
  while(in >> pid)
    children.push_back(pid);
  return children;
}

// Until the parent has a child that answers again (at most 10 s).
bool wait_for_child(trov_test::httpd_fixture_t const& httpd)
{
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while(std::chrono::steady_clock::now() < deadline)
  {
    if(http_request(httpd.url("/live/none.mp4"), "--max-time 2").status != 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(mod_quillon_ingest_crash, a_child_killed_during_ingest_leaves_a_sound_store)
{
  QUILLON_REQUIRE_HTTPD();
  for(char const* probe : { "ffmpeg -version", "sqlite3 -version", "pgrep -V" })
  {
    if(!trov_test::run_quietly(probe))
      QUILLON_SKIP_WITHOUT_PEER(std::string("no ") + probe);
  }
  trov_test::temp_folder_t media("quillon-ingest-crash");
  std::string const source = media.path() + "/source.mp4";
  std::string const push = media.path() + "/push.mp4";
  std::string output;
  ASSERT_TRUE(run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y"
                            " -f lavfi -i testsrc2=size=320x180:rate=25"
                            " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 8"
                            " -c:v libx264 -preset veryfast -bf 2 -g 25 -keyint_min 25"
                            " -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 64k " + source +
                            " && ffmpeg -nostdin -hide_banner -loglevel error -y -i " + source +
                            " -c copy -movflags frag_keyframe+empty_moov+default_base_moof+skip_trailer " +
                            push,
                            output))
    << output;

  trov_test::httpd_fixture_t httpd;
  httpd.write_document("live/.keep", "");
  ::chmod((httpd.document_root() + "/live").c_str(), 0777);
  httpd.load_module_file("quillon_module", QUILLON_MODULE_FILE);
  httpd.add_config("<Location /live>\n  KvxHandleIsm On\n  KvxAllowWrites On\n</Location>");
  ASSERT_TRUE(httpd.start()) << httpd.last_error();
  std::string const db = httpd.document_root() + "/live/crash.db3";
  auto const url_of = [&httpd](int stream) {
    return httpd.url("/live/crash.isml/Streams(crash-" + std::to_string(stream) + ")");
  };

  // Each kill interrupts an encoder of a new stream, so that every one
  // falls on fresh writes into the same database. A fixed seed: a failing
  // kill can be found again.
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> kill_after_ms(20, 1200);
  int const kills = 50;
  for(int kill = 0; kill != kills; ++kill)
  {
    int const after = kill_after_ms(random);
    SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(after) + " ms");
    // Slow enough (about 1.3 s for the whole body) to be killed midway.
    std::thread encoder([&] {
      http_request(url_of(kill), "--limit-rate 500k -X POST -H 'Transfer-Encoding: chunked'"
                                 " --data-binary @" + push);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(after));
    std::string const pid_text = trov_test::read_text_file(httpd.pid_file());
    for(pid_t child : children_of(static_cast<pid_t>(std::atol(pid_text.c_str()))))
      ::kill(child, SIGKILL);
    encoder.join();
    ASSERT_TRUE(wait_for_child(httpd)) << httpd.error_log();

    if(!std::filesystem::exists(db))
      continue; // killed before the publishing point's database was made
    // Nothing writes now. The store as the child left it, recovered as the
    // next writer will recover it, in a copy: a kill while the file was
    // made leaves a hot journal that no read-only reader can roll back,
    // and one before its schema was committed a file without tables.
    trov_test::db_copy_t const left(db);
    EXPECT_EQ(left.run("pragma integrity_check").output, "ok\n");
    std::vector<fragment_row_t> rows;
    ASSERT_EQ(trov_test::read_fragment_rows(left, rows), "");
    std::map<std::string, std::vector<uint8_t>> files;
    for(fragment_row_t const& row : rows)
    {
      std::string const file =
        trov_test::point_media_dir(httpd.document_root() + "/live", "crash") + "/" + row.name;
      if(files.count(row.name) == 0)
      {
        ASSERT_TRUE(std::filesystem::exists(file)) << "a row without its media file";
        files[row.name] = trov_test::read_bytes(file);
      }
      EXPECT_EQ(trov_test::whole_fragment_problem(files[row.name], row), "")
        << row.name << " " << row.track_name << " at " << row.offset;
    }
  }

  // What the kills left is listed only where its bytes are stored: every
  // playlist and segment the point's HLS names answers.
  std::string const point = httpd.url("/live/crash.isml/");
  EXPECT_EQ(trov_test::failing_hls_requests(point, "crash.m3u8"), (std::map<std::string, int>{}));

  // Each encoder comes back and pushes its whole stream: what is missing
  // is added, what is there stays, and every stream is whole.
  std::vector<std::string> const source_video = decoded_hashes(source, "v:0");
  std::vector<std::string> const source_audio =
    decoded_hashes(source, "a:0", "-ignore_editlist 1");
  for(int stream = 0; stream != kills; ++stream)
  {
    SCOPED_TRACE("stream " + std::to_string(stream));
    trov_test::http_answer_t const again = http_request(
      url_of(stream), "-X POST -H 'Transfer-Encoding: chunked' --data-binary @" + push);
    EXPECT_EQ(again.status, 200) << again.body;
    std::string const name = "crash-" + std::to_string(stream) + ".ismv";
    // After a writer's success the database itself, read-only as the
    // module's readers read it.
    std::vector<fragment_row_t> stored_rows;
    EXPECT_EQ(trov_test::read_fragment_rows(db, stored_rows), "");
    std::vector<fragment_row_t> rows;
    for(fragment_row_t const& row : stored_rows)
      if(row.name == name)
        rows.push_back(row);
    std::string const stored =
      trov_test::point_media_dir(httpd.document_root() + "/live", "crash") + "/" + name;
    std::string const video = media.path() + "/video.mp4";
    std::string const audio = media.path() + "/audio.mp4";
    trov_test::write_track_file(stored, rows, "video", video);
    trov_test::write_track_file(stored, rows, "audio", audio);
    EXPECT_EQ(decoded_hashes(video, "v:0"), source_video);
    EXPECT_EQ(decoded_hashes(audio, "a:0"), source_audio);
  }
  EXPECT_EQ(sqlite(db, "pragma integrity_check"), "ok\n");
  EXPECT_EQ(trov_test::failing_hls_requests(point, "crash.m3u8"), (std::map<std::string, int>{}));
  // Only kills: nothing crashed by itself.
  for(char const* sign : { "Segmentation fault", "terminate called", "exit signal Seg",
                           "exit signal Abort", "exit signal Bus" })
  {
    EXPECT_EQ(httpd.error_log().find(sign), std::string::npos) << sign;
  }
}

} // namespace
