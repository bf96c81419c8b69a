// The timeline of an HDS bootstrap: against the fragments that ffmpeg's hds
// muxer wrote, and a table of hand-made fragment-run tables.

#include "input/f4m_timeline.h"

#include "input/f4f_fragment_reader.h"
#include "input/hds_test_media.h"
#include "io/bucket_writer.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {
namespace {

using namespace trov;

// Hand-made and ffmpeg-written bootstraps are turned into timelines here and checked run by run.
// The synthetic tests build an abst_t with make_abst and pass it to
// trov::create_timeline_from_abst, mostly through make_timeline. They then compare the resulting
// runs, or the error or log line it produced. The last test parses a real bootstrap and checks
// each start time in the timeline against the first video sample of the matching fragment file.
constexpr uint32_t timescale = 1000;

// Builds a bootstrap with one segment run and one fragment run table. The total goes into the
// segment run because a fragment run entry gives only its first fragment, so the last run has no
// end of its own. With 8 fragments and a last entry starting at 5, that run covers 5 to 8. A
// different afrt_timescale provokes the mismatch error.
abst_t make_abst(uint32_t fragments, std::vector<fragment_run_entry_t> const& entries,
                 uint32_t afrt_timescale = timescale)
{
  abst_t abst(timescale);
  trov::asrt_t asrt;
  asrt.entries_.push_back({1, fragments});
  abst.segment_run_tables_.push_back(asrt);
  afrt_t afrt;
  afrt.timescale_ = afrt_timescale;
  afrt.entries_ = entries;
  abst.fragment_run_tables_.push_back(afrt);
  return abst;
}

// The timeline's timescale must be set before the call, since the fragment run table's timescale
// is checked against it. A limit of 0 means no limit.
fragment_timeline_t make_timeline(abst_t const& abst, uint32_t first, uint32_t limit,
                                  int log_level = 0)
{
  prep_context_t holder(log_level);
  fragment_timeline_t timeline;
  timeline.timescale_ = timescale;
  trov::create_timeline_from_abst(holder.context, abst, timeline, first, limit);
  return timeline;
}

struct timeline_case_t
{
  char const* name;
  uint32_t fragments;
  std::vector<fragment_run_entry_t> entries;
  uint32_t first;
  uint32_t limit;
  // Expected runs as start, duration and repeat, where repeat counts the fragments after the
  // first: {0, 4000, 3} is four fragments.
  std::vector<fragment_run_t> runs;
};

// Two runs: fragments 1-4 of 4 s from 0, fragments 5-8 of 2 s from 16 s.
std::vector<fragment_run_entry_t> const two_runs = {{1, 0, 4000, 0}, {5, 16000, 2000, 0}};

TEST(f4m_timeline, runs_of_fragment_run_tables)
{
  uint32_t const all_ones = 0xFFFFFFFF;
  // A start inside a run is moved on by whole durations: first 6 gives 16000 + (6 - 5) * 2000 =
  // 18000, leaving fragments 6 to 8, so repeat is 2. Numbering need not begin at 1: three
  // fragments from 10 end at 12, so first 11 leaves two.
  std::vector<timeline_case_t> const cases = {
    {"all fragments", 8, two_runs, 1, 0, {{0, 4000, 3}, {16000, 2000, 3}}},
    {"first inside the first run", 8, two_runs, 3, 0, {{8000, 4000, 1}, {16000, 2000, 3}}},
    {"first inside the second run", 8, two_runs, 6, 0, {{18000, 2000, 2}}},
    {"first at the last fragment", 8, two_runs, 8, 0, {{22000, 2000, 0}}},
    {"first past the end", 8, two_runs, 9, 0, {}},
    {"limit inside a run", 8, two_runs, 1, 2, {{0, 4000, 1}}},
    {"limit across runs", 8, two_runs, 3, 3, {{8000, 4000, 1}, {16000, 2000, 0}}},
    {"first 0 starts at the first", 8, two_runs, 0, 0, {{0, 4000, 3}, {16000, 2000, 3}}},
    {"end of presentation marker", 8,
     {{1, 0, 4000, 0}, {5, 16000, 2000, 0}, {0, 0, 0, 0}}, 1, 0,
     {{0, 4000, 3}, {16000, 2000, 3}}},
    // A timestamp discontinuity ends the run before it; the runs are kept
    // apart even where they have one duration.
    {"discontinuity markers skipped", 6,
     {{1, 0, 4000, 0}, {3, 0, 0, 2}, {3, 20000, 4000, 0}}, 1, 0,
     {{0, 4000, 1}, {20000, 4000, 3}}},
    {"runs never merged", 4, {{1, 0, 2000, 0}, {3, 4000, 2000, 0}}, 1, 0,
     {{0, 2000, 1}, {4000, 2000, 1}}},
    {"count all ones: one per entry", all_ones,
     {{1, 0, 4000, 0}, {2, 4000, 3000, 0}}, 1, 0, {{0, 4000, 0}, {4000, 3000, 0}}},
    {"numbering from 10", 3, {{10, 5000, 1000, 0}}, 11, 0, {{6000, 1000, 1}}},
  };
  for(timeline_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    fragment_timeline_t const timeline = make_timeline(make_abst(c.fragments, c.entries),
                                                       c.first, c.limit);
    EXPECT_EQ(timeline.times_, c.runs);
    uint64_t size = 0;
    uint64_t max_duration = 0;
    // Size and longest duration are derived from the expected runs, so both are 0 when no run is
    // left.
    for(fragment_run_t const& run : c.runs)
    {
      size += run.repeat_ + 1;
      max_duration = std::max(max_duration, run.d_);
    }
    EXPECT_EQ(timeline.size(), size);
    EXPECT_EQ(timeline.max_duration_, max_duration);
    // Sequence numbers count from 0 while fragments count from 1; the test for 0 keeps the
    // unsigned subtraction from wrapping.
    EXPECT_EQ(timeline.first_sequence_number_, c.first == 0 ? 0u : c.first - 1);
    EXPECT_EQ(timeline.timescale_, timescale);
  }
}

TEST(f4m_timeline, bootstrap_faults_are_media_faults)
{
  struct fault_t
  {
    char const* name;
    abst_t abst;
    uint32_t first;
    char const* text;
  };
  // Fragment 1 still ends in range, at UINT64_MAX - 1000; it is the end of fragment 2 that
  // overflows.
  uint64_t const late = UINT64_MAX - 5000;
  // In the two-run case the second run alone holds exactly 1048576 fragments, which is allowed, so
  // only the sum over both runs exceeds the maximum. In the start time case the offset of the
  // first fragment fits in 64 bits by itself, and adding the 2^63 base overflows. Only one
  // fragment remains there, so the count limit cannot fail first.
  std::vector<fault_t> const faults = {
    {"timescale mismatch", make_abst(8, two_runs, 90000), 1,
     "afrt timescale differs from the track's"},
    {"too many fragments", make_abst(1048577, {{1, 0, 1000, 0}}), 1,
     "bootstrap describes too many fragments"},
    {"too many over two runs", make_abst(1048580, {{1, 0, 1000, 0}, {5, 4000, 2000, 0}}), 1,
     "bootstrap describes too many fragments"},
    {"end time past 64 bits", make_abst(8, {{1, late, 4000, 0}}), 1,
     "bootstrap times past 64 bits"},
    {"start time past 64 bits", make_abst(0xFFFFFFF0, {{1, uint64_t(1) << 63, 0xFFFFFFFF, 0}}),
     0xFFFFFFF0,
     "bootstrap times past 64 bits"},
  };
  for(fault_t const& f : faults)
  {
    SCOPED_TRACE(f.name);
    expect_failure([&] { make_timeline(f.abst, f.first, 0); }, TROV_415, f.text);
  }
}

TEST(f4m_timeline, limits_bound_large_bootstraps)
{
  // The most a timeline may hold passes; a limit keeps a larger one usable.
  EXPECT_EQ(make_timeline(make_abst(1048576, {{1, 0, 1000, 0}}), 1, 0).size(), 1048576u);
  // Fragment 1000000 starts at 999999 * 1000. The limit of 2 must apply before the count check, as
  // billions of fragments follow.
  fragment_timeline_t const limited =
    make_timeline(make_abst(0xFFFFFFFE, {{1, 0, 1000, 0}}), 1000000, 2);
  EXPECT_EQ(limited.times_, (std::vector<fragment_run_t>{{999999000, 1000, 1}}));
}

TEST(f4m_timeline, gaps_are_logged_at_debug_level)
{
  abst_t const abst = make_abst(6, {{1, 0, 4000, 0}, {3, 10000, 4000, 0}});
  // The context is kept here instead of using make_timeline, because the log lines are read from
  // the holder after the call.
  prep_context_t holder(trov::log_level_debug);
  fragment_timeline_t timeline;
  timeline.timescale_ = timescale;
  trov::create_timeline_from_abst(holder.context, abst, timeline, 1, 0);
  EXPECT_EQ(timeline.times_, (std::vector<fragment_run_t>{{0, 4000, 1}, {10000, 4000, 3}}));
  // Fragments 1 and 2 end at 2 * 4000 = 8000, but the next entry starts at 10000. The gap is
  // reported without failing, and the stated start time is kept.
  EXPECT_EQ(holder.line("Discontinuity"), "Discontinuity in fragment 3: 8000 != 10000");
  EXPECT_EQ(holder.count("Discontinuity"), 1);
}

TEST(f4m_timeline, ffmpeg_bootstrap_matches_its_fragments)
{
  hds_media_t const& media = hds_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");
  std::vector<uint8_t> const bytes = read_bytes(media.bootstrap("avc_aac"));
  abst_t const abst = trov::abst_read(bytes.data(), bytes.data() + bytes.size());
  // Stops the test here, since front() on an empty vector is undefined.
  ASSERT_FALSE(abst.fragment_run_tables_.empty());
  uint32_t const first = abst.fragment_run_tables_.front().first_fragment();
  fragment_timeline_t const timeline = make_timeline(abst, first, 0);

  int const fragments = media.fragment_count("avc_aac");
  ASSERT_GE(fragments, 3);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(timeline.size(), uint32_t(fragments));
  // Each fragment starts where its first tag does and ends where the next
  // one starts.
  prep_context_t holder(0);
  std::vector<uint64_t> starts;
  // Expands the runs into one start time per fragment, so that index n - 1 belongs to fragment
  // file n.
  trov::for_each_fragment(timeline, [&](uint64_t t, uint64_t) { starts.push_back(t); });
  for(int n = 1; n <= fragments; ++n)
  {
    SCOPED_TRACE(n);
    std::vector<uint8_t> const fragment = read_bytes(media.fragment("avc_aac", n));
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    trov::bucket_writer(buckets.get(), 0).write_vector(fragment);
    trov::sample_table_t const video = trov::load_samples_flv(holder.context, buckets.get(), 2);
    ASSERT_FALSE(video.fragment_samples_.empty());
    EXPECT_EQ(starts[std::size_t(n - 1)], video.fragment_samples_.begin()->dts_);
  }
}

} // namespace
} // namespace trov_test
