// The check a kept live segment is told current by: over a real ingested
// stream with hand-made fragment rows, it holds while the rows of its span
// stay, and fails once one is purged, stored again in its place (a new
// row id), or the stream ends, although it held just before (it then
// holds by the change mark it held at); rows outside its span do not matter.
#include "live/read/pubpoint_fragment_check.h"

#include "io/answer_sources.h"
#include "io/db_statement.h"
#include "live/read/pubpoint.h"
#include "manifest/ism.h"

#include "live/ingest_request.h"
#include "live/ingest_test_media.h"
#include "live/pubpoint_fill.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using trov_test::ingest_media_t;
using trov_test::pubpoint_dir_t;
using trov_test::text_of;
using request_t = trov_test::ingest_request_t;

struct fragment_check_test : ::testing::Test
{
  void SetUp() override
  {
    QUILLON_NEED_INGEST_MEDIA();
    dir_.ingest("Streams(cam)", text_of(ingest_media_t::get().bytes("fmp4")));
    ism_ = dir_.manifest();
    pubpoint_ = trov::pubpoint_open(reader_.context, *ism_, dir_.url_of("cam.ismv"), 1);
    timescale_ = pubpoint_->trak_.mdia_.mdhd_.timescale_;
    store_rows();
  }

  // Five fragments of 2 s from 0, the stream running.
  void store_rows()
  {
    write("delete from fragments");
    write("update streams set state=0");
    for(uint64_t second = 0; second != 10; second += 2)
      insert(second, 1000 + second * 100);
  }

  void write(std::string const& sql)
  {
    auto db = dir_.open_database();
    trov::db_statement_t(*db, sql).execute();
  }

  void insert(uint64_t second, uint64_t offset)
  {
    auto db = dir_.open_database();
    trov::db_statement_t insert(*db, "insert into fragments(stream_id, time, duration, offset, "
                                     "moof_size, mdat_size) values(?,?,?,?,?,?)");
    insert << pubpoint_->stream_.id_ << second * timescale_ << 2 * timescale_ << offset
           << int32_t(40) << int32_t(60);
    insert.execute();
  }

  // A check of [2 s, 6 s), taken as a request that may keep its answer does.
  std::shared_ptr<trov::fragment_check_t const> stamp()
  {
    reader_.context.answer_sources_ = &sources_;
    auto check = trov::stamp_fragments(*pubpoint_, 2 * timescale_, 6 * timescale_);
    reader_.context.answer_sources_ = nullptr;
    return check;
  }

  pubpoint_dir_t dir_;
  request_t reader_{dir_.isml(), ""};
  std::unique_ptr<trov::ism_t> ism_;
  std::shared_ptr<trov::pubpoint_t> pubpoint_;
  uint64_t timescale_ = 0;
  trov::answer_sources_t sources_;
};

TEST_F(fragment_check_test, holds_while_the_rows_of_its_span_stay)
{
  auto const check = stamp();
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->holds());
  // Appended after the span, and purged before it: not what it was made of.
  insert(10, 2000);
  write("delete from fragments where time=0");
  EXPECT_TRUE(check->holds());
}

TEST_F(fragment_check_test, fails_once_its_fragments_change)
{
  struct case_t
  {
    char const* what;
    std::function<void(fragment_check_test&)> change;
  };
  case_t const cases[] = {
    { "a fragment of the span purged",
      [](fragment_check_test& t) {
        t.write("delete from fragments where time=" + std::to_string(4 * t.timescale_));
      } },
    { "a fragment stored again in its place, as it was",
      [](fragment_check_test& t) {
        t.write("delete from fragments where time=" + std::to_string(2 * t.timescale_));
        t.insert(2, 1200);
      } },
    { "the stream ended", [](fragment_check_test& t) { t.write("update streams set state=1"); } },
  };
  for(case_t const& row : cases)
  {
    SCOPED_TRACE(row.what);
    store_rows();
    auto const check = stamp();
    ASSERT_NE(check, nullptr);
    ASSERT_TRUE(check->holds());
    // Held again with no commit since: by the mark it held at.
    ASSERT_TRUE(check->holds());
    row.change(*this);
    EXPECT_FALSE(check->holds());
    EXPECT_FALSE(check->holds());
  }
}

// A request whose answer is not to be kept notes nothing, and pays no read.
TEST_F(fragment_check_test, nothing_is_stamped_for_an_answer_not_kept)
{
  EXPECT_EQ(trov::stamp_fragments(*pubpoint_, 0, 6 * timescale_), nullptr);
}

} // namespace
