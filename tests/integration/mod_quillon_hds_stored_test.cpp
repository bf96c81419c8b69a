// Stored HDS fragments through the module: ffmpeg's HDS fragments packed
// into a segment's data file (.f4f) with its index (.f4x), asked for by the
// names an HDS player uses (movieSeg2-Frag17). Each answer is byte for byte
// the fragment's range of the data file; names and files that cannot be
// served get a client error, never a 500.

#include "module_suite.h"
#include "module_test_util.h"

#include "mp4/hds_stored_media.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;

class mod_quillon_hds_stored : public trov_test::module_suite_t<mod_quillon_hds_stored>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-hds-stored");
    std::vector<std::string> const fragments =
      trov_test::make_hds_fragments(media_->path() + "/hds", error_);
    made_ = error_.empty();
    if(!made_)
      return;
    segment_ = trov_test::make_stored_hds_segment(fragments, 2, 15);
    if(!trov_test::httpd_available())
      return;
    httpd_ = new trov_test::httpd_fixture_t;
    httpd_->write_document("hds/movieSeg2.f4f", segment_.data_);
    httpd_->write_document("hds/movieSeg2.f4x",
                           trov_test::stored_hds_index(trov_test::stored_hds_entries(segment_)));
    httpd_->write_document("hds/brokenSeg1.f4f", segment_.data_);
    httpd_->write_document("hds/brokenSeg1.f4x", "not an index");
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /hds>\n  KvxHandleF4f On\n</Location>");
    start_server();
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  static inline trov_test::stored_hds_segment_t segment_;
};

TEST_F(mod_quillon_hds_stored, each_fragment_is_its_range_of_the_data_file)
{
  ASSERT_GE(segment_.fragments_.size(), 3u);
  for(trov_test::stored_hds_fragment_t const& f : segment_.fragments_)
  {
    std::string const path = "/hds/movieSeg2-Frag" + std::to_string(f.fragment_);
    SCOPED_TRACE(path);
    http_answer_t const answer = get(path);
    ASSERT_EQ(answer.status, 200) << answer.body << httpd_->error_log();
    EXPECT_EQ(answer.header("content-type"), "video/f4f");
    EXPECT_EQ(answer.body.size(), f.bytes_.size());
    EXPECT_TRUE(answer.body == segment_.data_.substr(f.offset_, f.bytes_.size()));
  }
}

// The index comes from the first numbers of the name, the fragment from the
// last "Seg" and "-Frag" in it.
TEST_F(mod_quillon_hds_stored, last_numbers_of_the_name_pick_the_fragment)
{
  ASSERT_GE(segment_.fragments_.size(), 3u);
  trov_test::stored_hds_fragment_t const& f = segment_.fragments_[2];
  http_answer_t const answer =
    get("/hds/movieSeg2-Frag1-Seg2-Frag" + std::to_string(f.fragment_));
  ASSERT_EQ(answer.status, 200) << answer.body << httpd_->error_log();
  EXPECT_TRUE(answer.body == f.bytes_);
}

TEST_F(mod_quillon_hds_stored, names_that_cannot_be_served_are_client_errors)
{
  struct case_t
  {
    char const* path;
    int status;
  };
  case_t const cases[] = {
    {"/hds/movieSeg2-Frag99", 404},
    // No such index file.
    {"/hds/movieSeg3-Frag1", 404},
    // The rewrite reads the first numbers; the writer the last "Seg" and
    // "-Frag", which carry none here: no fragment 0 of segment 0.
    {"/hds/movieSeg2-Frag17-SegX-FragY", 404},
    {"/hds/movieSeg0-Frag3", 400},
    // Past 32 bits: not fragment 17 again.
    {"/hds/movieSeg2-Frag1-Frag4294967313", 400},
    {"/hds/brokenSeg1-Frag1", 415},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(get(c.path).status, c.status) << httpd_->error_log();
  }
}

} // namespace
