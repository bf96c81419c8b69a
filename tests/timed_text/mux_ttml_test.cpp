// Segment samples of TTML tracks: the samples of a time range written back
// as one timed document (absolute times for stpp, times from the sample's
// own start for dfxp), repeated where a duration exceeds 32 bits, and
// untimed tracks given the times of their samples.

#include "timed_text/insert_ttml_timing.h"
#include "timed_text/mux_ttml.h"

#include "core/mp4_exception.h"
#include "mp4/scheme_id.h"
#include "support/test_util.h"
#include "timed_text/ttml_test_util.h"
#include "timed_text/ttml_track_test_util.h"
#include "timed_text/ttml_util.h"
#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov::ttml_t;
using namespace trov_test;

// Ticks per second of a 100 ns timescale. It has 64 bits because 500 * hns is 5000000000, more
// than 32 bits hold.
constexpr uint64_t hns = 10000000;

std::string document(std::string const& body)
{
  // The body is inserted as raw markup, without escaping and without white space around it, so a
  // test may pass elements with attributes of its choice.
  return "<tt xmlns=\"http://www.w3.org/ns/ttml\"><head/><body><div>" + body +
         "</div></body></tt>";
}

std::string cue(std::string const& begin, std::string const& end, std::string const& text)
{
  return "<p begin=\"" + begin + "\" end=\"" + end + "\">" + text + "</p>";
}

// The written cue: begin and end in clock form around `text`.
std::string written(std::string const& begin, std::string const& end,
                    std::string const& text)
{
  // Expected values are searched for as plain text, so the order of the attributes and the exact
  // quoting count, not only the times.
  return "<p begin=\"" + begin + "\" end=\"" + end + "\">" + text + "</p>";
}

struct muxed_t
{
  trov::sample_table_t table;
  std::vector<std::string> texts;
};

muxed_t mux(trov::sample_table_t input, uint32_t time_expression = ttml_t::clock_time)
{
  trov_test::ttml_context_t holder;
  trov::sample_table_t table = trov::mux_ttml(holder.context, std::move(input), time_expression);
  // The texts have to be read before the table is moved into the result.
  std::vector<std::string> texts = trov_test::sample_texts(table);
  return {std::move(table), std::move(texts)};
}

bool contains(std::string const& text, std::string const& part)
{
  return text.find(part) != std::string::npos;
}

TEST(mux_ttml, a_segment_without_cues_is_one_empty_document)
{
  // The second sample has a cue, but with an empty text, and that counts as no cue. Both samples,
  // 4000 to 6000 and 6000 to 8000, are still covered by the one output sample, so its duration is
  // 4000.
  muxed_t const out = mux(make_ttml_table(
    stpp, 1000, {{4000, 2000, {document("")}}, {6000, 2000, {document(cue("6s", "7s", ""))}}}));
  ASSERT_EQ(out.texts.size(), 1u);
  EXPECT_EQ(out.texts[0], trov::get_xml_declaration() +
                            "<tt xmlns=\"http://www.w3.org/ns/ttml\" />");
  trov::sample_t const& sample = *out.table.fragment_samples_.begin();
  EXPECT_EQ(sample.dts_, 4000u);
  EXPECT_EQ(sample.duration_, 4000u);
  EXPECT_EQ(out.table.fragment_samples_.base_media_decode_time_, 4000u);
}

// Three samples, one cue each, give one sample of three cues; stpp times
// are the track's, dfxp times count from the output sample's start.
TEST(mux_ttml, the_samples_of_a_segment_become_one_document)
{
  struct case_t
  {
    uint32_t format;
    std::vector<std::string> cues;
    std::vector<std::string> expected;
  };
  // In the dfxp row the third cue begins 0.5 s into a sample that starts at 22000, which is 2000
  // after the first sample: it is written at 2.5 s. In the stpp row the times come through
  // unchanged except for their notation.
  case_t const cases[] = {
    {stpp,
     {cue("20s", "21s", "a"), cue("21s", "22s", "b"), cue("22.5s", "23s", "c")},
     {written("00:00:20.000", "00:00:21.000", "a"),
      written("00:00:21.000", "00:00:22.000", "b"),
      written("00:00:22.500", "00:00:23.000", "c")}},
    {dfxp,
     {cue("0s", "1s", "a"), cue("0s", "1s", "b"), cue("0.5s", "1s", "c")},
     {written("00:00:00.000", "00:00:01.000", "a"),
      written("00:00:01.000", "00:00:02.000", "b"),
      written("00:00:02.500", "00:00:03.000", "c")}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.format == stpp ? "stpp" : "dfxp");
    muxed_t const out = mux(make_ttml_table(c.format, 1000,
                                            {{20000, 1000, {document(c.cues[0])}},
                                             {21000, 1000, {document(c.cues[1])}},
                                             {22000, 1000, {document(c.cues[2])}}}));
    ASSERT_EQ(out.texts.size(), 1u);
    std::string const& text = out.texts[0];
    // rfind with position 0 only tries the start of the text, so this asks whether the document
    // begins with the declaration.
    EXPECT_EQ(text.rfind(trov::get_xml_declaration(), 0), 0u) << text;
    EXPECT_FALSE(contains(text, "\n")) << text;
    // The cues are joined before the search, so it succeeds only if they stand next to each other
    // in this order with nothing between them.
    std::string all;
    for(std::string const& e : c.expected)
      all += e;
    EXPECT_TRUE(contains(text, all)) << text;

    trov::sample_t const& sample = *out.table.fragment_samples_.begin();
    EXPECT_EQ(sample.dts_, 20000u);
    EXPECT_EQ(sample.duration_, 3000u);
    EXPECT_EQ(sample.cto_, 0);
    EXPECT_TRUE(trov::is_sync_sample(sample));
    EXPECT_EQ(sample.sample_description_index_, 1u);
    EXPECT_FALSE(sample.subsamples_.has_value());
  }
}

TEST(mux_ttml, offset_times_and_empty_cues)
{
  muxed_t const out = mux(
    make_ttml_table(stpp, 1000,
                    {{0, 2000, {document(cue("0s", "1s", "") + cue("1s", "1.5s", "x"))}}}),
    ttml_t::offset_time);
  ASSERT_EQ(out.texts.size(), 1u);
  EXPECT_TRUE(contains(out.texts[0], "<p begin=\"1.000000s\" end=\"1.500000s\">x</p>"))
    << out.texts[0];
  // The cue with the empty text would begin at 0, so this attribute would show up if that cue had
  // been kept.
  EXPECT_FALSE(contains(out.texts[0], "begin=\"0.000000s\"")) << out.texts[0];
}

// 500 s at 10 MHz does not fit one 32-bit duration: the document is
// repeated in a second sample.
TEST(mux_ttml, a_range_beyond_32_bits_repeats_the_document)
{
  // Each duration is 2500000000 and fits 32 bits; only their sum, 5000000000, does not.
  std::vector<ttml_sample_t> const samples = {
    {0, static_cast<uint32_t>(250 * hns), {document(cue("10s", "11s", "early"))}},
    {250 * hns, static_cast<uint32_t>(250 * hns), {document(cue("200s", "201s", "late"))}}};
  struct case_t
  {
    uint32_t format;
    std::string first_sample_cues;
    std::string second_sample_cues;
  };
  // For stpp both samples expect the same text, as its times do not depend on where a sample
  // starts. For dfxp the late cue is 450 - 429.4967295 = 20.5032705 s into the second sample,
  // written with three decimals as 20.503.
  case_t const cases[] = {
    {stpp,
     written("00:00:10.000", "00:00:11.000", "early") +
       written("00:03:20.000", "00:03:21.000", "late"),
     written("00:00:10.000", "00:00:11.000", "early") +
       written("00:03:20.000", "00:03:21.000", "late")},
    // dfxp: the late cue lies at 450 s of the track, the second output
    // sample starts at 429.4967295 s; the early cue before it is written
    // at 0.
    {dfxp,
     written("00:00:10.000", "00:00:11.000", "early") +
       written("00:07:30.000", "00:07:31.000", "late"),
     written("00:00:00.000", "00:00:00.000", "early") +
       written("00:00:20.503", "00:00:21.503", "late")},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.format == stpp ? "stpp" : "dfxp");
    muxed_t const out = mux(make_ttml_table(c.format, hns, samples));
    ASSERT_EQ(out.texts.size(), 2u);
    auto it = out.table.fragment_samples_.begin();
    EXPECT_EQ(it->dts_, 0u);
    EXPECT_EQ(it->duration_, 4294967295u);
    EXPECT_EQ((it + 1)->dts_, 4294967295u);
    // The rest, 705032705 ticks or about 70.5 s.
    EXPECT_EQ((it + 1)->duration_, 500 * hns - 4294967295u);
    // The second document is stored right behind the first instead of sharing its bytes; for dfxp
    // the two texts differ.
    EXPECT_EQ((it + 1)->pos_, it->size_);
    EXPECT_TRUE(contains(out.texts[0], c.first_sample_cues)) << out.texts[0];
    EXPECT_TRUE(contains(out.texts[1], c.second_sample_cues)) << out.texts[1];
  }
}

TEST(mux_ttml, untimed_input_comes_out_timed)
{
  // The last argument makes the track an untimed one. The cue's own 7s and 8s are then replaced by
  // the start and end of its sample, 0 and 2000 ms.
  muxed_t const out = mux(make_ttml_table(
    stpp, 1000, {{0, 2000, {document(cue("7s", "8s", "a"))}}}, true));
  EXPECT_TRUE(out.table.trak_.udta_.kinds_.empty());
  ASSERT_EQ(out.texts.size(), 1u);
  EXPECT_TRUE(contains(out.texts[0], written("00:00:00.000", "00:00:02.000", "a")))
    << out.texts[0];
}

TEST(mux_ttml, no_timing_is_refused)
{
  // The table has no samples, so the refusal depends on the time expression alone. The strings
  // name the condition and the function, so renaming either in mux_ttml means changing them here.
  trov_test::expect_check(
    [] { mux(make_ttml_table(stpp, 1000, {}), ttml_t::no_timing); }, TROV_500,
    "time_expression != ttml_t::no_timing", "trov::mux_ttml");
}

TEST(insert_ttml_timing, every_sample_gets_its_own_times)
{
  std::vector<ttml_sample_t> samples;
  // The dur attribute has to be gone from the output: the expected tag holds begin and end and
  // nothing else.
  for(uint32_t i = 0; i != 5; ++i)
    samples.push_back({1000 + i * 1000, 1000, {document("<p dur=\"indefinite\">s" + std::to_string(i) + "</p>")}});
  trov_test::ttml_context_t holder;
  trov::sample_table_t out = trov::insert_ttml_timing(
    holder.context, make_ttml_table(stpp, 1000, samples, true), ttml_t::clock_time);

  EXPECT_EQ(out.trak_.udta_.kinds_.count(trov::ttml_no_timing), 0u);
  EXPECT_EQ(out.fragment_samples_.base_media_decode_time_, 1000u);
  std::vector<std::string> const texts = trov_test::sample_texts(out);
  ASSERT_EQ(texts.size(), 5u);
  uint32_t i = 0;
  for(trov::sample_t const& sample : out.fragment_samples_)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(sample.dts_, 1000u + i * 1000);
    EXPECT_EQ(sample.duration_, 1000u);
    // One digit is enough for the seconds: the last sample, i = 4, runs from 5 to 6 s.
    std::string const begin = "00:00:0" + std::to_string(i + 1) + ".000";
    std::string const end = "00:00:0" + std::to_string(i + 2) + ".000";
    EXPECT_TRUE(contains(texts[i], written(begin, end, "s" + std::to_string(i))))
      << texts[i];
    ++i;
  }
}

TEST(insert_ttml_timing, needs_the_no_timing_kind)
{
  trov_test::ttml_context_t holder;
  trov_test::expect_check(
    [&] {
      // The final argument is left out here, so the track lacks the mark of an untimed one and the
      // call fails.
      trov::insert_ttml_timing(holder.context, make_ttml_table(stpp, 1000, {}),
                               ttml_t::clock_time);
    },
    TROV_500, "has_kind(table.trak_, ttml_no_timing)", "trov::insert_ttml_timing");
}

} // namespace
