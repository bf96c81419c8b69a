/*
 * Checks that the sample-time iterators agree whether they step, jump by a count or seek by time,
 * first on small hand-made stts boxes and then on an ffmpeg file against ffprobe's packets.
 * stts_of writes the runs as box bytes, and the walker reads them through a view, so the bytes
 * must outlive it. The second half covers spans whose ends each carry their own timescale: they
 * compare exactly, and insertion keeps a list sorted and merged. text_of prints the timescales
 * too, so the checks see which representation survived a merge.
 */
#include "mp4/model/mp4_sample_time.h"

#include "mp4/mp4_fragment_media.h"
#include "mp4/mp4_views_movie.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

// An stts of (count, delta) runs, kept alive until the binary ends.
stts_i stts_of(std::vector<std::pair<uint32_t, uint32_t>> const& runs)
{
  // A deque leaves its existing elements in place on push_back, so views handed out by earlier
  // calls stay valid.
  static std::deque<std::vector<uint8_t>> kept;
  box_bytes_t b;
  b.full(0, 0).u32(static_cast<uint32_t>(runs.size()));
  for(auto const& r : runs)
    b.u32(r.first).u32(r.second);
  kept.push_back(make_box("stts", b));
  return stts_i(*box_reader(kept.back().data(), kept.back().size()).begin());
}

TEST(SamplesTime, AdvanceToTimeLandsOnTheFirstSampleAtOrAfterIt)
{
  samples_time_t const walker(stts_of({{1000, 1001}}));
  struct case_t
  {
    uint64_t time;
    uint32_t sample;
    uint64_t dts;
    bool at_end;
  };
  // Samples lie 1001 apart. Time 5000 falls between sample 4 at 4004 and sample 5 at 5005, so it
  // lands on 5, and 5005 itself does too. Anything after the last sample at 999 * 1001 stops at
  // the end, with index 1000 and the total duration as its time.
  case_t const cases[] = {
    {0, 0, 0, false},
    {1, 1, 1001, false},
    {5000, 5, 5005, false},
    {5005, 5, 5005, false},
    {5006, 6, 6006, false},
    {999 * 1001, 999, 999 * 1001, false},
    {999 * 1001 + 1, 1000, 1000 * 1001, true},
    {1000000000, 1000, 1000 * 1001, true},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.time);
    auto const it = walker.begin().advance_to_time(c.time);
    EXPECT_EQ(it.get_sample_index(), c.sample);
    EXPECT_EQ(it.get_dts(), c.dts);
    EXPECT_EQ(it.at_end(), c.at_end);
  }
  // Never backwards.
  auto const at_5 = walker.begin().advance_to_time(5000);
  // Sample 5 is already past time 10, so the iterator stays where it is.
  EXPECT_EQ(at_5.advance_to_time(10).get_sample_index(), 5u);
}

// The first three samples all lie at time 0 and their run can never reach 15, so it is skipped as
// a whole. The second run puts samples 3, 4 and 5 at 0, 10 and 20, and 20 is the first time not
// below 15.
TEST(SamplesTime, ZeroDeltaRunsAreCrossedWhole)
{
  samples_time_t const walker(stts_of({{3, 0}, {5, 10}}));
  auto const it = walker.begin().advance_to_time(15);
  EXPECT_EQ(it.get_sample_index(), 5u);
  EXPECT_EQ(it.get_run_sample_index(), 2u);
  EXPECT_EQ(it.get_dts(), 20u);
}

// Runs with a count of 0 hold no samples, so their deltas 7 and 99 must not show up in any time.
// The rest gives 0, 10, then 20, 40, 60, then 80.
TEST(SamplesTime, SteppingAndAdvancingAcrossRuns)
{
  samples_time_t const walker(stts_of({{0, 7}, {2, 10}, {0, 99}, {3, 20}, {1, 5}}));
  std::vector<uint64_t> const dts = {0, 10, 20, 40, 60, 80};
  auto it = walker.begin();
  for(std::size_t i = 0; i != dts.size(); ++i, ++it)
  {
    EXPECT_EQ(it.get_sample_index(), i);
    EXPECT_EQ(it.get_dts(), dts[i]);
  }
  EXPECT_TRUE(it.at_end());
  // Back from the end, and from the first sample of a run to the last of
  // the previous one.
  for(std::size_t i = dts.size(); i-- != 0;)
  {
    // Going from sample 2 back to sample 1 has to pass over the empty run and subtract 10, the
    // delta of the run it enters, not the 20 of the one it leaves.
    --it;
    EXPECT_EQ(it.get_sample_index(), i);
    EXPECT_EQ(it.get_dts(), dts[i]);
  }
  for(uint32_t n = 0; n != dts.size(); ++n)
  {
    auto a = walker.begin();
    a.advance(n);
    EXPECT_EQ(a.get_sample_index(), n);
    EXPECT_EQ(a.get_dts(), dts[n]);
  }
  auto from_middle = walker.begin();
  ++from_middle;
  // Starts in the middle of a run: one sample along, then three more, gives sample 4, the third of
  // its run at time 60.
  from_middle.advance(3);
  EXPECT_EQ(from_middle.get_dts(), 60u);
  EXPECT_EQ(from_middle.get_run_sample_index(), 2u);
}

// With no samples, begin is already the end, and seeking from there must not move it.
TEST(SamplesTime, EmptyTableStartsAtItsEnd)
{
  samples_time_t const walker(stts_of({}));
  auto const it = walker.begin().advance_to_time(100);
  EXPECT_TRUE(it.at_end());
  EXPECT_EQ(it.get_sample_index(), 0u);
}

// ffprobe's packets of one stream: decode time and presentation time.
std::vector<std::pair<int64_t, int64_t>> packet_times(std::string const& path, int stream)
{
  ptree const tree = parse_json(run_command(
    "ffprobe -v error -select_streams " + std::to_string(stream) +
    " -show_packets -show_entries packet=pts,dts,duration,size,pos,flags -of json '" +
    path + "' 2>/dev/null"));
  std::vector<std::pair<int64_t, int64_t>> out;
  for(auto const& p : tree.get_child("packets"))
    out.emplace_back(p.second.get<int64_t>("dts"), p.second.get<int64_t>("pts"));
  return out;
}

TEST(SamplesTime, DecodeTimesOfFfmpegTracksMatchFfprobe)
{
  if(!fragment_media_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  std::string const path = fragment_media_t::get().path("clear");
  std::vector<uint8_t> const file = read_bytes(path);
  box_reader const top(file.data(), file.size());
  int stream = 0;
  std::vector<int64_t> media_times;
  // Tracks are paired with ffprobe's streams by order, so stream advances only for trak boxes.
  for(box_reader::box_t const box : box_reader(*top.find(make_fourcc("moov"))))
  {
    if(box.type() != make_fourcc("trak"))
      continue;
    SCOPED_TRACE(stream);
    trak_i const trak(box);
    ASSERT_NE(trak.edts_, trak.end());
    edts_i const edts(*trak.edts_);
    // Only the first edit is read; its media time is the one shift applied to the whole track.
    int64_t const media_time = elst_i(*edts.elst_).entries()[0].media_time_;
    media_times.push_back(media_time);
    stbl_i const stbl(*minf_i(*mdia_i(*trak.mdia_).minf_).stbl_);
    stts_i const stts(*stbl.stts_);
    samples_time_t const walker(stts);
    auto const packets = packet_times(path, stream++);
    ASSERT_FALSE(packets.empty());

    // ffprobe starts the decode times at minus the edit's media time.
    auto it = walker.begin();
    for(std::size_t i = 0; i != packets.size(); ++i, ++it)
    {
      SCOPED_TRACE(i);
      ASSERT_FALSE(it.at_end());
      // With a media time of 1024, the sample at table time 0 must match a packet at -1024.
      EXPECT_EQ(static_cast<int64_t>(it.get_dts()) - media_time, packets[i].first);
    }
    EXPECT_TRUE(it.at_end());

    // The first sample at or after each presentation time, as ffprobe's
    // decode times give it.
    for(std::size_t i = 0; i != packets.size(); ++i)
    {
      SCOPED_TRACE(i);
      // Adds the media time back, which returns ffprobe's time to the table's own timeline, where
      // the first sample is at 0.
      uint64_t const time = static_cast<uint64_t>(packets[i].first + media_time);
      EXPECT_EQ(walker.begin().advance_to_time(time).get_sample_index(), i);
      // One tick before a sample must still land on that sample. The first is left out because its
      // time is 0 and subtracting 1 would wrap around.
      if(i != 0)
      {
        EXPECT_EQ(walker.begin().advance_to_time(time - 1).get_sample_index(), i);
      }
      auto a = walker.begin();
      a.advance(static_cast<uint32_t>(i));
      EXPECT_EQ(a.get_dts(), time);
    }
  }
  ASSERT_EQ(media_times.size(), 2u);
  // B-frames delay the video's presentation; AAC starts with its priming.
  EXPECT_GT(media_times[0], 0);
  EXPECT_EQ(media_times[1], 1024);
}

// ---------------------------------------------------------------------------
// Scaled time spans

scaled_timespan_t span(uint64_t start, uint64_t end, uint32_t timescale = 1)
{
  return scaled_timespan_t({start, timescale}, {end, timescale});
}

std::string text_of(std::vector<scaled_timespan_t> const& list)
{
  std::string out;
  for(auto const& s : list)
    out += "[" + std::to_string(s.start_.time_) + "/" + std::to_string(s.start_.timescale_) +
           "," + std::to_string(s.end_.time_) + "/" + std::to_string(s.end_.timescale_) + ">";
  return out;
}

TEST(ScaledTimespan, ComparesExactlyAcrossTimescales)
{
  // Both are one second, written in different timescales. The result is 0 for equal, 1 for later
  // and -1 for earlier.
  EXPECT_EQ(compare_scaled_time({1000, 1000}, {90000, 90000}), 0);
  EXPECT_EQ(compare_scaled_time({1001, 1000}, {90000, 90000}), 1);
  // Products beyond 64 bits.
  EXPECT_EQ(compare_scaled_time({UINT64_MAX, 1}, {UINT64_MAX - 1, 1}), 1);
  // UINT64_MAX is odd, so halving it drops a half. Cross-multiplied, the left side is smaller by
  // 10000000, a difference that rounding to floating point would hide.
  EXPECT_EQ(compare_scaled_time({UINT64_MAX / 2, 10000000}, {UINT64_MAX, 20000000}), -1);

  // A default span runs from 0 to the largest time, at timescale 1.
  scaled_timespan_t const whole;
  EXPECT_EQ(whole.start_.time_, 0u);
  EXPECT_EQ(whole.start_.timescale_, 1u);
  EXPECT_EQ(whole.end_.time_, UINT64_MAX);
  EXPECT_EQ(whole.end_.timescale_, 1u);

  (void)scaled_timespan_t({1, 1}, {1000, 1000});
  // 2 seconds is after 1.999 seconds, although the bare numbers 2 and 1999 look ordered. Equal
  // ends, as in the line above, are accepted.
  trov_test::expect_failure_containing([] { (void)scaled_timespan_t({2, 1}, {1999, 1000}); },
                                        TROV_500, "failed 'start <= end'");
}

// Spans that merely touch are joined: 20 to 30 extends 10 to 20, and 8 to 9 extends 5 to 8 while
// leaving the gap before 10. The last insertion is empty and changes nothing.
TEST(ScaledTimespan, InsertionKeepsTheListSortedAndMerged)
{
  std::vector<scaled_timespan_t> list;
  insert_scaled_timespan(list, span(10, 20));
  EXPECT_EQ(text_of(list), "[10/1,20/1>");
  insert_scaled_timespan(list, span(20, 30));
  EXPECT_EQ(text_of(list), "[10/1,30/1>");
  insert_scaled_timespan(list, span(5, 8));
  EXPECT_EQ(text_of(list), "[5/1,8/1>[10/1,30/1>");
  insert_scaled_timespan(list, span(40, 50));
  insert_scaled_timespan(list, span(8, 9));
  EXPECT_EQ(text_of(list), "[5/1,9/1>[10/1,30/1>[40/1,50/1>");
  // Bridges the gap between two spans.
  insert_scaled_timespan(list, span(25, 40));
  EXPECT_EQ(text_of(list), "[5/1,9/1>[10/1,50/1>");
  insert_scaled_timespan(list, span(0, 60));
  EXPECT_EQ(text_of(list), "[0/1,60/1>");
  insert_scaled_timespan(list, span(7, 7));
  EXPECT_EQ(text_of(list), "[0/1,60/1>");
}

TEST(ScaledTimespan, MergedEndsKeepTheTimescaleTheyCameFrom)
{
  std::vector<scaled_timespan_t> list{span(1000, 1500, 1000)};
  // Both starts are one second and the new one is kept as 1/1. The new end of 2 seconds is later
  // than 1.5 and brings its own timescale along, so the two ends of one span may differ in
  // timescale.
  insert_scaled_timespan(list, scaled_timespan_t({1, 1}, {2000, 1000}));
  EXPECT_EQ(text_of(list), "[1/1,2000/1000>");

  // Equal times keep the new span's representation.
  std::vector<scaled_timespan_t> ties{span(90000, 180000, 90000)};
  insert_scaled_timespan(ties, span(1000, 2000, 1000));
  EXPECT_EQ(text_of(ties), "[1000/1000,2000/1000>");

  // A list span that starts earlier and ends later gives both ends.
  std::vector<scaled_timespan_t> wider{span(0, 10, 1)};
  // The new span covers seconds 1 to 2, inside 0 to 10, so neither of its ends is used.
  insert_scaled_timespan(wider, span(1000, 2000, 1000));
  EXPECT_EQ(text_of(wider), "[0/1,10/1>");
}

} // namespace
