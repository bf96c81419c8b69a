// The fragment-samples list: queries over the unconsumed samples, extract at
// description-run boundaries with the bytes and events that travel along,
// append, rebasing; and the sample table built on it.

#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/model/xfrm_timescale.h"

#include "io/bucket_writer.h"
#include "mp4/mp4_track_media.h"
#include "mp4/mp4_writer.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace trov;
using trov_test::failure_text;

namespace {

// Samples of 10 ticks from `dts`, with sizes 1, 2, 3, ... and the given
// description indexes; the data chain holds byte value i for sample i.
fragment_samples_t make_samples(uint64_t dts, std::vector<uint32_t> const& descriptions,
                                std::vector<uint32_t> const& flags = {})
{
  fragment_samples_t::samples_t samples;
  unique_buckets_ptr data = buckets_create();
  {
    // The inner block ends the writer's life before the chain it points to is moved into the list.
    bucket_writer writer(data.get(), 0);
    for(std::size_t i = 0; i != descriptions.size(); ++i)
    {
      sample_t s;
      // Decode times are evenly spaced by the duration, so there are no gaps unless a test edits
      // the samples afterwards.
      s.dts_ = dts + 10 * i;
      s.duration_ = 10;
      s.cto_ = 2;
      s.sample_description_index_ = descriptions[i];
      s.size_ = static_cast<uint32_t>(i + 1);
      // `flags` may be shorter than `descriptions`; samples beyond its end get 0, which marks them
      // as sync samples.
      s.flags_ = i < flags.size() ? flags[i] : 0;
      samples.push_back(s);
      // Sample i is i + 1 copies of one letter, so three samples read "abbccc" and a wrong cut
      // shows up in the text at once.
      writer.write_string(std::string(i + 1, static_cast<char>('a' + i)));
    }
  }
  return fragment_samples_t::fragment_samples_t_from_samples(
    dts, std::move(samples), std::move(data), buckets_create());
}

std::string bytes_of(buckets_t* buckets)
{
  uint64_t const n = buckets_size(buckets);
  // The length is passed on explicitly, since the flattened bytes have no terminator to rely on.
  uint8_t const* p = buckets_flatten(buckets);
  return std::string(reinterpret_cast<char const*>(p), n);
}

// The event counts in 1000 ticks per second. Tests on a bare list compare its time with sample
// ticks directly; the sample table tests rescale it first.
emsg_t event_at(uint64_t time)
{
  emsg_t e;
  e.timescale_ = 1000;
  e.presentation_time_ = time;
  return e;
}

TEST(fragment_samples, empty_list_times_are_its_base)
{
  fragment_samples_t const list(500);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.get_start_pts(), 500u);
  EXPECT_EQ(list.get_end_pts(), 500u);
  EXPECT_TRUE(list.has_base_media_decode_time());
  // UINT64_MAX as the base means that no decode time is known, which differs from a list that
  // starts at 0.
  EXPECT_FALSE(fragment_samples_t(UINT64_MAX).has_base_media_decode_time());
  EXPECT_EQ(buckets_size(list.data_.get()), 0u);
}

TEST(fragment_samples, queries_over_the_samples)
{
  // Flag 0x10000 marks a non-sync sample, so the first and last samples are the sync ones.
  fragment_samples_t list = make_samples(100, {1, 1, 2, 2}, {0, 0x10000, 0x10000, 0});
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list.get_duration(), 40u);
  // Presentation times include the composition offset of 2: the first sample starts at 100 + 2,
  // and the last ends at 130 + 10 + 2.
  EXPECT_EQ(list.get_start_pts(), 102u);
  EXPECT_EQ(list.get_end_pts(), 142u);
  EXPECT_EQ(list.end_of_description_run() - list.begin(), 2);
  // The search starts after the current sample: sample 0 is a sync sample itself, yet the answer
  // is sample 3.
  EXPECT_EQ(list.next_sync_sample() - list.begin(), 3);
  EXPECT_FALSE(list.has_subsamples());
  list.samples_[1].subsamples_ = std::vector<subs_t::subsample_t>{};
  EXPECT_FALSE(list.has_subsamples()) << "present but empty";
  list.samples_[1].subsamples_->push_back(subs_t::subsample_t{});
  EXPECT_TRUE(list.has_subsamples());

  struct row_t { uint64_t t; std::ptrdiff_t index; };
  // Finds the first sample whose decode time is not below t. 101 lies past sample 0 at 100 and so
  // gives sample 1 at 110, and a time after 130 gives the end.
  for(row_t const row : {row_t{0, 0}, row_t{100, 0}, row_t{101, 1}, row_t{110, 1},
                         row_t{111, 2}, row_t{140, 4}, row_t{1000, 4}})
    EXPECT_EQ(list.lower_bound(row.t) - list.begin(), row.index) << row.t;

  fragment_samples_t one_run = make_samples(0, {3, 3, 3});
  // A single run reaches the end, and an empty list answers with its end as well, so callers can
  // pass the result straight to extract.
  EXPECT_TRUE(one_run.end_of_description_run() == one_run.end());
  fragment_samples_t none(0);
  EXPECT_TRUE(none.end_of_description_run() == none.end());
  EXPECT_TRUE(none.next_sync_sample() == none.end());
}

TEST(fragment_samples, extract_at_description_runs_moves_samples_and_bytes)
{
  fragment_samples_t list = make_samples(100, {1, 1, 2, 2, 2});
  // Two events lie in the second run, and one of them is exactly on the boundary at 120, which
  // decides to which side a boundary belongs.
  list.emsgs_ = {event_at(105), event_at(120), event_at(125)};
  list.prfts_.resize(2);
  list.prfts_[0].media_time_ = 110;
  list.prfts_[1].media_time_ = 130;

  // Takes the samples before the given position: samples at 100 and 110 with three bytes, covering
  // the time from 100 up to but not including 120.
  fragment_samples_t first = list.extract(list.end_of_description_run());
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(first.base_media_decode_time_, 100u);
  EXPECT_EQ(bytes_of(first.data_.get()), "abb");
  // The event at t1 (120) belongs to the next stretch.
  ASSERT_EQ(first.emsgs_.size(), 1u);
  EXPECT_EQ(first.emsgs_[0].presentation_time_, 105u);
  ASSERT_EQ(first.prfts_.size(), 1u);
  EXPECT_EQ(first.prfts_[0].media_time_, 110u);

  EXPECT_EQ(list.size(), 3u);
  // Consumed samples are skipped by advancing first_, so size() and begin() count from there,
  // while the bytes do leave the data chain.
  EXPECT_EQ(list.first_, 2u);
  EXPECT_EQ(list.base_media_decode_time_, 120u);
  EXPECT_EQ(list.begin()->sample_description_index_, 2u);
  EXPECT_EQ(bytes_of(list.data_.get()), "cccddddeeeee");
  EXPECT_EQ(list.emsgs_.size(), 3u) << "the source keeps its events";

  fragment_samples_t second = list.extract(list.end_of_description_run());
  EXPECT_EQ(second.size(), 3u);
  // The source still held the event at 105, but it lies before the second stretch of 120 to 150,
  // so just 120 and 125 travel along.
  ASSERT_EQ(second.emsgs_.size(), 2u);
  EXPECT_EQ(second.emsgs_[0].presentation_time_, 120u);
  EXPECT_TRUE(list.empty());
  // Once everything is taken, the base is the end of the last sample, 140 + 10, so a list that
  // goes on from here continues in time.
  EXPECT_EQ(list.base_media_decode_time_, 150u);
  EXPECT_EQ(buckets_size(list.data_.get()), 0u);
}

// Samples with a gap between them (a stream that paused): what remains of
// an extract or a kept range starts at its own first sample, not where the
// durations before it would put it, so its samples keep their times when
// a source replays them from the base.
TEST(fragment_samples, a_gap_survives_extract_and_keep_range)
{
  auto const with_gap = [] {
    fragment_samples_t list = make_samples(100, {1, 1, 1, 1});
    // The decode times become 100, 110, 1120 and 1130, with the durations unchanged at 10.
    for(std::size_t i = 2; i != 4; ++i)
      list.samples_[i].dts_ += 1000;
    return list;
  };
  fragment_samples_t list = with_gap();
  fragment_samples_t head = list.extract(list.begin() + 2);
  EXPECT_EQ(head.base_media_decode_time_, 100u);
  // Adding up the durations of the two samples taken would give 120; the base has to come from the
  // first remaining sample instead.
  EXPECT_EQ(list.base_media_decode_time_, 1120u);
  EXPECT_EQ(list.get_start_pts(), 1122u);

  fragment_samples_t kept = with_gap();
  kept.keep_range(kept.begin() + 2, kept.end());
  EXPECT_EQ(kept.base_media_decode_time_, 1120u);
  EXPECT_EQ(bytes_of(kept.data_.get()), "cccdddd");

  // Extracting everything leaves the base at the end of what went.
  fragment_samples_t all = with_gap();
  all.extract(all.end());
  // No sample is left to read a time from, so the base is the last decode time plus its duration,
  // 1130 + 10.
  EXPECT_EQ(all.base_media_decode_time_, 1140u);
}

TEST(fragment_samples, extract_of_nothing_leaves_the_source_unchanged)
{
  // An empty extract still carries the base of the source, so the result is a valid list at time
  // 100.
  fragment_samples_t list = make_samples(100, {1, 1});
  fragment_samples_t none = list.extract(list.begin());
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.base_media_decode_time_, 100u);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.base_media_decode_time_, 100u);
  EXPECT_EQ(bytes_of(list.data_.get()), "abb");
}

TEST(fragment_samples, append_adds_samples_bytes_and_events)
{
  fragment_samples_t list = make_samples(0, {1, 1});
  fragment_samples_t more = make_samples(20, {2});
  more.emsgs_ = {event_at(25)};
  // Leaves one default producer time in the target and two in the source, the first of them equal
  // to it. Three would remain if equal ones were not merged.
  list.prfts_.resize(1);
  more.prfts_.resize(2);
  more.prfts_[1].media_time_ = 7;
  list.append(std::move(more));
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list.samples_[2].dts_, 20u);
  EXPECT_EQ(bytes_of(list.data_.get()), "abba");
  EXPECT_EQ(list.emsgs_.size(), 1u);
  EXPECT_EQ(list.prfts_.size(), 2u) << "equal producer times are merged";
  // The target keeps its own base; the base of the appended list is not taken over.
  EXPECT_EQ(list.base_media_decode_time_, 0u);

  // A source without a base is refused, and the size check below shows that the target did not
  // change.
  fragment_samples_t no_base(UINT64_MAX);
  std::string const text =
    failure_text([&] { list.append(std::move(no_base)); }, TROV_500);
  EXPECT_NE(text.find("src.has_base_media_decode_time()"), std::string::npos) << text;
  EXPECT_EQ(list.size(), 3u);
}

TEST(fragment_samples, rebase_moves_events_by_the_change_of_base)
{
  fragment_samples_t list = make_samples(100, {1, 1});
  list.samples_[0].dts_ = 104; // the first sample starts after the base
  list.samples_[1].dts_ = 114;
  list.emsgs_ = {event_at(150)};
  fragment_samples_t same = make_samples(100, {1, 1});
  same.samples_[0].dts_ = 104;
  same.samples_[1].dts_ = 114;
  same.emsgs_ = {event_at(150)};

  // The first sample lands on the new base, so the samples move by 96, from 104 to 200. The event
  // moves by 100, the distance between the old and the new base, from 150 to 250.
  list.rebase(200);
  EXPECT_EQ(list.samples_[0].dts_, 200u);
  EXPECT_EQ(list.samples_[1].dts_, 210u);
  EXPECT_EQ(list.emsgs_[0].presentation_time_, 250u);

  // Unlike rebase, this moves the samples and the base but leaves the event at 150.
  same.set_base_media_decode_time(200);
  EXPECT_EQ(same.samples_[0].dts_, 200u);
  EXPECT_EQ(same.emsgs_[0].presentation_time_, 150u);
  EXPECT_EQ(same.base_media_decode_time_, 200u);

  // A wrong base is set on purpose; the update reads it back from the first sample's decode time
  // and does not touch the samples.
  same.base_media_decode_time_ = 0;
  same.update_base_media_decode_time();
  EXPECT_EQ(same.base_media_decode_time_, 200u);
}

TEST(sample_table, add_emsgs_keeps_the_rescaled_messages_of_the_span)
{
  // Events in milliseconds [start, end); the track counts in 90 kHz.
  auto event = [](uint64_t start, uint64_t duration) {
    emsg_t e = event_at(start);
    e.event_duration_ = duration;
    return e;
  };
  sample_table_t table(trak_t(0, make_fourcc("vide")), fragment_samples_t(0));
  // Ten seconds are 10000 ticks for the events and 900000 for the track, so the span given below
  // is seconds 10 to 20.
  table.trak_.mdia_.mdhd_.timescale_ = 90000;
  std::vector<emsg_t> events = {
    event(10000, 5000),       // starts in the span
    event(5000, 10000),       // ends inside it
    event(0, 30000),          // covers it: not in it
    event(20000, 1000),       // starts at the (exclusive) end
    event(0, 10000),          // ends where it starts: kept
    event(1000, UINT64_MAX),  // before it, no duration
  };
  // The span is in track ticks, so the events have to be rescaled before they are compared. Three
  // of the six are kept, in their original order.
  table.add_emsgs(std::move(events), {900000, 1800000});
  auto const& kept = table.fragment_samples_.emsgs_;
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].presentation_time_, 900000u);
  EXPECT_EQ(kept[0].timescale_, 90000u);
  // The start of 5000 becomes 450000, before the span: a kept event is rescaled but not clipped to
  // the span.
  EXPECT_EQ(kept[1].presentation_time_, 450000u);
  EXPECT_EQ(kept[2].presentation_time_, 0u);
  EXPECT_EQ(kept[2].event_duration_, 900000u);

  // A duration of UINT64_MAX means unknown and must survive rescaling as it is; multiplying it by
  // 90 would overflow.
  emsg_t open = event(1000, UINT64_MAX);
  open.rescale(90000);
  EXPECT_EQ(open.event_duration_, UINT64_MAX);

  // An event is in the span if its start or its end falls there, so one that covers the whole span
  // is not. The last two rows differ only in `inclusive`: the event from 5 to 20 ends on the
  // span's end and counts only when that end is included.
  struct row_t { uint64_t start, duration, first, second; bool inclusive, in; };
  for(row_t const row : {row_t{5, 10, 10, 20, false, true}, row_t{5, 10, 0, 15, false, true},
                         row_t{0, 30, 10, 20, true, false}, row_t{5, 15, 10, 20, false, false},
                         row_t{5, 15, 10, 20, true, true}})
  {
    // The rows are in seconds. The event is built in milliseconds and compared at a timescale of
    // 1.
    emsg_t const e = event(row.start * 1000, row.duration * 1000);
    EXPECT_EQ(e.is_in_timespan({row.first, row.second}, 1, row.inclusive), row.in)
      << row.start << "+" << row.duration << " in [" << row.first << "," << row.second << ">";
  }
}

TEST(sample_table, mixed_sync_and_text)
{
  struct row_t { std::vector<uint32_t> flags; bool mixed; };
  // Mixed means that sync and non-sync samples occur together; a list of one kind, or an empty
  // one, is not mixed.
  std::vector<row_t> const rows = {
    {{0, 0, 0}, false}, {{0x10000, 0x10000}, false}, {{0, 0x10000}, true}, {{}, false}};
  std::vector<std::shared_ptr<sample_table_t>> tables;
  for(row_t const& row : rows)
  {
    auto table = std::make_shared<sample_table_t>(
      trak_t(0, make_fourcc("vide")),
      make_samples(0, std::vector<uint32_t>(row.flags.size(), 1), row.flags));
    EXPECT_EQ(table->is_mixed_sync(), row.mixed);
    tables.push_back(table);
  }
  EXPECT_TRUE(any_mixed_sync(tables));
  // Removes the third table, the one mixed one, so the answer for the whole set has to change.
  tables.erase(tables.begin() + 2);
  EXPECT_FALSE(any_mixed_sync(tables));

  sample_table_t table(trak_t(0, make_fourcc("vide")), make_samples(0, {1, 1}));
  // Two samples of 10 ticks at 10 ticks per second last two seconds. The composition offset of 2
  // ticks does not show in the text.
  table.trak_.mdia_.mdhd_.timescale_ = 10;
  EXPECT_EQ(table.to_string(), "[1970-01-01T00:00:00Z, 1970-01-01T00:00:02Z>");
  sample_table_t empty(trak_t(0, make_fourcc("vide")), fragment_samples_t(0));
  EXPECT_EQ(empty.to_string(), "[empty>");
  EXPECT_EQ(timespan_to_string({0, 2002000}), "[0,2002000>");
  EXPECT_EQ(timespan_to_string({5, UINT64_MAX}), "[5,UINT64_MAX>");
}

TEST(sample_table, append_merges_descriptions_and_renumbers_runs)
{
  auto const& media = trov_test::media_set_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is needed for a real sample entry");
  std::vector<trak_t> traks = trov_test::read_traks(trov_test::read_bytes(media.path("fast")));
  trak_t const& src_trak = traks.at(0);
  uint32_t const handler = src_trak.mdia_.hdlr_.handler_type_;

  // A destination that already holds another description: the source's
  // description is added after it.
  trak_t dst_trak(0, handler);
  // Appending requires equal timescales and does not convert them, which the last part of this
  // test checks.
  dst_trak.mdia_.mdhd_.timescale_ = src_trak.mdia_.mdhd_.timescale_;
  // Takes the entry of the file's other track, so it cannot be equal to the source's entry. It is
  // cloned because the tracks hold entries by shared pointer.
  dst_trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::shared_ptr<sample_entry_t>(traks.at(1).mdia_.minf_.stbl_.stsd_[1].clone()));

  fragment_samples_t dst = make_samples(0, {1});
  fragment_samples_t src = make_samples(10, {1, 1});
  // The source's samples refer to its description 1, which becomes number 2 here, so both are
  // renumbered. Bytes follow in order, "a" and then "abb", and the source list is left empty.
  fragment_samples_append(dst, dst_trak, src, src_trak);
  EXPECT_TRUE(src.empty());
  ASSERT_EQ(dst.size(), 3u);
  EXPECT_EQ(dst.samples_[1].sample_description_index_, 2u);
  EXPECT_EQ(dst.samples_[2].sample_description_index_, 2u);
  EXPECT_EQ(bytes_of(dst.data_.get()), "aabb");
  EXPECT_EQ(dst_trak.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 2u);
  EXPECT_EQ(dst_trak.mdia_.minf_.dref_.table_.size(), 1u) << "same self-contained reference";

  // Appending again merges into the same description.
  fragment_samples_t more = make_samples(30, {1});
  fragment_samples_append(dst, dst_trak, more, src_trak);
  EXPECT_EQ(dst.samples_.back().sample_description_index_, 2u);
  EXPECT_EQ(dst_trak.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 2u);

  trak_t other_scale(0, handler);
  // One tick per second of difference is enough to be refused.
  other_scale.mdia_.mdhd_.timescale_ = src_trak.mdia_.mdhd_.timescale_ + 1;
  fragment_samples_t rest = make_samples(40, {1});
  std::string const text = failure_text(
    [&] { fragment_samples_append(dst, other_scale, rest, src_trak); }, TROV_500);
  EXPECT_NE(text.find("src_trak.mdia_.mdhd_.timescale_ == dst_trak.mdia_.mdhd_.timescale_"),
            std::string::npos) << text;
}

TEST(fragment_samples, keep_range_at_the_edges_keeps_samples_bytes_and_events)
{
  struct row_t
  {
    long first;
    long last;
    char const* bytes;
    uint64_t base;
    // Compared just for ranges that begin at sample 0 and are not empty; the empty lists in the
    // other rows are not checked.
    std::vector<uint64_t> events;
  };
  // Five samples of 10 ticks from 100; an event at the start of each.
  std::vector<row_t> const rows = {
    {0, 5, "abbcccddddeeeee", 100, {100, 110, 120, 130, 140}},
    {0, 2, "abb", 100, {100, 110}},
    {3, 5, "ddddeeeee", 130, {}},
    {1, 4, "bbcccdddd", 110, {}},
    {4, 5, "eeeee", 140, {}},
    {0, 1, "a", 100, {100}},
    {2, 2, "", 120, {}},
    {0, 0, "", 100, {}},
    {5, 5, "", 150, {}},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE("[" + std::to_string(row.first) + "," + std::to_string(row.last) + ")");
    fragment_samples_t list = make_samples(100, {1, 1, 1, 1, 1});
    for(uint64_t t = 100; t != 150; t += 10)
      list.emsgs_.push_back(event_at(t));
    list.styp_ = std::make_shared<ftyp_t>();
    // The range is half open. An empty one leaves no bytes but keeps a usable base: {2, 2} gives
    // 120, the start of sample 2, and {5, 5} gives 150, the end of the last sample.
    list.keep_range(list.begin() + row.first, list.begin() + row.last);

    ASSERT_EQ(list.size(), std::size_t(row.last - row.first));
    // The samples keep their decode times; cutting the head does not shift the rest back to 100.
    for(std::size_t i = 0; i != list.size(); ++i)
      EXPECT_EQ(list.begin()[i].dts_, 100 + 10 * (row.first + long(i)));
    EXPECT_EQ(bytes_of(list.data_.get()), row.bytes);
    EXPECT_EQ(list.base_media_decode_time_, row.base);
    std::vector<uint64_t> events;
    for(emsg_t const& e : list.emsgs_)
      events.push_back(e.presentation_time_);
    // The events of the tail go with it; extract leaves the head's where
    // they are.
    if(row.first == 0 && row.last != 0)
    {
      EXPECT_EQ(events, row.events);
    }
    EXPECT_TRUE(list.styp_ != nullptr) << "the segment type stays";
  }

  // After samples were consumed, the range counts from the first left.
  fragment_samples_t list = make_samples(0, {1, 1, 1, 1});
  list.extract(list.begin() + 1);
  // Sample 0 is already gone, so begin() + 1 is the third of the original four, at time 20 with
  // the bytes "ccc".
  list.keep_range(list.begin() + 1, list.begin() + 2);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.begin()->dts_, 20u);
  EXPECT_EQ(bytes_of(list.data_.get()), "ccc");
}

TEST(fragment_samples, trickmode_keeps_the_first_sample_over_the_fragment)
{
  fragment_samples_t list = make_samples(100, {1, 1, 1});
  for(sample_t& s : list.samples_)
    s.duration_ = 1000;
  // Keeps the first sample with its own byte and stretches it over the whole fragment, so the
  // total duration stays the same.
  xfrm_trickmode(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.begin()->dts_, 100u);
  EXPECT_EQ(list.begin()->duration_, 3000u);
  EXPECT_EQ(bytes_of(list.data_.get()), "a");
  EXPECT_EQ(list.get_duration(), 3000u);

  fragment_samples_t one = make_samples(0, {1});
  // A single sample already covers its fragment and is left as it is.
  xfrm_trickmode(one);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(one.begin()->duration_, 10u);

  // There is no first sample to keep in an empty list, so this is a precondition failure with
  // TROV_500.
  fragment_samples_t none(0);
  std::string const text = failure_text([&] { xfrm_trickmode(none); }, TROV_500);
  EXPECT_NE(text.find("!fragment_samples.empty()"), std::string::npos) << text;

  // Durations too long for one sample come from the media.
  fragment_samples_t huge = make_samples(0, {1, 1});
  // The sum is UINT32_MAX + 10, which does not fit the 32-bit duration of one sample. The failure
  // is TROV_415 and not a wrapped value.
  huge.samples_[0].duration_ = UINT32_MAX;
  std::string const long_text = failure_text([&] { xfrm_trickmode(huge); }, TROV_415);
  EXPECT_NE(long_text.find("duration <= UINT32_MAX"), std::string::npos) << long_text;
}

TEST(sample_table, sample_table_append_rescales_and_merges_sample_entries)
{
  auto const& media = trov_test::media_set_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is needed for real sample entries");
  std::vector<trak_t> const traks =
    trov_test::read_traks(trov_test::read_bytes(media.path("fast")));
  trak_t const& video = traks.at(0);
  // Builds a table from the first entry of each track in `from`; `entries` holds the samples'
  // 1-based indexes into that list.
  auto table_of = [&](uint32_t timescale, uint64_t dts, std::vector<uint32_t> const& entries,
                      std::vector<trak_t const*> const& from) {
    trak_t trak(0, video.mdia_.hdlr_.handler_type_);
    trak.mdia_.mdhd_.timescale_ = timescale;
    for(trak_t const* t : from)
      trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
        std::shared_ptr<sample_entry_t>(t->mdia_.minf_.stbl_.stsd_[1].clone()));
    return sample_table_t(std::move(trak), make_samples(dts, entries));
  };

  // The first table holds the video entry; the second, at twice the
  // timescale, the other track's entry and then the video entry again.
  sample_table_t table = table_of(1000, 0, {1, 1}, {&video});
  sample_table_t other = table_of(2000, 40, {1, 2, 2}, {&traks.at(1), &video});
  // The appended table is converted to the target's 1000 ticks per second, so all its times are
  // halved: decode times 40, 50 and 60 become 20, 25 and 30, and durations of 10 become 5.
  sample_table_append(table, std::move(other));

  fragment_samples_t const& samples = table.fragment_samples_;
  ASSERT_EQ(samples.size(), 5u);
  std::vector<uint64_t> dts;
  std::vector<uint32_t> durations;
  std::vector<uint32_t> entries;
  for(sample_t const& s : samples)
  {
    dts.push_back(s.dts_);
    durations.push_back(s.duration_);
    entries.push_back(s.sample_description_index_);
  }
  EXPECT_EQ(dts, (std::vector<uint64_t>{0, 10, 20, 25, 30}));
  EXPECT_EQ(durations, (std::vector<uint32_t>{10, 10, 5, 5, 5}));
  // In the second table entry 1 is new and becomes 2, while its entry 2 equals the first table's
  // video entry and becomes 1. So 1, 2, 2 turns into 2, 1, 1.
  EXPECT_EQ(entries, (std::vector<uint32_t>{1, 1, 2, 1, 1}));
  EXPECT_EQ(table.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 2u);
  EXPECT_EQ(table.trak_.mdia_.mdhd_.timescale_, 1000u);
  // The first table's "abb" is followed by the second's "abbccc"; rescaling changes times and
  // leaves the bytes alone.
  EXPECT_EQ(bytes_of(table.fragment_samples_.data_.get()), "abbabbccc");

  // Same timescale: appended as they are.
  sample_table_t same = table_of(1000, 35, {1}, {&video});
  sample_table_append(table, std::move(same));
  // With equal timescales the decode time of 35 stays as it is, and the video entry is matched to
  // description 1 again.
  EXPECT_EQ(table.fragment_samples_.samples_.back().dts_, 35u);
  EXPECT_EQ(table.fragment_samples_.samples_.back().sample_description_index_, 1u);
}

} // namespace

