// The event messages of a publishing point's timed-metadata tracks: a
// fragmented metadata track (a 'urim' entry whose samples carry emsg
// boxes) pushed through ingest beside an ffmpeg-made stream, looked up
// around a range with the 900 s look-back and the 60 s look-ahead.
#include "live/read/pubpoint_events.h"

#include "core/mp4_exception.h"
#include "manifest/ism.h"
#include "mp4/model/mp4_track.h"

#include "live/ingest_request.h"
#include "live/ingest_test_media.h"
#include "live/pubpoint_fill.h"
#include "live/pubpoint_meta_media.h"
#include "support/peers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov_test::pubpoint_dir_t;
using request_t = trov_test::ingest_request_t;

std::string const scheme = "urn:example:cue";

// A cue of the scheme at `seconds`, lasting 5 s.
std::string cue(uint32_t id, uint64_t seconds)
{
  return trov_test::meta_cue(scheme, id, seconds * 1000);
}

// One fragment of one sample at `seconds` lasting 10 s holding `payload`.
std::string meta_fragment(uint32_t sequence, uint64_t seconds, std::string const& payload)
{
  return trov_test::meta_stream_fragment(sequence, seconds * 1000, 10000, payload);
}

// Cues 1 to 5 in fragments at 1000, 1150, 2050, 2150 and 2170 s; the
// fragment at 2150 s repeats cue 3.
std::string meta_body()
{
  return trov_test::meta_stream_header() + meta_fragment(1, 1000, cue(1, 1000)) +
         meta_fragment(2, 1150, cue(2, 1150)) + meta_fragment(3, 2050, cue(3, 2050)) +
         meta_fragment(4, 2150, cue(4, 2150) + cue(3, 2050)) +
         meta_fragment(5, 2170, cue(5, 2170));
}

std::vector<uint32_t> ids_of(std::vector<trov::emsg_t> const& events)
{
  std::vector<uint32_t> ids;
  for(trov::emsg_t const& e : events)
  {
    EXPECT_EQ(e.scheme_id_uri, scheme);
    ids.push_back(static_cast<uint32_t>(e.id_));
  }
  return ids;
}

struct pubpoint_events_test : ::testing::Test
{
  void SetUp() override
  {
    QUILLON_NEED_INGEST_MEDIA();
    dir_.ingest("Streams(cam)", trov_test::text_of(trov_test::ingest_media_t::get().bytes("fmp4")));
  }

  std::vector<trov::emsg_t> events(trov::time_span_t const& range, uint32_t timescale)
  {
    auto ism = dir_.manifest();
    return trov::load_pubpoint_events(reader_.context, *ism, range, timescale,
                                      trov::playout_format_mpd);
  }

  pubpoint_dir_t dir_;
  request_t reader_{dir_.isml(), ""};
};

TEST_F(pubpoint_events_test, events_reach_900_s_back_and_60_s_ahead)
{
  dir_.ingest("Streams(cues)", meta_body());
  auto ism = dir_.manifest();
  std::size_t meta_records = 0;
  for(trov::smil_switch_t const& record : ism->tracks_)
    meta_records += trov::is_meta(record.trak_);
  ASSERT_EQ(meta_records, 1u);

  struct case_t
  {
    char const* name;
    trov::time_span_t range;
    uint32_t timescale;
    std::vector<uint32_t> ids;
  } const cases[] = {
    // [2000, 2100) s read as [1100, 2160) s: the fragment at 1000 s ends
    // before it, the one at 2170 s starts after it.
    {"range in seconds", {2000, 2100}, 1, {2, 3, 4}},
    {"range in tenths", {20000, 21000}, 10, {2, 3, 4}},
    {"open end", {2000, UINT64_MAX}, 1, {2, 3, 4, 5}},
    {"60 s ahead reaches a fragment", {900, 941}, 1, {1}},
    {"a fragment starting at the reach is left out", {900, 940}, 1, {}},
    {"900 s back reaches a sample starting there", {2050, 2060}, 1, {2, 3}},
    {"a sample starting before the reach is left out", {2051, 2060}, 1, {3}},
    {"long after", {5000, 6000}, 1, {}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(events(c.range, c.timescale)), c.ids);
  }
}

TEST_F(pubpoint_events_test, no_metadata_track_gives_no_events)
{
  EXPECT_TRUE(events({0, UINT64_MAX}, 1).empty());
}

// A metadata track in the manifest whose stream row is gone ends the
// request that asked for its events.
TEST_F(pubpoint_events_test, metadata_track_without_its_stream_row_is_404)
{
  dir_.ingest("Streams(cues)", meta_body());
  {
    auto db = dir_.open_database();
    trov::db_statement_t(*db, "delete from streams where name='cues.ismv'").execute();
  }
  trov_test::expect_failure_containing([&] { events({0, UINT64_MAX}, 1); }, TROV_404,
                                       "Stream not found (name=cues.ismv track_id=1)");
}

} // namespace
