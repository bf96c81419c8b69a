// Which samples serve a time span: the start found by presentation time
// (reordered frames included), the end by decode time, both moved back to
// sync samples; and the log line of a span that starts off a sync sample.

#include "mp4/model/sample_timespan.h"

#include "mp4/mp4_video_prep_media.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace trov;

namespace {

struct frame_t
{
  int32_t cto;
  bool sync;
};

// Samples of 10 ticks (timescale 10: one second each) from decode time 0.
sample_table_t make_table(std::vector<frame_t> const& frames, uint32_t handler = make_fourcc("vide"))
{
  fragment_samples_t::samples_t samples;
  for(std::size_t i = 0; i != frames.size(); ++i)
  {
    sample_t s;
    s.dts_ = 10 * i;
    s.duration_ = 10;
    s.cto_ = frames[i].cto;
    s.flags_ = frames[i].sync ? 0 : sample_non_sync_flag;
    s.sample_description_index_ = 1;
    samples.push_back(s);
  }
  sample_table_t table(trak_t(0, handler),
                       fragment_samples_t::fragment_samples_t_from_samples(
                         0, std::move(samples), buckets_create(), buckets_create()));
  table.trak_.mdia_.mdhd_.timescale_ = 10;
  return table;
}

// Decode order I P B B P B B | I P B B; presentation times 10 40 20 30 70 50
// 60 | 80 110 90 100.
std::vector<frame_t> const gops = {
  {10, true}, {30, false}, {0, false}, {0, false}, {30, false}, {0, false},
  {0, false}, {10, true},  {30, false}, {0, false}, {0, false}};

struct span_case_t
{
  uint64_t start;
  uint64_t end;
  long first;
  long last;
  /// The first line logged at info level; "" for none.
  char const* log;
};

void expect_spans(std::vector<frame_t> const& frames, std::vector<span_case_t> const& cases)
{
  for(span_case_t const& c : cases)
  {
    SCOPED_TRACE("[" + std::to_string(c.start) + "," + std::to_string(c.end) + ">");
    sample_table_t table = make_table(frames);
    trov_test::prep_context_t holder(log_level_info);
    auto const range = get_samples_in_timespan(holder.context, table, {c.start, c.end});
    fragment_samples_t& samples = table.fragment_samples_;
    EXPECT_EQ(range.first - samples.begin(), c.first);
    EXPECT_EQ(range.second - samples.begin(), c.last);
    EXPECT_EQ(holder.line(""), c.log);

    // The search alone, as a caller measuring many spans uses it.
    const_sample_range_t const found = find_samples_in_timespan(
      samples.begin(), samples.begin(), samples.end(), {c.start, c.end});
    EXPECT_EQ(found.first - samples.begin(), c.first);
    EXPECT_EQ(found.second - samples.begin(), c.last);
  }
}

TEST(sample_timespan, reordered_video_starts_and_ends_on_sync_samples)
{
  expect_spans(gops, {
    {0, UINT64_MAX, 0, 11, ""},
    // The B-frame decoded after the P-frame presents over 25.
    {25, UINT64_MAX, 0, 11,
     "vide segment does not start with sync-sample. pts=00:00:02.000000(20/10) [-2]=1 [5]=6"},
    // Exactly at the second I-frame's presentation.
    {80, UINT64_MAX, 7, 11, ""},
    // The frame over 75 was decoded before the first one presented after it.
    {75, UINT64_MAX, 7, 11, ""},
    {85, UINT64_MAX, 7, 11,
     "vide segment does not start with sync-sample. pts=00:00:11.000000(110/10) [-1]=3"},
    // An end at or inside the second group ends before it; one inside the
    // group the span starts in keeps what it asks for rather than nothing.
    {0, 70, 0, 7, ""},
    {0, 71, 0, 7, ""},
    {0, 69, 0, 7, ""},
    {0, 60, 0, 6, ""},
    {80, 90, 7, 9, ""},
    {0, 110, 0, 11, ""},
    // A start after every sample keeps nothing.
    {1000, UINT64_MAX, 11, 11, ""},
    {1000, 2000, 11, 11, ""},
  });
}

TEST(sample_timespan, audio_spans_at_exact_and_inner_boundaries)
{
  std::vector<frame_t> const audio(5, frame_t{0, true});
  expect_spans(audio, {
    {20, 40, 2, 4, ""},
    // A frame that begins before the start belongs to the span before.
    {15, 40, 2, 4, ""},
    {20, 35, 2, 4, ""},
    {19, 21, 2, 3, ""},
    {21, 29, 3, 3, ""},
    {40, UINT64_MAX, 4, 5, ""},
    {41, UINT64_MAX, 5, 5, ""},
  });
}

TEST(sample_timespan, no_log_when_the_table_itself_starts_off_sync)
{
  // Samples before the first sync sample: the start moves back to the first
  // sample, and since the table does not start with a sync sample either,
  // there is nothing to report.
  std::vector<frame_t> const frames = {
    {0, false}, {0, false}, {0, true}, {0, false}, {0, false}};
  expect_spans(frames, {
    {10, UINT64_MAX, 0, 5, ""},
    {30, UINT64_MAX, 2, 5, ""},
    {0, 40, 0, 2, ""},
  });
}

TEST(sample_timespan, missing_sync_sample_is_logged_only_from_info_level)
{
  sample_table_t table = make_table(gops, make_fourcc("soun"));
  auto const sample = table.fragment_samples_.begin() + 9;
  for(int level : {log_level_notice, log_level_info})
  {
    trov_test::prep_context_t holder(level);
    log_missing_sync_sample(holder.context, table, sample);
    if(level < log_level_info)
    {
      EXPECT_TRUE(holder.lines.empty());
      continue;
    }
    ASSERT_EQ(holder.lines.size(), 1u);
    EXPECT_EQ(holder.lines[0].level, log_level_info);
    EXPECT_EQ(holder.lines[0].text,
              "soun segment does not start with sync-sample. pts=00:00:09.000000(90/10) [-2]=1");
  }

  // Wall-clock presentation times print as dates; a sync sample ahead is
  // counted in samples.
  sample_table_t live = make_table(gops);
  live.trak_.mdia_.mdhd_.timescale_ = 1;
  live.fragment_samples_.set_base_media_decode_time(1400000000);
  trov_test::prep_context_t holder(log_level_info);
  log_missing_sync_sample(holder.context, live, live.fragment_samples_.begin() + 2);
  EXPECT_EQ(holder.line(""), "vide segment does not start with sync-sample. "
                             "pts=2014-05-13T16:53:40Z(1400000020/1) [-2]=10 [5]=60");
}

} // namespace
