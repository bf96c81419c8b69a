// The sample count of a track's tables, checked against every table that
// claims it: hand-made sample tables whose counts agree are read as they
// are; each way of claiming samples that are not there is refused, naming
// the box and the counts.

#include "mp4/model/sample_table_bounds.h"

#include "core/mp4_exception.h"
#include "mp4/mp4_test_media.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

struct tables_t
{
  uint32_t sample_size = 0;
  uint32_t sample_count = 0;
  std::vector<std::pair<uint32_t, uint32_t>> runs;        // count, delta
  std::vector<std::pair<uint32_t, uint32_t>> chunk_runs;  // first chunk, samples per chunk
  uint32_t chunks = 1;
};

// An stbl of an empty stsd and the tables `t` describes; per-sample sizes
// (all 10) when the size is not fixed.
std::vector<uint8_t> make_stbl(tables_t const& t)
{
  box_bytes_t stsz;
  stsz.u32(t.sample_size).u32(t.sample_count);
  if(t.sample_size == 0)
    for(uint32_t i = 0; i != t.sample_count; ++i)
      stsz.u32(10);
  box_bytes_t stts;
  stts.u32(static_cast<uint32_t>(t.runs.size()));
  for(auto const& run : t.runs)
    stts.u32(run.first).u32(run.second);
  box_bytes_t stsc;
  stsc.u32(static_cast<uint32_t>(t.chunk_runs.size()));
  for(auto const& run : t.chunk_runs)
    stsc.u32(run.first).u32(run.second).u32(1);
  box_bytes_t stco;
  stco.u32(t.chunks);
  for(uint32_t c = 0; c != t.chunks; ++c)
    stco.u32(100 + 1000 * c);
  return make_box("stbl", concat({ make_full_box("stsd", 0, 0, box_bytes_t().u32(0)),
                                   make_full_box("stts", 0, 0, stts),
                                   make_full_box("stsc", 0, 0, stsc),
                                   make_full_box("stsz", 0, 0, stsz),
                                   make_full_box("stco", 0, 0, stco) }));
}

TEST(SampleTableBounds, CountsThatAgreeAreTheSampleCount)
{
  struct row_t
  {
    char const* name;
    tables_t tables;
    uint32_t count;
  };
  row_t const rows[] = {
    { "per-sample sizes", { 0, 6, { { 4, 512 }, { 2, 1024 } }, { { 1, 3 } }, 2 }, 6 },
    { "fixed size", { 4, 6, { { 6, 512 } }, { { 1, 2 }, { 3, 1 } }, 4 }, 6 },
    // Chunks may hold more than the samples: the last one is partly used.
    { "spare chunk room", { 0, 5, { { 5, 512 } }, { { 1, 3 } }, 2 }, 5 },
    { "no samples", { 0, 0, {}, { { 1, 3 } }, 0 }, 0 },
    // Samples in no chunk at all are nowhere to be read: only their reads
    // fail, the track's descriptions still serve.
    { "no chunks", { 0, 2, { { 2, 512 } }, {}, 0 }, 2 },
    { "at the limit", { 1, max_track_samples, { { max_track_samples, 1 } },
                        { { 1, max_track_samples } }, 1 }, max_track_samples },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> const bytes = make_stbl(row.tables);
    EXPECT_EQ(checked_sample_count(stbl_i(box_of(bytes))), row.count);
  }
}

TEST(SampleTableBounds, CountsThatDisagreeAreRefusedNamingTheBox)
{
  struct row_t
  {
    char const* name;
    tables_t tables;
    char const* text;
  };
  row_t const rows[] = {
    { "fixed size past the limit",
      { 1, max_track_samples + 1, { { max_track_samples + 1, 1 } }, { { 1, UINT32_MAX } }, 1 },
      "Invalid stsz box: 8388609 samples, more than the 8388608 a track may have" },
    { "fixed size of 2^32 - 1", { 1, UINT32_MAX, { { UINT32_MAX, 1 } }, { { 1, UINT32_MAX } }, 1 },
      "Invalid stsz box: 4294967295 samples" },
    { "one run of 2^32 - 1", { 0, 3, { { UINT32_MAX, 1 } }, { { 1, 3 } }, 1 },
      "Invalid stts box: times for 4294967295 samples, stsz has 3" },
    // Runs whose counts wrap 32 bits add up in 64.
    { "runs that wrap", { 0, 3, { { UINT32_MAX, 1 }, { 4, 1 } }, { { 1, 3 } }, 1 },
      "Invalid stts box: times for 4294967299 samples, stsz has 3" },
    { "too few times", { 0, 3, { { 2, 1 } }, { { 1, 3 } }, 1 },
      "Invalid stts box: times for 2 samples, stsz has 3" },
    { "chunks too small", { 0, 6, { { 6, 1 } }, { { 1, 2 } }, 2 },
      "Invalid stsc box: its 2 chunks hold fewer than the 6 samples of stsz" },
    { "no chunk runs", { 0, 6, { { 6, 1 } }, {}, 2 },
      "Invalid stsc box: its 2 chunks hold fewer than the 6 samples of stsz" },
    { "chunk numbers backwards", { 0, 6, { { 6, 1 } }, { { 2, 3 }, { 1, 3 } }, 2 },
      "Invalid stsc box: chunk numbers out of order" },
    { "first chunk 0", { 0, 6, { { 6, 1 } }, { { 0, 3 } }, 2 },
      "Invalid stsc box: chunk numbers out of order" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> const bytes = make_stbl(row.tables);
    try
    {
      checked_sample_count(stbl_i(box_of(bytes)));
      ADD_FAILURE() << "accepted";
    }
    catch(exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_415);
      EXPECT_NE(std::string(e.what()).find(row.text), std::string::npos) << e.what();
    }
  }
}

} // namespace
