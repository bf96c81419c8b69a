// The database backends of a live manifest as every output reaches them
// (create_backend, create_timespan_backend), over the publishing-point
// reader registered at start-up: fragments by number and by the output's
// time, and samples over a span.
#include "live/read/pubpoint_reader.h"

#include "core/mp4_exception.h"
#include "input/mp4_backend.h"
#include "input/mp4_backend_db.h"
#include "input/output_track.h"
#include "manifest/ism.h"

#include "live/ingest_request.h"
#include "live/pubpoint_fill.h"
#include "live/pubpoint_lookup_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

using trov_test::lookup_media_t;
using trov_test::pubpoint_dir_t;
using request_t = trov_test::ingest_request_t;

// Eight stored 2 s fragments of a stopped stream, in milliseconds.
struct reader_test : ::testing::Test
{
  void SetUp() override
  {
    QUILLON_NEED_LOOKUP_MEDIA();
    trov::register_pubpoint_reader();
    dir_.ingest("Streams(cam)", lookup_media_t::get().body("ms", 8, true));
    ism_ = dir_.manifest();
    ASSERT_EQ(ism_->tracks_.size(), 1u);
  }

  trov::smil_switch_t& record() { return ism_->tracks_.front(); }

  pubpoint_dir_t dir_;
  request_t reader_{dir_.isml(), ""};
  std::unique_ptr<trov::ism_t> ism_;
};

TEST_F(reader_test, fragment_by_number_sets_the_index_even_when_there_is_none)
{
  ism_->mpd_minimum_fragment_length = trov::frac32_t(2, 1);
  auto backend = trov::create_backend(reader_.context, *ism_, record(), trov::playout_format_mpd);

  trov::output_track_t found(trov::playout_format_mpd, record());
  trov::sample_table_t const table = backend->fragment_by_index(found, 3);
  EXPECT_EQ(found.fragment_index_, 3u);
  EXPECT_EQ(table.fragment_samples_.base_media_decode_time_, 6000u);
  EXPECT_EQ(table.fragment_samples_.size(), 50u);

  trov::output_track_t absent(trov::playout_format_mpd, record());
  EXPECT_EQ(trov_test::thrown_by([&] { backend->fragment_by_index(absent, 99); }).get_result(),
            TROV_FRAGMENT_NOT_FOUND);
  EXPECT_EQ(absent.fragment_index_, 99u);
}

// Smooth Streaming asks in its 10 MHz timescale for a track stored in
// milliseconds.
TEST_F(reader_test, fragment_by_time_is_asked_in_the_output_timescale)
{
  auto backend = trov::create_backend(reader_.context, *ism_, record(), trov::playout_format_iss);
  trov::output_track_t track(trov::playout_format_iss, record());
  trov::sample_table_t const table = backend->fragment_by_time(track, 60000000);
  EXPECT_EQ(table.fragment_samples_.base_media_decode_time_, 6000u);
  EXPECT_EQ(track.fragment_timeline_.size(), 3u);

  trov::output_track_t last(trov::playout_format_iss, record());
  backend->fragment_by_time(last, 140000000);
  EXPECT_TRUE(last.is_last_fragment_);
}

struct span_case_t
{
  uint64_t begin;
  uint64_t end;
  uint32_t timescale;
  std::size_t samples;
  uint64_t start;
};

TEST_F(reader_test, samples_over_a_span_of_the_stored_fragments)
{
  span_case_t const cases[] = {
    {6000, 10000, 1000, 100, 6000},
    // The same span asked in 90 kHz.
    {540000, 900000, 90000, 100, 6000},
    // After the last fragment: nothing.
    {20000, 30000, 1000, 0, 0},
  };
  auto backend =
    trov::create_timespan_backend(reader_.context, *ism_, record(), trov::playout_format_hls);
  for(span_case_t const& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.begin) + "/" + std::to_string(c.timescale));
    trov::sample_table_t const table =
      backend->samples_in_timespan(trov::time_span_t(c.begin, c.end), c.timescale);
    ASSERT_EQ(table.fragment_samples_.size(), c.samples);
    if(c.samples != 0)
    {
      EXPECT_EQ(table.fragment_samples_.base_media_decode_time_, c.start);
    }
  }
}

} // namespace
