// Untimed TTML tracks: the time line cut at every cue boundary, each
// interval one document of the cues visible in it; stored timed tracks and
// TTML files turned into such tracks, and the round trip back to timed
// cues.

#include "timed_text/ttml_untimed.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track_ops.h"
#include "mp4/model/subtitle_splice.h"
#include "mp4/model/ttml_timing_strip.h"
#include "mp4/mp4_video_prep_media.h"
#include "mp4/mp4_writer_options.h"
#include "mp4/scheme_id.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "timed_text/load_subtitle_file.h"
#include "timed_text/ttml_load.h"
#include "timed_text/ttml_test_util.h"
#include "timed_text/ttml_track_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov::ttml_t;
using namespace trov_test;

// Builds untimed tracks in three ways: from cues in memory with prep_ttml, from stored sample
// tables with strip_ttml_timing, and from document text with load_ttml_file. Most results go
// through expect_intervals, which uses intervals to read each sample's document back and compares
// its span and cue texts with the expected ones. Two tests go on to load_ttml, which turns the
// untimed track into timed cues again. Times are ticks of the track's timescale, so document,
// track and expected values have to use the same one.
constexpr uint64_t ms = 1000; // ticks per second at timescale 1000

// Begin and end are stored unchecked, which lets the tests make cues that end when or before they
// begin. The text is stored as markup, so special characters must already be escaped.
ttml_t::cue_t make_cue(uint64_t begin, uint64_t end, std::string const& text)
{
  ttml_t::cue_t cue;
  cue.name_ = "p";
  cue.begin_ = begin;
  cue.end_ = end;
  cue.html_ = text;
  return cue;
}

// Starts from a parsed empty root, so the parts other than timescale and cues are as the reader
// leaves them. The cue times are not rescaled: they must already be in `timescale` ticks.
ttml_t document_of(std::vector<ttml_t::cue_t> cues, uint32_t timescale = 1000)
{
  ttml_t ttml = trov_test::read_ttml_text("<tt xmlns=\"http://www.w3.org/ns/ttml\"/>");
  ttml.timescale_ = timescale;
  ttml.cues_ = std::move(cues);
  return ttml;
}

// The timescale must be the one given to document_of. The single sample entry is the one that
// samples name with description index 1.
trov::trak_t stpp_trak(uint32_t timescale = 1000)
{
  trov::trak_t trak(0, trov::fourcc::subt);
  trak.mdia_.mdhd_.timescale_ = timescale;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    trov::create_sample_entry(trov::fourcc::subt, stpp));
  return trak;
}

// One sample as its span and the texts of the cues its document shows.
struct interval_t
{
  // The span is half open: a cue that ends at `end` does not show in the interval that begins
  // there.
  uint64_t begin;
  uint64_t end;
  std::vector<std::string> texts;
};

// The documents of an untimed table read back: each sample's cues in
// order, every one of them "indefinite".
std::vector<interval_t> intervals(trov::sample_table_t& table)
{
  std::vector<interval_t> result;
  // The texts come in sample order, one per sample, so the index i below stays in step with the
  // loop.
  std::vector<std::string> const texts = trov_test::sample_texts(table);
  std::size_t i = 0;
  for(trov::sample_t const& sample : table.fragment_samples_)
  {
    std::string const& text = texts[i++];
    // The sample's own time and duration carry the timing, so no begin may be left in the
    // document.
    EXPECT_EQ(text.find("begin="), std::string::npos) << text;
    ttml_t const doc = trov_test::read_ttml_text(text);
    interval_t interval{sample.dts_, sample.dts_ + sample.duration_, {}};
    for(ttml_t::cue_t const& cue : doc.cues_)
    {
      // Asked only where the document has cues, because an empty document has no element to carry
      // the duration.
      EXPECT_NE(text.find("dur=\"indefinite\""), std::string::npos) << text;
      interval.texts.push_back(cue.html_);
    }
    result.push_back(std::move(interval));
  }
  return result;
}

void expect_intervals(trov::sample_table_t& table, std::vector<interval_t> const& expected)
{
  std::vector<interval_t> const got = intervals(table);
  // Returns from this helper when the counts differ, so that got[i] and expected[i] are both in
  // range below.
  ASSERT_EQ(got.size(), expected.size());
  for(std::size_t i = 0; i != got.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].begin, expected[i].begin);
    EXPECT_EQ(got[i].end, expected[i].end);
    EXPECT_EQ(got[i].texts, expected[i].texts);
  }
}

// Document and track both use the default timescale of 1000. The context ends with this call,
// while the returned table lives on.
trov::sample_table_t prep(std::vector<ttml_t::cue_t> cues)
{
  trov_test::ttml_context_t holder;
  return trov::prep_ttml(holder.context, document_of(std::move(cues)), stpp_trak());
}

struct sweep_case_t
{
  char const* name;
  std::vector<ttml_t::cue_t> cues;
  // Must not be empty, because the test takes the track's start time from its first interval.
  std::vector<interval_t> expected;
};

TEST(prep_ttml, the_time_line_is_cut_at_every_cue_boundary)
{
  // Nested cues have the boundaries 1, 2, 3 and 4 s, which make three intervals, with A repeated
  // in each. In the out-of-order case the zero and backwards cues add no cuts at 2, 3 or 4 s, so A
  // stays whole from 1 s to 5 s. With equal begins, "short" ends first and is listed first
  // although it was given second. The empty cue still cuts the time line: its second keeps a
  // sample, with no cue in it.
  sweep_case_t const cases[] = {
    {"nested",
     {make_cue(1 * ms, 4 * ms, "A"), make_cue(2 * ms, 3 * ms, "B")},
     {{1 * ms, 2 * ms, {"A"}}, {2 * ms, 3 * ms, {"A", "B"}}, {3 * ms, 4 * ms, {"A"}}}},
    {"a gap becomes an empty document",
     {make_cue(1 * ms, 2 * ms, "A"), make_cue(5 * ms, 6 * ms, "B")},
     {{1 * ms, 2 * ms, {"A"}}, {2 * ms, 5 * ms, {}}, {5 * ms, 6 * ms, {"B"}}}},
    {"out of order, with cues that never show",
     {make_cue(5 * ms, 6 * ms, "B"), make_cue(3 * ms, 3 * ms, "zero"),
      make_cue(4 * ms, 2 * ms, "backwards"), make_cue(1 * ms, 5 * ms, "A")},
     {{1 * ms, 5 * ms, {"A"}}, {5 * ms, 6 * ms, {"B"}}}},
    {"equal begins keep the shorter first",
     {make_cue(1 * ms, 3 * ms, "long"), make_cue(1 * ms, 2 * ms, "short")},
     {{1 * ms, 2 * ms, {"short", "long"}}, {2 * ms, 3 * ms, {"long"}}}},
    {"an empty cue shows as nothing",
     {make_cue(1 * ms, 2 * ms, ""), make_cue(2 * ms, 3 * ms, "A")},
     {{1 * ms, 2 * ms, {}}, {2 * ms, 3 * ms, {"A"}}}},
  };
  for(sweep_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::sample_table_t table = prep(c.cues);
    EXPECT_TRUE(trov::has_kind(table.trak_, trov::ttml_no_timing));
    // The track starts at its first boundary, 1000 ticks in these cases, and no empty sample is
    // put in front of it.
    EXPECT_EQ(table.fragment_samples_.base_media_decode_time_, c.expected.front().begin);
    for(trov::sample_t const& sample : table.fragment_samples_)
    {
      // Sample description indexes count from 1, and the track has one entry.
      EXPECT_EQ(sample.sample_description_index_, 1u);
      // Each document holds all the cues visible in its interval, so no sample needs an earlier
      // one.
      EXPECT_EQ(sample.flags_, trov::independent_sample_flags);
    }
    expect_intervals(table, c.expected);
  }
}

TEST(prep_ttml, cues_that_do_not_end_after_they_begin_are_logged)
{
  trov_test::context_holder_t log;
  // Must come before the call, whose log lines it collects.
  log.keep_log_lines(trov::log_level_info);
  (void)trov::prep_ttml(log.context,
                        document_of({make_cue(4 * ms, 2 * ms, "gone"), make_cue(0, ms, "kept")}),
                        stpp_trak());
  // Only the backwards cue is logged, not the kept one. The assertion also guards the access to
  // lines[0].
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "removed cue [00:00:04.000,00:00:02.000]=\"gone\"");
}

TEST(prep_ttml, a_document_without_cues_gives_a_track_without_samples)
{
  // The only cue ends where it begins and is removed, which leaves no boundary and so no interval.
  // The track is still marked as untimed.
  trov::sample_table_t table = prep({make_cue(2 * ms, 2 * ms, "never")});
  EXPECT_TRUE(table.fragment_samples_.empty());
  EXPECT_TRUE(trov::has_kind(table.trak_, trov::ttml_no_timing));
}

TEST(prep_ttml, an_interval_beyond_32_bits_repeats_its_document)
{
  uint64_t const hns = 10000000;
  trov_test::ttml_context_t holder;
  trov::sample_table_t table = trov::prep_ttml(
    holder.context, document_of({make_cue(0, 500 * hns, "long")}, hns), stpp_trak(hns));
  // A sample's duration has 32 bits, while 500 seconds are 5000000000 ticks here. The first sample
  // takes the largest duration, 4294967295, and the second the remaining 705032705, with the same
  // document in both.
  expect_intervals(table, {{0, UINT32_MAX, {"long"}}, {UINT32_MAX, 500 * hns, {"long"}}});
}

TEST(prep_ttml, overlapping_cues_are_bounded)
{
  // Every cue spans to its own end from 0: the n-th interval repeats
  // n cues, so the output grows with the square of the count.
  std::vector<ttml_t::cue_t> cues;
  std::string const text(200, 'x');
  // All 2000 cues show in the first second and one in the last, so the documents would hold 2000 *
  // 2001 / 2 = 2001000 cues. At 200 characters each that is about 400 MB of text, and prep_ttml is
  // expected to throw instead.
  for(uint64_t i = 1; i <= 2000; ++i)
    cues.push_back(make_cue(0, i * ms, text));
  try
  {
    (void)prep(std::move(cues));
    FAIL() << "no failure";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415) << e.what();
  }
}

TEST(strip_ttml_timing, a_stored_track_covers_its_whole_span)
{
  std::string const doc =
    "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><div>"
    "<p begin=\"00:00:20.000\" end=\"00:00:30.000\">cue</p></div></body></tt>";
  trov_test::ttml_context_t holder;
  // The sample runs from 10 s to 70 s. Cue times in an stpp track lie on the track's time line, so
  // the cue stays at 20 s; counted from the sample it would move to 30 s. The rest of the sample
  // becomes empty documents on both sides, which keeps the full span covered.
  trov::sample_table_t table = trov::strip_ttml_timing(
    holder.context, make_ttml_table(stpp, 1000, {{10 * ms, 60 * ms, {doc}}}));
  EXPECT_TRUE(trov::has_kind(table.trak_, trov::ttml_no_timing));
  expect_intervals(table,
                   {{10 * ms, 20 * ms, {}}, {20 * ms, 30 * ms, {"cue"}}, {30 * ms, 70 * ms, {}}});
}

TEST(strip_ttml_timing, a_dfxp_track_counts_from_each_sample)
{
  std::string const doc = "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><div>"
                          "<p begin=\"00:00:01.000\" end=\"00:00:02.000\">one</p>"
                          "</div></body></tt>";
  trov_test::ttml_context_t holder;
  // Both samples hold the same document, but here its times count from the sample's start: the cue
  // shows at 1 s and again at 5 + 1 = 6 s. The empty end of the first sample and the empty start
  // of the second come out as one interval from 2 s to 6 s.
  trov::sample_table_t table = trov::strip_ttml_timing(
    holder.context,
    make_ttml_table(dfxp, 1000, {{0, 5 * ms, {doc}}, {5 * ms, 5 * ms, {doc}}}));
  expect_intervals(table, {{0, 1 * ms, {}},
                           {1 * ms, 2 * ms, {"one"}},
                           {2 * ms, 6 * ms, {}},
                           {6 * ms, 7 * ms, {"one"}},
                           {7 * ms, 10 * ms, {}}});
}

// Stripping and re-timing give back the cues of the stored track.
TEST(strip_ttml_timing, the_no_timing_round_trip_keeps_every_cue)
{
  std::string const doc =
    "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><div>"
    "<p begin=\"00:00:01.000\" end=\"00:00:04.000\">A</p>"
    "<p begin=\"00:00:02.000\" end=\"00:00:03.000\">B</p>"
    "<p begin=\"00:00:06.000\" end=\"00:00:07.500\">C</p></div></body></tt>";
  trov_test::ttml_context_t holder;
  // The cuts fall at 1, 2, 3, 4, 6 and 7.5 s, with empty documents before, between and after the
  // cues.
  trov::sample_table_t untimed = trov::strip_ttml_timing(
    holder.context, make_ttml_table(stpp, 1000, {{0, 8 * ms, {doc}}}));
  ttml_t const back = trov::load_ttml(holder.context, std::move(untimed));
  std::vector<std::pair<uint64_t, uint64_t>> times;
  std::vector<std::string> texts;
  for(ttml_t::cue_t const& cue : back.cues_)
  {
    times.emplace_back(cue.begin_, cue.end_);
    texts.push_back(cue.html_);
  }
  // A is cut where B begins and ends; its pieces join again where they
  // follow each other in the merged list.
  EXPECT_EQ(texts, (std::vector<std::string>{"A", "B", "A", "C"}));
  // A from 1 s to 2 s and from 2 s to 3 s joins into one cue. B comes next in the list, so the
  // piece of A from 3 s to 4 s is not joined to it. The empty documents give no cues.
  EXPECT_EQ(times, (std::vector<std::pair<uint64_t, uint64_t>>{
                     {1 * ms, 3 * ms}, {2 * ms, 3 * ms}, {3 * ms, 4 * ms}, {6 * ms, 7500}}));
}

// ---------------------------------------------------------------------------
// TTML files as input
// ---------------------------------------------------------------------------

trov::sample_table_t load_file(std::string const& text, trov::mp4_writer_options_t const& options)
{
  // The context is local, so the returned table is used after it is gone. Errors pass through as
  // exceptions, which the refusal test relies on.
  trov_test::ttml_context_t holder;
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov_test::append_text(buckets.get(), text);
  return trov::load_ttml_file(holder.context, std::move(buckets), options);
}

// The first begin has half a millisecond, which shows whether the timescale in use can hold it.
// The second cue begins where the first ends, so no empty document comes between them.
std::string const file_text =
  "<?xml version=\"1.0\"?>"
  "<tt xmlns=\"http://www.w3.org/ns/ttml\" xml:lang=\"EN-us\"><body><div>"
  "<p begin=\"2.0005s\" end=\"00:00:03.000\">first</p>"
  "<p begin=\"00:00:03.000\" end=\"00:00:04.000\">second &amp; last</p>"
  "</div></body></tt>";

TEST(load_ttml_file, the_options_choose_format_timescale_and_entry)
{
  struct case_t
  {
    char const* name;
    uint32_t format;
    std::vector<uint32_t> brands;
    // The value asked for in the options; with 0 the loader picks one, expected to be 1000.
    uint32_t timescale;
    uint32_t expected_fourcc;
    uint32_t expected_handler;
    uint32_t expected_timescale;
    bool cmaf_entry;
  };
  uint32_t const cmfc = trov::make_fourcc("cmfc");
  uint32_t const piff = trov::make_fourcc("piff");
  // Either the piff brand or a timescale of 10000000 gives dfxp in a text track; the others give
  // stpp in a subt track, even at 90000. The CMAF form of the entry follows from the output format
  // in one case and from the brand in the other.
  case_t const cases[] = {
    {"default", trov::FILE_FORMAT_MP4, {}, 0, stpp, trov::fourcc::subt, 1000, false},
    {".cmft", trov::FILE_FORMAT_CMFT, {}, 0, stpp, trov::fourcc::subt, 1000, true},
    {"cmfc brand", trov::FILE_FORMAT_MP4, {cmfc}, 90000, stpp, trov::fourcc::subt, 90000, true},
    {"piff brand", trov::FILE_FORMAT_MP4, {piff}, 0, dfxp, trov::fourcc::text, 1000, false},
    {"Smooth timescale", trov::FILE_FORMAT_MP4, {}, 10000000, dfxp, trov::fourcc::text,
     10000000, false},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::mp4_writer_options_t options;
    options.output_format_ = c.format;
    options.brands_ = c.brands;
    options.timescale_ = c.timescale;
    trov::sample_table_t table = load_file(file_text, options);
    trov::trak_t const& trak = table.trak_;
    EXPECT_EQ(trov::get_first_fourcc(trak), c.expected_fourcc);
    EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, c.expected_handler);
    EXPECT_EQ(trak.mdia_.mdhd_.timescale_, c.expected_timescale);
    // The document says "EN-us": case and region are dropped, and the two-letter code becomes the
    // three-letter one.
    EXPECT_EQ(trak.mdia_.mdhd_.language_, "eng");
    EXPECT_TRUE(trov::has_kind(trak, trov::ttml_no_timing));
    if(c.expected_fourcc == stpp)
    {
      // A static_cast has no run-time check, so it relies on the sample entry really being of this
      // type. Content type and schema location are filled only for CMAF and are empty otherwise.
      auto const& entry =
        static_cast<trov::xml_subtitle_sample_entry_t const&>(trak.get_sample_entry(1));
      EXPECT_EQ(entry.namespace_, "http://www.w3.org/ns/ttml");
      EXPECT_EQ(entry.content_type_, c.cmaf_entry ? "application/ttml+xml;codecs=im1t" : "");
      EXPECT_EQ(entry.schema_location_,
                c.cmaf_entry ? "http://www.w3.org/ns/ttml/profile/imsc1/text" : "");
    }
    // The track starts at 0 with an empty document up to the first cue.
    uint64_t const s = c.expected_timescale;
    // The begin of 2.0005 s is 2 * 90000 + 45 = 180045 ticks at 90000, and 20005000 at 10000000.
    // At 1000 it would be 2000.5, and the half tick is dropped.
    uint64_t const first_begin = s == 1000 ? 2000 : 2 * s + s / 2000;
    expect_intervals(table, {{0, first_begin, {}},
                             {first_begin, 3 * s, {"first"}},
                             {3 * s, 4 * s, {"second &amp; last"}}});
  }
}

TEST(load_ttml_file, every_cue_gets_the_default_region)
{
  trov::sample_table_t table = load_file(file_text, trov::mp4_writer_options_t());
  for(std::string const& text : trov_test::sample_texts(table))
  {
    ttml_t const doc = trov_test::read_ttml_text(text);
    // The opening sample is an empty document, so this loop has nothing to check there.
    for(ttml_t::cue_t const& cue : doc.cues_)
    {
      auto const region = cue.attributes_.find(ttml_t::qname_t{"", "region"});
      // The input names no region, so the attribute must come from the loader. ASSERT leaves the
      // test before the line below could dereference the end iterator.
      ASSERT_NE(region, cue.attributes_.end()) << text;
      EXPECT_EQ(region->second, "speaker");
    }
  }
}

TEST(load_ttml_file, bad_documents_are_refused_with_their_codes)
{
  struct case_t
  {
    char const* text;
    trov_result code;
  };
  // Text that breaks off before its end tags, well-formed XML whose root is not tt, and a frame
  // rate of zero. All are errors of the input and share one code.
  case_t const cases[] = {
    {"<tt xmlns=\"http://www.w3.org/ns/ttml\"><body>", TROV_400},
    {"<html/>", TROV_400},
    {"<tt xmlns=\"http://www.w3.org/ns/ttml\" "
     "xmlns:ttp=\"http://www.w3.org/ns/ttml#parameter\" ttp:frameRate=\"0\"/>",
     TROV_400},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.text);
    try
    {
      (void)load_file(c.text, trov::mp4_writer_options_t());
      // Does not return, so one accepted document does not keep the later cases from running.
      ADD_FAILURE() << "no failure";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), c.code) << e.what();
    }
  }
}

// An outside writer: ffmpeg's TTML over an SRT, as a file and as an stpp
// track, loads as the SRT's cues.
TEST(load_ttml_file, ffmpeg_ttml_file_and_track_give_the_srt_cues)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  // Registered ahead of load_stored_track below, whose table is then asserted to be untimed.
  trov::register_ttml_timing_stripper(&trov::strip_ttml_timing);
  trov_test::temp_dir_t dir;
  // The ampersand is plain in SRT and has to arrive as an entity in the cue markup. The last cue
  // lies past the first minute: 1:05,250 is 65250 ms.
  std::string const srt = dir.write_file(
    "in.srt", "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n"
              "2\n00:00:03,000 --> 00:00:04,000\nWorld & more\n\n"
              "3\n00:01:05,250 --> 00:01:07,000\nLast\n");
  std::string const ttml_file = dir.file("out.ttml");
  std::string const mp4 = dir.file("out.mp4");
  trov_test::run_command("ffmpeg -v error -y -i '" + srt + "' -f ttml '" + ttml_file + "'");
  trov_test::run_command("ffmpeg -v error -y -i '" + srt + "' -c:s ttml -f mp4 '" + mp4 + "'");

  std::vector<uint8_t> const file = trov_test::read_bytes(ttml_file);
  trov::sample_table_t from_file =
    load_file(std::string(file.begin(), file.end()), trov::mp4_writer_options_t());
  // The stored track is made untimed as it loads.
  trov::sample_table_t from_track =
    trov_test::load_stored_track(trov_test::read_bytes(mp4), trov::fourcc::subt);
  ASSERT_TRUE(trov::has_kind(from_track.trak_, trov::ttml_no_timing));

  for(trov::sample_table_t* table : {&from_file, &from_track})
  {
    // Read before the table is moved into load_ttml on the lines below.
    uint32_t const timescale = table->trak_.mdia_.mdhd_.timescale_;
    trov_test::ttml_context_t holder;
    ttml_t const back = trov::load_ttml(holder.context, std::move(*table));
    // Times are turned into milliseconds so that the file and the track compare equal whatever
    // their timescales. Known texts are reduced to one word, which ignores any markup around them,
    // while an unknown text is kept whole and shows up in the mismatch. Empty cues are skipped.
    std::vector<std::string> got;
    for(ttml_t::cue_t const& cue : back.cues_)
      if(!cue.empty())
        got.push_back(std::to_string(cue.begin_ * 1000 / timescale) + "-" +
                      std::to_string(cue.end_ * 1000 / timescale) + ":" +
                      (cue.html_.find("World &amp; more") != std::string::npos ? "World"
                       : cue.html_.find("Hello") != std::string::npos          ? "Hello"
                       : cue.html_.find("Last") != std::string::npos           ? "Last"
                                                                               : cue.html_));
    EXPECT_EQ(got, (std::vector<std::string>{"1000-2500:Hello", "3000-4000:World",
                                             "65250-67000:Last"}));
  }
}

} // namespace
