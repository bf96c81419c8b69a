// Muxing WebVTT cues into wvtt samples and loading subtitle files as wvtt
// tracks: the timeline cut at every cue start and end, gaps as vtte, source
// ids on cut cues, comments in the first piece, the track and sample entry,
// cues that cannot be muxed, and the bound on overlapping cues. The sample
// bytes are read back with the vttc view, and wvtt tracks are loaded back
// into cues.

#include "timed_text/mux_wvtt.h"

#include "core/mp4_exception.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_stsd.h"
#include "core/mp4_util.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/write/webvtt_cue_boxes.h"
#include "timed_text/load_subtitle_file.h"
#include "timed_text/webvtt_file_input.h"
#include "timed_text/webvtt_load.h"
#include "io/bucket_writer.h"
#include "timed_text/webvtt_test_util.h"
#include "support/box_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using trov::webvtt_cue_t;
using trov::webvtt_t;
using trov_test::box;
using trov_test::webvtt_context_t;
using namespace std::string_literals;

// Microseconds in a millisecond. Cue times are in microseconds and sample times in milliseconds,
// so a cue needs this factor and an expected sample does not.
constexpr uint64_t ms = 1000;

// One box of a sample as text: "vtte", "vtta:<text>", or "vttc:<payload>"
// with "#" appended when it carries a source id.
struct sample_view_t
{
  uint64_t dts;
  uint32_t duration;
  std::vector<std::string> boxes;
};

std::vector<uint8_t> sample_bytes(trov::sample_table_t& table, trov::sample_t const& sample)
{
  uint8_t const* data =
    trov::buckets_flatten_range(table.fragment_samples_.data_.get(), sample.pos_, sample.size_);
  return std::vector<uint8_t>(data, data + sample.size_);
}

// The samples of the table as read by the box reader and the vttc view;
// every source id must be the hash of its cue's payload and settings.
std::vector<sample_view_t> read_samples(trov::sample_table_t& table)
{
  std::vector<sample_view_t> result;
  for(trov::sample_t const& sample : table.fragment_samples_)
  {
    EXPECT_EQ(sample.sample_description_index_, 1u);
    EXPECT_EQ(sample.flags_, 0x02800040u);
    EXPECT_EQ(sample.cto_, 0);
    std::vector<uint8_t> const bytes = sample_bytes(table, sample);
    sample_view_t view{sample.dts_, sample.duration_, {}};
    trov::box_reader const reader(bytes.data(), bytes.size());
    uint64_t size = 0;
    for(trov::box_reader::box_t const box : reader)
    {
      size += box.size();
      // Box types other than vttc and vtta are recorded by their code alone. That covers vtte and
      // also makes an unexpected box fail the comparison instead of being skipped.
      if(box.type() == trov::make_fourcc("vttc"))
      {
        trov::vttc_t vttc{trov::vttc_i(box)};
        std::string text = "vttc:" + vttc.payload_;
        // A source id of 0 stands for a cue without one. Otherwise the id is checked against a
        // hash computed on a copy, so the value read from the sample stays untouched, and only the
        // mark goes into the text.
        if(vttc.source_id_ != 0)
        {
          trov::vttc_t hashed = vttc;
          EXPECT_EQ(vttc.source_id_, hashed.compute_vsid());
          text += "#";
        }
        view.boxes.push_back(text);
      }
      else if(box.type() == trov::make_fourcc("vtta"))
        view.boxes.push_back("vtta:" + trov::boxstring_i(box).get_string());
      else
        view.boxes.push_back(trov::fourcc_to_string(box.type()));
    }
    // The boxes have to fill the sample exactly; bytes left over after the last one would make the
    // sum smaller.
    EXPECT_EQ(size, bytes.size());
    result.push_back(view);
  }
  return result;
}

void expect_samples(std::vector<sample_view_t> const& got,
                    std::vector<sample_view_t> const& want)
{
  // A failed size check returns from this helper only, which keeps the loop from indexing past the
  // shorter list; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for(std::size_t i = 0; i != want.size(); ++i)
  {
    SCOPED_TRACE("sample " + std::to_string(i));
    EXPECT_EQ(got[i].dts, want[i].dts);
    EXPECT_EQ(got[i].duration, want[i].duration);
    EXPECT_EQ(got[i].boxes, want[i].boxes);
  }
}

webvtt_cue_t cue(uint64_t begin, uint64_t end, std::string const& payload,
                 std::string const& comments = "")
{
  // Times are in microseconds. Identifier and settings stay at their defaults; tests that need
  // them set them on vttc_ afterwards.
  webvtt_cue_t result(begin, end);
  result.vttc_.payload_ = payload;
  result.comments_ = comments;
  return result;
}

trov::wvtt_sample_entry_t const& wvtt_entry(trov::sample_table_t const& table)
{
  auto const& entries = table.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_;
  EXPECT_EQ(entries.size(), 1u);
  // at(0) throws on an empty list and the cast throws on an entry of another type. The reference
  // points into the table, so the table has to outlive it.
  return dynamic_cast<trov::wvtt_sample_entry_t const&>(*entries.at(0));
}

TEST(mux_wvtt, the_timeline_is_cut_at_every_cue_start_and_end)
{
  struct row_t
  {
    char const* what;
    std::vector<webvtt_cue_t> cues;
    std::vector<sample_view_t> samples;
  };
  // In the chain of overlaps the cuts fall at 0, 1000, 2000, 2500, 3000 and 4000 ms, which makes
  // five samples. B runs through three of them and so is written three times, each time with its
  // source id. A cue that fits in one sample, such as B inside A, has no id. The comment of A
  // stands in the first of its three samples only. The end at 999999 becomes 1000 ms, so no 1 ms
  // gap appears before B.
  row_t const rows[] = {
    {"a gap between two cues",
     {cue(0, 1000 * ms, "A"), cue(3000 * ms, 4000 * ms, "B")},
     {{0, 1000, {"vttc:A"}}, {1000, 2000, {"vtte"}}, {3000, 1000, {"vttc:B"}}}},
    {"a first cue after the start",
     {cue(2000 * ms, 2500 * ms, "A")},
     {{0, 2000, {"vtte"}}, {2000, 500, {"vttc:A"}}}},
    {"a cue inside another",
     {cue(0, 4000 * ms, "A", "note"), cue(1000 * ms, 2000 * ms, "B", "b note")},
     {{0, 1000, {"vttc:A#", "vtta:note"}},
      {1000, 1000, {"vttc:A#", "vttc:B", "vtta:b note"}},
      {2000, 2000, {"vttc:A#"}}}},
    {"two cues with equal times",
     {cue(1000 * ms, 2000 * ms, "A"), cue(1000 * ms, 2000 * ms, "B")},
     {{0, 1000, {"vtte"}}, {1000, 1000, {"vttc:A", "vttc:B"}}}},
    {"a chain of overlaps",
     {cue(0, 2000 * ms, "A"), cue(1000 * ms, 3000 * ms, "B"), cue(2500 * ms, 4000 * ms, "C")},
     {{0, 1000, {"vttc:A#"}},
      {1000, 1000, {"vttc:A#", "vttc:B#"}},
      {2000, 500, {"vttc:B#"}},
      {2500, 500, {"vttc:B#", "vttc:C#"}},
      {3000, 1000, {"vttc:C#"}}}},
    {"a cue ending at 999999 microseconds ends at 1000 ms",
     {cue(0, 999999, "A"), cue(1000 * ms, 2000 * ms, "B")},
     {{0, 1000, {"vttc:A"}}, {1000, 1000, {"vttc:B"}}}},
    {"a cue starting where the last ended",
     {cue(0, 1000 * ms, "A"), cue(1000 * ms, 1500 * ms, "B")},
     {{0, 1000, {"vttc:A"}}, {1000, 500, {"vttc:B"}}}},
    {"no cues", {}, {}},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    webvtt_t webvtt;
    webvtt.cues_ = row.cues;
    std::shared_ptr<trov::sample_table_t> const table = trov::mux_wvtt(webvtt);
    expect_samples(read_samples(*table), row.samples);
    EXPECT_FALSE(table->fragment_samples_.has_base_media_decode_time());
  }
}

TEST(mux_wvtt, the_track_carries_the_header_and_the_average_bitrate)
{
  webvtt_t webvtt;
  webvtt.header_ = "WEBVTT\nKind: captions";
  // The two payloads set the bitrate checked below: 2040 bytes are 16320 bits, cut to 16 kilobits;
  // 16 / 3 s is 5.33, rounded up to 6, so 6000 bit/s. The last sample's own second is not counted:
  // over 4 s the result would be 4000.
  webvtt.cues_ = {cue(0, 1000 * ms, std::string(1000, 'a')),
                  cue(3000 * ms, 4000 * ms, std::string(1000, 'b'))};
  webvtt.cues_[1].vttc_.iden_ = "two";
  webvtt.cues_[1].vttc_.settings_ = "align:start";
  std::shared_ptr<trov::sample_table_t> const table = trov::mux_wvtt(webvtt);

  trov::trak_t const& trak = table->trak_;
  EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, trov::fourcc::text);
  EXPECT_EQ(trak.mdia_.mdhd_.timescale_, 1000u);
  trov::wvtt_sample_entry_t const& entry = wvtt_entry(*table);
  EXPECT_EQ(entry.fourcc_, trov::make_fourcc("wvtt"));
  EXPECT_EQ(entry.config_, "WEBVTT\nKind: captions");
  // Two vttc boxes of 8 + (8 + 1000) bytes, one vtte of 8: 2040 bytes, so
  // 16 kilobits over the last decode time of 3000 ms, rounded up, in kbit/s.
  EXPECT_EQ(entry.avg_bitrate_, 6000u);

  auto& samples = table->fragment_samples_;
  ASSERT_EQ(samples.size(), 3u);
  // Index 2 is the second cue, as the gap takes index 1. The text form used by read_samples shows
  // only the payload, so identifier and settings are read from the box here.
  std::vector<uint8_t> const bytes = sample_bytes(*table, samples.samples_[2]);
  trov::box_reader const reader(bytes.data(), bytes.size());
  trov::vttc_t const vttc{trov::vttc_i(*reader.begin())};
  EXPECT_EQ(vttc.iden_, "two");
  EXPECT_EQ(vttc.settings_, "align:start");
  EXPECT_EQ(vttc.payload_, std::string(1000, 'b'));

  // Without cues, or with the last sample at 0, the rate stays unset and
  // the entry keeps its default header.
  std::shared_ptr<trov::sample_table_t> const empty = trov::mux_wvtt(webvtt_t());
  EXPECT_EQ(wvtt_entry(*empty).avg_bitrate_, 0u);
  EXPECT_EQ(wvtt_entry(*empty).config_, "WEBVTT");
  EXPECT_TRUE(empty->fragment_samples_.empty());
}

TEST(mux_wvtt, cues_that_cannot_be_muxed_are_damaged_media)
{
  struct row_t
  {
    char const* what;
    std::vector<webvtt_cue_t> cues;
    // A piece of the failed condition's text; it tells the refusals apart, as they share one
    // result code.
    char const* contains;
  };
  // The second row's B starts 990 microseconds before A, less than one sample tick, and is still
  // refused. A cue of 500 microseconds is too short to be muxed. The last row ends exactly at
  // 4294967295 ms, so the largest 32-bit value itself is already out of range.
  row_t const rows[] = {
    {"out of order", {cue(2000 * ms, 3000 * ms, "A"), cue(0, 1000 * ms, "B")},
     "in_start_order"},
    {"out of order in one millisecond", {cue(2000 * ms, 3000 * ms, "A"), cue(1999 * ms + 10, 3000 * ms, "B")},
     "in_start_order"},
    {"empty payload", {cue(0, 1000 * ms, "")}, "payload_.empty()"},
    {"within one millisecond", {cue(1000 * ms, 1000 * ms + 500, "A")}, "is_muxable_cue"},
    {"backwards", {cue(2000 * ms, 1000 * ms, "A")}, "is_muxable_cue"},
    {"beyond 32-bit milliseconds", {cue(0, uint64_t{UINT32_MAX} * ms, "A")},
     "is_muxable_cue"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    webvtt_t webvtt;
    webvtt.cues_ = row.cues;
    try
    {
      trov::mux_wvtt(webvtt);
      ADD_FAILURE() << "muxed without failure";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_415);
      EXPECT_NE(std::string(e.what()).find(row.contains), std::string::npos) << e.what();
    }
  }
}

// Cues that all overlap are repeated in every sample: the bytes they would
// make are bounded.
TEST(mux_wvtt, overlapping_cues_are_bounded_in_bytes)
{
  // Cue i ends at i + 1 s, so there is a cut each second and the samples would hold 100000, 99999,
  // ... 1 cues, about 5 billion boxes with 20 bytes of text each. The last end, 100000000 ms, fits
  // 32 bits, so the length of the track is not what gets refused.
  webvtt_t webvtt;
  for(uint64_t i = 0; i != 100000; ++i)
    webvtt.cues_.push_back(cue(0, (i + 1) * 1000 * ms, "overlapping cue text"));
  try
  {
    trov::mux_wvtt(webvtt);
    ADD_FAILURE() << "muxed without failure";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
    EXPECT_NE(std::string(e.what()).find("bytes of samples"), std::string::npos) << e.what();
  }
}

TEST(load_webvtt_file, bad_cues_are_dropped_and_the_rest_sorted)
{
  webvtt_context_t holder(trov::log_level_info);
  // Three cues are dropped for their times: the backwards one, the one of no length and the one at
  // 1200 hours, which is 4320000000 ms and beyond 32 bits. Cue 5 has no payload and is counted by
  // a message of its own. Of the two cues left at 1 s the one that ends earlier comes first, so
  // second stands before first although it is later in the file.
  std::string const srt =
    "1\n00:00:03,000 --> 00:00:04,000\nthird\n\n"
    "2\n00:00:01,000 --> 00:00:02,000\nfirst\n\n"
    "3\n00:00:02,000 --> 00:00:01,000\nbackwards\n\n"
    "4\n00:00:05,000 --> 00:00:05,000\nno time\n\n"
    "5\n00:00:06,000 --> 00:00:07,000\n\n"
    "6\n00:00:01,000 --> 00:00:01,500\nsecond\n\n"
    "7\n1200:00:00,000 --> 1200:00:01,000\nfifty days in\n\n";
  std::shared_ptr<trov::sample_table_t> const table =
    trov::load_webvtt_file(holder.context, trov_test::text_buckets(srt));
  expect_samples(read_samples(*table), {{0, 1000, {"vtte"}},
                                        {1000, 500, {"vttc:second", "vttc:first#"}},
                                        {1500, 500, {"vttc:first#"}},
                                        {2000, 1000, {"vtte"}},
                                        {3000, 1000, {"vttc:third"}}});
  EXPECT_EQ(holder.count(trov::log_level_info, "dropped cue"), 3);
  EXPECT_EQ(holder.count(trov::log_level_info, "Removed 1 cues with empty payload"), 1);
  EXPECT_EQ(wvtt_entry(*table).config_, "WEBVTT");
}

TEST(load_webvtt_file, the_cleaned_header_becomes_the_configuration)
{
  webvtt_context_t holder;
  std::shared_ptr<trov::sample_table_t> const table = trov::load_webvtt_file(
    holder.context,
    trov_test::text_buckets("WEBVTT\n\n\nKind: captions  \n\n00:01.000 --> 00:02.000\nx\n"));
  // The empty lines and the blanks after captions are gone from the configuration, and the line
  // after the empty ones still counts as header text.
  EXPECT_EQ(wvtt_entry(*table).config_, "WEBVTT\nKind: captions");
  expect_samples(read_samples(*table), {{0, 1000, {"vtte"}}, {1000, 1000, {"vttc:x"}}});
}

// NUL bytes of a text never end a cue box text early: the boxes read again.
TEST(load_webvtt_file, nul_characters_make_boxes_that_read_again)
{
  webvtt_context_t holder;
  // The s suffix keeps the NUL bytes: without it the string would end at the first one, right
  // after the 1.
  std::string const srt = "1\0\n00:00:01,000 --> 00:00:02,000 x\0\nA\0\n\nNOTE\0\n"s;
  std::shared_ptr<trov::sample_table_t> const table =
    trov::load_webvtt_file(holder.context, trov_test::text_buckets(srt));
  // Each NUL shown here has become U+FFFD, the bytes EF BF BD. The note behind the last cue is
  // carried by that cue's sample.
  expect_samples(read_samples(*table),
                 {{0, 1000, {"vtte"}}, {1000, 1000, {"vttc:A\xEF\xBF\xBD", "vtta:NOTE\xEF\xBF\xBD"}}});
}

// A file without cues gives a track without samples.
TEST(load_webvtt_file, no_cues_give_an_empty_track)
{
  // The third text does hold a cue, but one with an empty payload, which leaves no cue to mux.
  for(std::string const text : {"", "WEBVTT\n", "1\n00:00:01,000 --> 00:00:02,000\n\n"})
  {
    SCOPED_TRACE(text);
    webvtt_context_t holder;
    std::shared_ptr<trov::sample_table_t> const table =
      trov::load_webvtt_file(holder.context, trov_test::text_buckets(text));
    EXPECT_TRUE(table->fragment_samples_.empty());
    EXPECT_EQ(table->trak_.mdia_.mdhd_.timescale_, 1000u);
  }
}

TEST(load_webvtt_file, damaged_files_are_refused_as_damaged_media)
{
  webvtt_context_t holder;
  try
  {
    // A timing line that cannot be parsed refuses the whole file, unlike a readable cue with bad
    // times, which is only dropped.
    trov::load_webvtt_file(holder.context,
                           trov_test::text_buckets("WEBVTT\n\nabc --> 00:02.000\nx\n"));
    ADD_FAILURE() << "loaded without failure";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
  }
}

// The wvtt track of one sample of `bytes` from 0 to 1000 ms.
trov::sample_table_t one_sample_table(std::string const& bytes, uint32_t fourcc)
{
  trov::trak_t trak(0, trov::fourcc::text);
  trak.mdia_.mdhd_.timescale_ = 1000;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    trov::create_sample_entry(trov::fourcc::text, fourcc));
  trov::fragment_samples_t samples(UINT64_MAX);
  trov::bucket_writer(samples.data_.get(), 0).write_string(bytes);
  trov::sample_t sample;
  sample.duration_ = 1000;
  sample.size_ = static_cast<uint32_t>(bytes.size());
  sample.sample_description_index_ = 1;
  samples.samples_.push_back(sample);
  return trov::sample_table_t(std::move(trak), std::move(samples));
}

// Muxed and loaded again, cut cues are joined by their source ids.
TEST(load_wvtt, muxed_cues_load_back_as_the_cues)
{
  webvtt_t webvtt;
  webvtt.header_ = "WEBVTT\nKind: captions";
  // Muxing cuts this at 1000, 2000, 2500 and 3000 ms and puts a gap from 4000 to 6000, so A, B and
  // C are each split over several samples and D is not. B has three pieces and has to come back as
  // one cue with its identifier and settings.
  webvtt.cues_ = {cue(0, 2000 * ms, "A", "a note"), cue(1000 * ms, 3000 * ms, "B"),
                  cue(2500 * ms, 4000 * ms, "C"), cue(6000 * ms, 7000 * ms, "D", "d1\nd2")};
  webvtt.cues_[1].vttc_.iden_ = "b";
  webvtt.cues_[1].vttc_.settings_ = "line:0";
  std::shared_ptr<trov::sample_table_t> const table = trov::mux_wvtt(webvtt);
  webvtt_context_t holder;
  webvtt_t const loaded = trov::load_wvtt(holder.context, std::move(*table));
  EXPECT_EQ(loaded.header_, webvtt.header_);
  ASSERT_EQ(loaded.cues_.size(), webvtt.cues_.size());
  for(std::size_t i = 0; i != webvtt.cues_.size(); ++i)
  {
    SCOPED_TRACE(i);
    webvtt_cue_t const& want = webvtt.cues_[i];
    webvtt_cue_t const& got = loaded.cues_[i];
    // The times can match to the microsecond because the cues above use whole milliseconds; the
    // samples hold nothing finer.
    EXPECT_EQ(got.begin_, want.begin_);
    EXPECT_EQ(got.end_, want.end_);
    EXPECT_EQ(got.vttc_.payload_, want.vttc_.payload_);
    EXPECT_EQ(got.vttc_.iden_, want.vttc_.iden_);
    EXPECT_EQ(got.vttc_.settings_, want.vttc_.settings_);
    EXPECT_EQ(got.comments_, want.comments_);
  }
}

// Cues still running cost a source-id search no budget: a sample of many
// such cues is bounded by the number of cues one search examines.
TEST(load_wvtt, many_cues_in_one_sample_load_in_bounded_time)
{
  std::string bytes;
  uint32_t const cues = 200000;
  // Ids start at 1, as 0 means no source id. Each is different, so no two cues may be joined and
  // all 200000 have to come back.
  for(uint32_t id = 1; id <= cues; ++id)
  {
    // Four bytes, highest first: id 258 gives 00 00 01 02. The list of characters keeps zero
    // bytes, which a C string would cut off.
    std::string const vsid{char(id >> 24), char(id >> 16), char(id >> 8), char(id)};
    bytes += box("vttc", box("payl", "x") + box("vsid", vsid));
  }
  webvtt_context_t holder;
  auto const start = std::chrono::steady_clock::now();
  webvtt_t const loaded = trov::load_wvtt(holder.context, one_sample_table(bytes, trov::make_fourcc("wvtt")));
  // Comparing each cue with all before it would be about 20 billion comparisons, which is the
  // growth this limit guards against.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(loaded.cues_.size(), cues);
}

TEST(load_wvtt, damaged_tracks_are_refused_as_damaged_media)
{
  struct row_t
  {
    char const* what;
    std::string bytes;
    uint32_t fourcc;
    char const* contains;
    trov_result code = TROV_415;
  };
  uint32_t const wvtt = trov::make_fourcc("wvtt");
  // The last row keeps 12 of the 17 bytes of its box (8 for vttc, 8 for payl, 1 of text), so the
  // size in the header runs past the sample. Three trailing bytes are too few for the 4-byte size
  // of another box. Both are refused, but with different codes.
  row_t const rows[] = {
    {"another format", box("vtte", ""), trov::fourcc::stpp, "FOURCC_wvtt"},
    {"vttc without payl", box("vttc", box("iden", "x")), wvtt, "CuePayloadBox"},
    {"vttc with two payl", box("vttc", box("payl", "a") + box("payl", "b")), wvtt,
     "CuePayloadBox"},
    {"vttc with ctim", box("vttc", box("ctim", "0") + box("payl", "a")), wvtt, "ctim"},
    {"vsid of 3 bytes", box("vttc", box("payl", "a") + box("vsid", "abc")), wvtt,
     "get_payload_size() == 4"},
    {"3 bytes after the boxes", box("vttc", box("payl", "a")) + "abc", wvtt,
     "Missing preamble (size)"},
    {"box past the sample", box("vttc", box("payl", "a")).substr(0, 12), wvtt, "",
     TROV_PREMATURE_END_OF_BOX},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    webvtt_context_t holder;
    try
    {
      trov::load_wvtt(holder.context, one_sample_table(row.bytes, row.fourcc));
      ADD_FAILURE() << "loaded without failure";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), row.code);
      EXPECT_NE(std::string(e.what()).find(row.contains), std::string::npos) << e.what();
    }
  }
}

} // namespace
