/*
 * Tests the segmenter, which turns sample tables into segment boundaries, splits them into periods
 * at splice points and merges short segments towards a target duration. Helpers build small tracks
 * by hand, so the expected times can be worked out on paper; later tests encode media with ffmpeg
 * and compare the boundaries with what ffprobe reports. The usual path is construction, which
 * fixes the timescale and boundaries, then optionally update_times with splice points, then
 * get_periods. The segmenter shares the sample tables it is given, so cuts made in subtitle cues
 * show up in the test's own pointer.
 */
#include "mp4/load/segmenter.h"

#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_video_prep_media.h"
#include "mp4/scheme_id.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;
using trov_test::expect_check;
using trov_test::expect_failure;

namespace {

using times_t = std::vector<uint64_t>;
using periods_t = std::vector<times_t>;

// ---------------------------------------------------------------------------
// Hand-built tracks

/// Samples of `duration` ticks from `base` to `end`, sync where `sync` says.
std::shared_ptr<sample_table_t> make_track(uint32_t handler, uint32_t timescale,
                                           uint32_t duration, uint64_t end,
                                           std::function<bool(uint64_t)> sync,
                                           uint64_t base = 0)
{
  trak_t trak(0, handler);
  trak.mdia_.mdhd_.timescale_ = timescale;
  fragment_samples_t::samples_t samples;
  // Decode times have to be contiguous: each sample starts where the previous one ended. With end
  // at or below base the loop adds nothing and the track has no samples.
  for(uint64_t t = base; t < end; t += duration)
  {
    sample_t s;
    s.dts_ = t;
    // The last sample is cut short so that the track ends exactly at `end`. For audio of 192000
    // ticks, sample 187 starts at 191488 and lasts 512 ticks instead of 1024.
    s.duration_ = static_cast<uint32_t>(std::min<uint64_t>(duration, end - t));
    s.sample_description_index_ = 1;
    s.flags_ = sync(t) ? 0 : sample_non_sync_flag;
    samples.push_back(s);
  }
  // Both bucket lists are empty and the samples carry no position or size, so these tracks are
  // good for timing tests only. Tests that look at payload positions need make_subtitles.
  return std::make_shared<sample_table_t>(
    std::move(trak), fragment_samples_t::fragment_samples_t_from_samples(
                       base, std::move(samples), buckets_create(), buckets_create()));
}

/// A video track of 0.5 s frames at `timescale` whose sync samples are at
/// the given seconds.
std::shared_ptr<sample_table_t> make_video(uint32_t timescale, times_t sync_seconds,
                                           uint64_t end_seconds)
{
  // Frames start at multiples of timescale / 2 in integer division, so a whole second is a frame
  // start only for an even timescale. At 1000 the frames fall on 0, 500, 1000 and so on, and
  // second 2 matches t = 2000; an odd timescale would drift past it.
  return make_track(make_fourcc("vide"), timescale, timescale / 2,
                    end_seconds * timescale, [=](uint64_t t) {
                      for(uint64_t s : sync_seconds)
                        if(t == s * timescale)
                          return true;
                      return false;
                    });
}

/// An AAC-like track: 1024-sample frames at 48 kHz, all sync.
std::shared_ptr<sample_table_t> make_audio(uint64_t end)
{
  return make_track(make_fourcc("soun"), 48000, 1024, end,
                    [](uint64_t) { return true; });
}

/// A subtitle track of cues with the given boundaries (ms).
std::shared_ptr<sample_table_t> make_subtitles(uint32_t handler, uint32_t format,
                                               times_t const& cues)
{
  // Handler and sample entry format are separate arguments, so that a test can also build a
  // mismatched pair such as a wvtt entry under the subt handler.
  trak_t trak(0, handler);
  trak.mdia_.mdhd_.timescale_ = 1000;
  if(format == make_fourcc("wvtt"))
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
      std::make_shared<text_sample_entry_t>(format));
  else
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
      std::make_shared<xml_subtitle_sample_entry_t>(format));
  fragment_samples_t::samples_t samples;
  unique_buckets_ptr data = buckets_create();
  // n boundaries give n - 1 cues, hence the i + 1: {0, 1500, 4700, 6000} becomes cues of 1500,
  // 3200 and 1300 ms. The list must not be empty, because its front is used as the base decode
  // time below.
  for(std::size_t i = 0; i + 1 < cues.size(); ++i)
  {
    sample_t s;
    s.dts_ = cues[i];
    s.duration_ = static_cast<uint32_t>(cues[i + 1] - cues[i]);
    s.sample_description_index_ = 1;
    // Each cue owns ten bytes of a single letter, laid out back to back, so pos_ must stay in step
    // with the order in which the buckets are appended. Distinct positions let a test tell which
    // cue a cut piece came from.
    s.pos_ = i * 10;
    s.size_ = 10;
    samples.push_back(s);
    std::string const bytes(10, static_cast<char>('a' + i));
    buckets_insert_tail(data.get(), bucket_heap_create(bytes.data(), bytes.size()));
  }
  return std::make_shared<sample_table_t>(
    std::move(trak), fragment_samples_t::fragment_samples_t_from_samples(
                       cues.front(), std::move(samples), std::move(data),
                       buckets_create()));
}

// Reads the table as it is now. Called after get_periods it shows where cues were cut, because a
// cut adds a sample with its own start time.
times_t sample_starts(sample_table_t const& table)
{
  times_t starts;
  for(sample_t const& s : table.fragment_samples_)
    starts.push_back(s.dts_);
  return starts;
}

/// No period is empty and no segment has duration 0.
void expect_no_empty_segments(periods_t const& periods)
{
  for(times_t const& period : periods)
  {
    // A period lists the start of each segment plus the final end, so one segment already takes
    // two times. Strictly rising times then rule out a zero-length segment within it.
    EXPECT_GE(period.size(), 2u);
    for(std::size_t i = 1; i < period.size(); ++i)
      EXPECT_LT(period[i - 1], period[i]);
  }
}

// Stands for "no target duration" in the constructor and in get_periods. It is not interchangeable
// with an explicit frac32_t(0, 1) passed to merge_target_duration, which is expected to throw.
frac32_t const no_target;

// ---------------------------------------------------------------------------
// Boundaries of loaded tracks

TEST(segmenter, boundaries_of_loaded_tracks)
{
  // When video is present it decides both timescale and cut points, while audio can only push out
  // the end. In the first case 2000 ms is 96000 audio ticks, inside the frame that starts at
  // 95232, and yet it remains a boundary; the timescale also stays 1000 rather than rising to
  // 48000.
  struct case_t
  {
    char const* name;
    sample_tables_t tracks;
    uint32_t timescale;
    // Ticks of the case's timescale, the last one being the end of the media. In the third case
    // the videos end at 8000 and 9000, so they share only 0 and 4000; the final shared time is
    // then replaced by the longest end, which leaves {0, 9000}.
    times_t boundaries;
  };
  // 385 AAC frames end at 394240 / 48000 s, 8213 ms rounded down.
  for(case_t const& c : std::vector<case_t>{
        {"video sync every 2 s, audio extends the end",
         {make_video(1000, {0, 2, 4, 6}, 8), make_audio(385 * 1024)},
         1000, {0, 2000, 4000, 6000, 8213}},
        {"two videos keep the shared sync samples",
         {make_video(1000, {0, 2, 4, 6}, 8), make_video(1000, {0, 4}, 8)},
         1000, {0, 4000, 8000}},
        {"a longer second video moves the last shared one to its end",
         {make_video(1000, {0, 2, 4, 6}, 8), make_video(1000, {0, 4}, 9)},
         1000, {0, 9000}},
        {"timescales 90000 and 1000 meet at 90000",
         {make_video(90000, {0, 2, 4}, 6), make_video(1000, {0, 2, 4}, 6)},
         90000, {0, 180000, 360000, 540000}},
        {"audio only: every sample",
         {make_audio(4 * 1024)}, 48000, {0, 1024, 2048, 3072, 4096}}})
  {
    prep_context_t context(0);
    segmenter_t const segmenter(context.context, c.tracks, true, no_target);
    EXPECT_EQ(segmenter.get_timescale(), c.timescale) << c.name;
    EXPECT_EQ(segmenter.get_boundaries(), c.boundaries) << c.name;
    EXPECT_FALSE(segmenter.is_exactly_spliceable());
  }
}

TEST(segmenter, logs_dropped_unaligned_boundaries_at_level_3)
{
  // The first track offers 0, 2000, 4000, 6000 and 8000, the second 0, 4000 and 8000. That
  // accounts for five added, and for 2000 and 6000 as the two removed.
  sample_tables_t const tracks{make_video(1000, {0, 2, 4, 6}, 8),
                               make_video(1000, {0, 4}, 8)};
  prep_context_t info(3);
  segmenter_t const logged(info.context, tracks, true, no_target);
  EXPECT_EQ(info.line("Added"), "Added 5 media segment boundaries");
  EXPECT_EQ(info.line("Removed"), "Removed 2 unaligned media segment boundaries");

  // The constructor argument is the log level, and one step below 3 both messages must vanish, not
  // just the one about removals.
  prep_context_t quiet(2);
  segmenter_t const silent(quiet.context, tracks, true, no_target);
  EXPECT_TRUE(quiet.lines.empty());
}

TEST(segmenter, without_align_the_first_track_decides)
{
  prep_context_t context(0);
  segmenter_t const segmenter(context.context,
                              {make_video(1000, {0, 2}, 3), make_audio(48000 * 4)},
                              false, no_target);
  // Without alignment every video sample counts, sync or not, which gives the 500 ms steps. The
  // video's own end at 3000 is replaced by the end of the audio, 192000 / 48000 = 4 s.
  EXPECT_EQ(segmenter.get_boundaries(),
            (times_t{0, 500, 1000, 1500, 2000, 2500, 4000}));
}

TEST(segmenter, failures)
{
  prep_context_t context(0);
  expect_failure([&] { segmenter_t(context.context, {}, true, no_target); },
                 TROV_500, "No aligned media segment boundaries found");

  // Video timescales whose least common multiple needs more than 32 bits.
  expect_check(
    [&] {
      // 90000 and 90001 are consecutive and so share no factor; their least common multiple is the
      // product, 8100090000, well above UINT32_MAX.
      segmenter_t(context.context,
                  {make_video(90000, {0, 2}, 4), make_video(90001, {0, 2}, 4)},
                  true, no_target);
    },
    TROV_500, "lcm <= UINT32_MAX && \"Tracks have no common 32-bit timescale\"",
    "trov::{anonymous}::common_timescale");

  // UINT64_MAX is the marker for "no base decode time". Without a base the samples have no
  // absolute position, so get_times has to refuse them rather than return times.
  fragment_samples_t no_base(UINT64_MAX);
  expect_check([&] { get_times(no_base, false); }, TROV_500,
               "fragment_samples.has_base_media_decode_time()", "trov::get_times");

  // An empty list is a caller error for both functions, whereas a list of one time is accepted: it
  // has a position but no segment.
  expect_check([&] { splice_times({}, {}); }, TROV_500, "times.size() >= 1",
               "trov::splice_times");
  expect_check([&] { merge_target_duration({}, 1000, frac32_t(6, 1)); },
               TROV_500, "times.size() >= 1", "trov::merge_target_duration");
  // A zero target or timescale would never reach the next grid point.
  EXPECT_THROW(merge_target_duration({0, 10}, 0, frac32_t(6, 1)), exception);
  EXPECT_THROW(merge_target_duration({0, 10}, 1000, frac32_t(0, 1)), exception);
}

TEST(segmenter, get_times_lists_repeated_times_once)
{
  // A sync sample of duration 0 (as some muxers write at a stream start)
  // would otherwise make a segment of duration 0.
  auto table = make_track(make_fourcc("vide"), 1000, 500, 2000,
                          [](uint64_t t) { return t == 0 || t == 1000; });
  // With the first duration set to 0, the later samples have to move back by its former 500 ticks
  // to stay contiguous. The starts become 0, 0, 500 and 1000, with the track ending at 1500.
  table->fragment_samples_.samples_.front().duration_ = 0;
  for(std::size_t i = 1; i != table->fragment_samples_.samples_.size(); ++i)
    table->fragment_samples_.samples_[i].dts_ -= 500;
  // Makes the second sample at time 0 a sync sample as well, so the duplicate also occurs in the
  // sync-only list. That list skips 1000, whose sample is not sync, but still closes with the end
  // time 1500.
  table->fragment_samples_.samples_[1].flags_ = 0;
  EXPECT_EQ(get_times(table->fragment_samples_, true), (times_t{0, 500, 1500}));
  EXPECT_EQ(get_times(table->fragment_samples_, false), (times_t{0, 500, 1000, 1500}));
}

// ---------------------------------------------------------------------------
// Target duration, splice points, periods

TEST(segmenter, merge_target_duration)
{
  struct case_t
  {
    char const* name;
    times_t times;
    frac32_t target;
    // A boundary is kept when it is the first at or after a multiple of the target, and multiples
    // count from time 0, not from the first entry. With 4 s steps and a 6 s target, 6000 leads to
    // 8000, 12000 to itself and 18000 to 20000.
    times_t merged;
  };
  // The end is included when a step lands on it, so every(2000, 12000) closes with 12000 and a
  // caller can append an odd final time after it.
  auto every = [](uint64_t step, uint64_t end, uint64_t from = 0) {
    times_t t;
    for(uint64_t x = from; x <= end; x += step)
      t.push_back(x);
    return t;
  };
  // Joining the tail gives 12400 - 6000 = 6.4 s, still 6 in whole seconds like the other segments,
  // so 12000 is dropped. In the next list the same join would give 6.6 s, which rounds to 7, so
  // 12000 stays.
  times_t short_last = every(2000, 12000);
  short_last.push_back(12400);
  times_t long_last = every(2000, 12000);
  long_last.push_back(12600);
  // The same idea at the front: 5600 to 6000 is only 0.4 s, so 6000 is dropped and the first
  // segment runs 6.4 s, from 5600 to 12000.
  times_t short_first{5600};
  for(uint64_t t : every(2000, 18000, 6000))
    short_first.push_back(t);
  for(case_t const& c : std::vector<case_t>{
        {"every 2 s to 6 s", every(2000, 20000), frac32_t(6, 1),
         {0, 6000, 12000, 18000, 20000}},
        {"every 4 s to 6 s", every(4000, 40000), frac32_t(6, 1),
         {0, 8000, 12000, 20000, 24000, 32000, 36000, 40000}},
        {"a 0.4 s last segment joins the one before", short_last,
         frac32_t(6, 1), {0, 6000, 12400}},
        {"unless the joined one is longer than the longest", long_last,
         frac32_t(6, 1), {0, 6000, 12000, 12600}},
        {"a 0.4 s first segment joins the one after", short_first,
         frac32_t(6, 1), {5600, 12000, 18000}},
        {"a fractional target", every(1001, 10010), frac32_t(3003, 1000),
         {0, 3003, 6006, 9009, 10010}},
        {"one time", {7}, frac32_t(6, 1), {7}},
        {"segments already longer", {0, 10000, 20000}, frac32_t(2, 1),
         {0, 10000, 20000}},
        // Billions of grid points between two boundaries: the walk jumps
        // from boundary to boundary instead of visiting each point.
        {"a grid far finer than the boundaries", every(2000, 3600000),
         frac32_t(1, 4294967295u), every(2000, 3600000)},
        // time * denominator is beyond 64 bits.
        {"times far from 0", {uint64_t(1) << 60, (uint64_t(1) << 60) + 7000},
         frac32_t(6000, 1000), {uint64_t(1) << 60, (uint64_t(1) << 60) + 7000}}})
  {
    EXPECT_EQ(merge_target_duration(c.times, 1000, c.target), c.merged) << c.name;
  }
}

TEST(segmenter, splice_times)
{
  times_t const times{0, 2, 4, 6, 8, 10};
  struct case_t
  {
    // A splice point moves to the first boundary at or after it, so 5 splits at 6. Points at the
    // start or past the end split nothing, and points that land on the same boundary, such as 3
    // and 4, split once.
    times_t splice_points;
    periods_t periods;
  };
  for(case_t const& c : std::vector<case_t>{
        {{5}, {{0, 2, 4, 6}, {6, 8, 10}}},
        {{4}, {{0, 2, 4}, {4, 6, 8, 10}}},
        {{0}, {times}},
        {{}, {times}},
        {{12}, {times}},
        {{5, 5}, {{0, 2, 4, 6}, {6, 8, 10}}},
        {{3, 4}, {{0, 2, 4}, {4, 6, 8, 10}}},
        {{3, 5}, {{0, 2, 4}, {4, 6}, {6, 8, 10}}}})
  {
    periods_t const periods = splice_times(times, c.splice_points);
    EXPECT_EQ(periods, c.periods) << c.splice_points.size();
    // Adjoining periods both contain the boundary they share, and flattening must list it once;
    // otherwise the original times would not come back.
    EXPECT_EQ(flatten_segment_times(periods), times);
    expect_no_empty_segments(periods);
  }
  // A single time encloses no segment, so there is no period to return, not even one holding just
  // that time.
  EXPECT_TRUE(splice_times({5}, {5}).empty());
  EXPECT_TRUE(flatten_segment_times({}).empty());
}

TEST(segmenter, periods_with_splice_points_and_a_target)
{
  prep_context_t context(0);
  // Sync samples every 2 s to 20 s, spliced at 7 s, 6 s target.
  segmenter_t segmenter(context.context,
                        {make_video(1000, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}, 20)},
                        true, frac32_t(6, 1));
  // Splice points are given in ticks of the segmenter's timescale and may repeat; they are stored
  // once each.
  segmenter.update_times({7000, 7000});
  EXPECT_EQ(segmenter.get_splice_points(), times_t{7000});
  // Not exactly spliceable: the boundaries stay as they are.
  EXPECT_EQ(segmenter.get_boundaries().size(), 11u);
  // 7000 moves up to the sync sample at 8000, and each period is then merged by itself. The 6 s
  // grid is still counted from 0: the second period cuts at 12000 and 18000, not at 14000 as a
  // grid starting from 8000 would.
  periods_t const periods = segmenter.get_periods(frac32_t(6, 1));
  EXPECT_EQ(periods, (periods_t{{0, 6000, 8000}, {8000, 12000, 18000, 20000}}));
  EXPECT_EQ(flatten_segment_times(periods),
            (times_t{0, 6000, 8000, 12000, 18000, 20000}));
}

// ---------------------------------------------------------------------------
// Subtitle tracks

TEST(segmenter, webvtt_tracks_are_cut_on_a_grid)
{
  prep_context_t context(0);
  auto const cues = make_subtitles(make_fourcc("text"), make_fourcc("wvtt"),
                                   {0, 1500, 4700, 6000});
  // A cue can be cut anywhere, so with a target the boundaries come from the grid and need not
  // coincide with any cue start.
  segmenter_t segmenter(context.context, {cues}, true, frac32_t(2, 1));
  EXPECT_TRUE(segmenter.is_exactly_spliceable());
  EXPECT_EQ(segmenter.get_boundaries(), (times_t{0, 2000, 4000, 6000}));

  periods_t const periods = segmenter.get_periods(frac32_t(2, 1));
  EXPECT_EQ(periods, (periods_t{{0, 2000, 4000, 6000}}));
  // The cue from 1500 to 4700 crosses two grid points and becomes three samples, starting at 1500,
  // 2000 and 4000. A segment can thus begin at a sample without losing text that is still showing.
  EXPECT_EQ(sample_starts(*cues), (times_t{0, 1500, 2000, 4000, 4700}));
  // The pieces of a cut cue keep its bytes.
  EXPECT_EQ(cues->fragment_samples_.samples_[1].pos_,
            cues->fragment_samples_.samples_[2].pos_);
  // Cutting must only divide durations among the pieces, never add or lose time.
  EXPECT_EQ(cues->fragment_samples_.get_duration(), 6000u);

  // Without a target, the cues themselves.
  segmenter_t const plain(context.context,
                          {make_subtitles(make_fourcc("text"), make_fourcc("wvtt"),
                                          {0, 1500, 4700, 6000})},
                          true, no_target);
  EXPECT_EQ(plain.get_boundaries(), (times_t{0, 1500, 4700, 6000}));
}

TEST(segmenter, duplicate_splice_points_make_no_empty_segments)
{
  prep_context_t context(0);
  auto const cues = make_subtitles(make_fourcc("text"), make_fourcc("wvtt"),
                                   {0, 1500, 4700, 6000});
  segmenter_t segmenter(context.context, {cues}, true, frac32_t(2, 1));
  // 4000 is already a boundary and comes twice; 3000 comes twice.
  segmenter.update_times({4000, 3000, 4000, 3000});
  // Splice points come back sorted and unique whatever the order of the input. Unlike the video
  // case, 3000 then becomes a boundary of its own instead of moving to the next one.
  EXPECT_EQ(segmenter.get_splice_points(), (times_t{3000, 4000}));
  EXPECT_EQ(segmenter.get_boundaries(), (times_t{0, 2000, 3000, 4000, 6000}));

  // The second call works on cues the first has already cut. The sample starts checked after the
  // loop show that cutting again at the same times adds nothing.
  for(frac32_t const& target : {no_target, frac32_t(2, 1)})
  {
    periods_t const periods = segmenter.get_periods(target);
    EXPECT_EQ(periods, (periods_t{{0, 2000, 3000}, {3000, 4000}, {4000, 6000}}));
    expect_no_empty_segments(periods);
  }
  EXPECT_EQ(sample_starts(*cues), (times_t{0, 1500, 2000, 3000, 4000, 4700}));
}

TEST(segmenter, ttml_needs_the_no_timing_kind)
{
  auto const ttml = make_subtitles(make_fourcc("subt"), make_fourcc("stpp"), {0, 2000});
  // The stpp format alone is not enough: without the kind the call fails with a check instead of
  // returning false, so such a track cannot quietly be treated as uncuttable.
  expect_check([&] { exactly_spliceable(ttml->trak_); }, TROV_500,
               "has_kind(trak, ttml_no_timing)", "trov::exactly_spliceable");
  ttml->trak_.udta_.kinds_.insert(ttml_no_timing);
  EXPECT_TRUE(exactly_spliceable(ttml->trak_));

  // Mixed formats, or a format of another handler, cannot be cut anywhere.
  auto const mixed = make_subtitles(make_fourcc("text"), make_fourcc("wvtt"), {0, 2000});
  // One entry that does not qualify is enough to refuse the whole track, even though the wvtt
  // entry comes first.
  mixed->trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<text_sample_entry_t>(make_fourcc("tx3g")));
  EXPECT_FALSE(exactly_spliceable(mixed->trak_));
  auto const wrong = make_subtitles(make_fourcc("subt"), make_fourcc("wvtt"), {0, 2000});
  EXPECT_FALSE(exactly_spliceable(wrong->trak_));
}

// ---------------------------------------------------------------------------
// Real media: the boundaries are the key frames ffprobe reports

class segmenter_media_t : public trov_test::ffmpeg_media_t<segmenter_media_t>
{
private:
  // The constructor is private, so the base class needs friendship to create the object that get()
  // hands out.
  friend class trov_test::ffmpeg_media_t<segmenter_media_t>;

  segmenter_media_t()
  {
    // Both programs are needed, one to encode and one to probe. If either is missing, nothing is
    // registered or encoded, and REQUIRE_MEDIA turns the tests into skips.
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    // A key frame every 48 frames (2 s at 24 fps), no scene cuts, and AAC.
    files_.add("fixed", "-f lavfi -i testsrc2=size=320x240:rate=24 "
                        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 "
                        "-c:v libx264 -g 48 -keyint_min 48 -sc_threshold 0 "
                        "-c:a aac");
    // Four sources back to back; x264's default scene-cut detection places
    // the key frames.
    files_.add("cuts",
               "-t 2 -f lavfi -i testsrc=size=320x240:rate=25 "
               "-t 1.4 -f lavfi -i smptebars=size=320x240:rate=25 "
               "-t 2 -f lavfi -i mandelbrot=size=320x240:rate=25 "
               "-t 1.2 -f lavfi -i rgbtestsrc=size=320x240:rate=25 "
               "-filter_complex \"[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0,"
               "format=yuv420p[v]\" -map \"[v]\" -c:v libx264");
    files_.add("audio", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 "
                        "-c:a aac");
    files_.make();
  }
};

// Belongs at the top of a test, before any path or probe is used. It expands to an unbraced if, so
// it needs its own semicolon and must not be followed by an else.
#define REQUIRE_MEDIA()                                                        \
  if(!segmenter_media_t::get().available())                                    \
  QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed")

/// What ffprobe says of the packets of one stream kind: the presentation
/// times of the key frames, and the span of the decode times (first decode
/// time, end of the last packet).
struct probed_t
{
  times_t key_pts;
  // Signed, because decode times in ffprobe's output can be negative once the edit list has
  // shifted them. Callers use the difference end_dts - first_dts, which the shift does not affect.
  int64_t first_dts = 0;
  int64_t end_dts = 0;
};

probed_t probe_packets(std::string const& path, char const* stream)
{
  ptree const tree = parse_json(trov_test::run_command(
    std::string("ffprobe -v error -select_streams ") + stream +
    " -show_packets -show_entries packet=pts,dts,duration,flags -of json '" +
    path + "'"));
  probed_t probed;
  bool first = true;
  for(auto const& packet : tree.get_child("packets"))
  {
    int64_t const dts = packet.second.get<int64_t>("dts");
    int64_t const duration = packet.second.get<int64_t>("duration");
    // Packets are listed in decode order, so the first one has the lowest decode time.
    if(first)
      probed.first_dts = dts;
    first = false;
    probed.end_dts = std::max(probed.end_dts, dts + duration);
    // ffprobe marks key frame packets with a K in the flags string, next to other flag characters,
    // hence the search rather than a comparison.
    if(packet.second.get<std::string>("flags").find('K') != std::string::npos)
      probed.key_pts.push_back(packet.second.get<uint64_t>("pts"));
  }
  return probed;
}

// Each call reads the file anew and returns a separate table, so nothing a segmenter does to one
// track can leak into another test.
std::shared_ptr<sample_table_t> load(std::string const& name, char const* handler)
{
  return std::make_shared<sample_table_t>(
    load_track(read_bytes(segmenter_media_t::get().path(name)), fourcc_of(handler)));
}

TEST(segmenter_media, video_boundaries_are_the_ffprobe_key_frames)
{
  REQUIRE_MEDIA();
  // The loader starts decode times at 0; ffprobe shifts them back by the
  // edit list, which the key frames' composition offset cancels: a key
  // frame's presentation time is its decode time from 0.
  struct case_t
  {
    char const* name;
    // Hundredths of a second. The joins in "cuts" lie at 2.0, 3.4 and 5.4 s, but the encoder sets
    // no key frame at the first, so 200 is absent from that row.
    times_t seconds_x100;  // the key frames, for the reader of this table
  };
  for(case_t const& c : std::vector<case_t>{{"fixed", {0, 200, 400, 600}},
                                            {"cuts", {0, 340, 540}}})
  {
    probed_t const probed = probe_packets(segmenter_media_t::get().path(c.name), "v");
    auto const video = load(c.name, "vide");
    prep_context_t context(0);
    segmenter_t const segmenter(context.context, {video}, true, no_target);
    uint32_t const timescale = segmenter.get_timescale();

    times_t expected = probed.key_pts;
    // The end is measured from the first decode time, because the loaded track starts at 0 while
    // ffprobe's times may start below it.
    expected.push_back(uint64_t(probed.end_dts - probed.first_dts));
    EXPECT_EQ(segmenter.get_boundaries(), expected) << c.name;

    times_t centiseconds;
    // Stops before the last boundary, which is the end of the track and not a key frame.
    for(std::size_t i = 0; i + 1 < segmenter.get_boundaries().size(); ++i)
      centiseconds.push_back(segmenter.get_boundaries()[i] * 100 / timescale);
    EXPECT_EQ(centiseconds, c.seconds_x100) << c.name;
  }
}

TEST(segmenter_media, audio_only_tracks_cut_at_every_frame_or_on_the_target)
{
  REQUIRE_MEDIA();
  probed_t const probed = probe_packets(segmenter_media_t::get().path("audio"), "a");
  prep_context_t context(0);
  segmenter_t segmenter(context.context, {load("audio", "soun")}, true, no_target);
  EXPECT_EQ(segmenter.get_timescale(), 48000u);

  // Every AAC frame is a sync sample: every frame start is a boundary.
  times_t expected;
  for(uint64_t t = 0; t < uint64_t(probed.end_dts - probed.first_dts); t += 1024)
    expected.push_back(t);
  expected.push_back(uint64_t(probed.end_dts - probed.first_dts));
  EXPECT_EQ(segmenter.get_boundaries(), expected);

  // On a 1 s target: the first frame start at or after each second; the
  // last segment (640 ticks) is joined to the one before, which stays at
  // 1 s rounded.
  periods_t const periods = segmenter.get_periods(frac32_t(1, 1));
  ASSERT_EQ(periods.size(), 1u);
  // The span is the 3 s of sound, 144000 ticks, plus one extra frame of 1024. That makes 141 full
  // frames and the remaining 640 ticks.
  EXPECT_EQ(expected.back(), 145024u);
  // 48000 lies inside a frame, so the cut is at frame 47, 47 * 1024 = 48128, and likewise at 94 *
  // 1024 = 96256. Dropping the third cut at 144384 leaves a last segment of 48768 ticks, about
  // 1.02 s.
  EXPECT_EQ(periods.front(), (times_t{0, 48128, 96256, 145024}));
}

TEST(segmenter_media, aligned_video_and_audio_share_the_video_key_frames)
{
  REQUIRE_MEDIA();
  probed_t const probed = probe_packets(segmenter_media_t::get().path("fixed"), "v");
  auto const video = load("fixed", "vide");
  auto const audio = load("fixed", "soun");
  prep_context_t context(0);
  segmenter_t segmenter(context.context, {video, audio}, true, no_target);
  uint32_t const timescale = segmenter.get_timescale();
  EXPECT_EQ(timescale, video->trak_.mdia_.mdhd_.timescale_);

  times_t const& boundaries = segmenter.get_boundaries();
  ASSERT_EQ(boundaries.size(), probed.key_pts.size() + 1);
  for(std::size_t i = 0; i != probed.key_pts.size(); ++i)
    EXPECT_EQ(boundaries[i], probed.key_pts[i]);
  // The last segment reaches the end of the longer track.
  uint64_t const video_end = video->fragment_samples_.get_duration();
  // Multiplies before dividing so that only the final result is rounded down, which matches how
  // the segmenter converts the end of the audio.
  uint64_t const audio_end = audio->fragment_samples_.get_duration() * timescale / 48000;
  EXPECT_EQ(boundaries.back(), std::max(video_end, audio_end));

  // The key frames convert exactly to the audio timescale: both tracks are
  // cut at the same instants.
  for(std::size_t i = 0; i + 1 < boundaries.size(); ++i)
    EXPECT_EQ(boundaries[i] * 48000 % timescale, 0u) << boundaries[i];

  // A 6 s target keeps the key frame at or after each multiple of 6 s.
  periods_t const periods = segmenter.get_periods(frac32_t(6, 1));
  ASSERT_EQ(periods.size(), 1u);
  // Key frames come every 2 s, so 6 s is itself a cut. The remainder of about 2 s stays separate,
  // since joining it would make a segment of about 8 s.
  EXPECT_EQ(periods.front(),
            (times_t{0, 6 * uint64_t(timescale), boundaries.back()}));
}

} // namespace
