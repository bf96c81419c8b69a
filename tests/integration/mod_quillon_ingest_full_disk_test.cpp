// A full disk while an encoder pushes, through the real module in a private
// httpd: the server's children run under a file size limit (inherited from
// the test when httpd starts; no privilege needed), which stops the media
// file part-way as a full disk does. The push is answered 507, the
// server's condition, not a status that blames the media, and every
// fragment stored before it is whole in the media file.

#include "ingest_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

namespace {

using trov_test::fragment_row_t;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

// Far below what is pushed (about 4 MiB), far above what the database,
// the manifest and the logs of one push grow to.
constexpr rlim_t file_size_limit = 2 * 1024 * 1024;

class mod_quillon_ingest_full_disk
  : public trov_test::module_suite_t<mod_quillon_ingest_full_disk>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-full");
    std::string output;
    // Noise keeps the pictures large: a fragment a second, each some
    // hundreds of KiB.
    if(!note_media(run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y"
                                 " -f lavfi -i testsrc2=size=320x180:rate=25,noise=alls=40:allf=t"
                                 " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 6"
                                 " -c:v libx264 -preset ultrafast -g 25 -keyint_min 25"
                                 " -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 64k"
                                 " -movflags frag_keyframe+empty_moov+default_base_moof " +
                                   pushed(),
                                 output),
                   output))
      return;
    if(!make_live_server())
      return;
    // Only httpd, started now, inherits the limit; the test goes on
    // without it.
    rlimit previous;
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = file_size_limit;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    start_server();
    ::setrlimit(RLIMIT_FSIZE, &previous);
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("sqlite3 -version", "no sqlite3") };
  }

  static std::string pushed() { return media_->path() + "/pushed.mp4"; }
};

TEST_F(mod_quillon_ingest_full_disk, a_push_that_fills_the_disk_answers_507_and_keeps_what_was_stored)
{
  ASSERT_GT(trov_test::read_bytes(pushed()).size(), 2 * file_size_limit);
  http_answer_t const answer =
    http_request(httpd_->url("/live/full.isml/Streams(cam)"),
                 "-X POST -H 'Transfer-Encoding: chunked' --data-binary @" + pushed());
  EXPECT_EQ(answer.status, 507) << answer.body;

  std::string const live = httpd_->document_root() + "/live/";
  std::vector<fragment_row_t> const rows = trov_test::fragment_rows(live + "full.db3");
  ASSERT_FALSE(rows.empty()) << "nothing stored before the disk was full";
  std::map<std::string, std::vector<uint8_t>> files;
  for(fragment_row_t const& row : rows)
  {
    if(files.count(row.name) == 0)
      files[row.name] = trov_test::read_bytes(live + "full.isml.d/" + row.name);
    EXPECT_LE(files[row.name].size(), file_size_limit);
    EXPECT_EQ(trov_test::whole_fragment_problem(files[row.name], row), "")
      << row.name << " " << row.track_name << " at " << row.offset;
  }
}

} // namespace
