// Loading stpp and dfxp tracks into one document: cue times in the track's
// timescale (from the track start for stpp, from the sample start for dfxp,
// from the sample span for untimed tracks), cues split at sample
// boundaries joined again, heads taken from the first document with cues,
// and the images of sub-sample documents named by their bytes and stored
// once.

#include "timed_text/ttml_load.h"

#include "core/mp4_exception.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "timed_text/ttml_test_util.h"
#include "timed_text/ttml_track_test_util.h"
#include "timed_text/ttml_util.h"
#include "xml/mp4_xml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov::ttml_t;
using namespace trov_test;

constexpr char smpte[] = "http://www.smpte-ra.org/schemas/2052-1/2010/smpte-tt";
// Ticks per second of the timescale used below, each tick being 100 nanoseconds.
constexpr uint64_t hns = 10000000;

// A document with `head` and the cues `body` (the body's content).
std::string document(std::string const& body, std::string const& head = "",
                     std::string const& tt_attributes = "")
{
  // The arguments are pasted in as they are, so callers pass well-formed markup. The prefixes tts
  // and smpte are bound here; a test that needs another one binds it through tt_attributes.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<tt xmlns=\"http://www.w3.org/ns/ttml\""
         " xmlns:tts=\"http://www.w3.org/ns/ttml#styling\""
         " xmlns:smpte=\"http://www.smpte-ra.org/schemas/2052-1/2010/smpte-tt\" " +
         tt_attributes + "><head>" + head + "</head><body><div>" + body +
         "</div></body></tt>";
}

std::string cue(std::string const& begin, std::string const& end,
                std::string const& text)
{
  return "<p begin=\"" + begin + "\" end=\"" + end + "\">" + text + "</p>";
}

// The context lives only for this call, while the returned document is examined after it is gone.
ttml_t load(trov::sample_table_t table)
{
  trov_test::ttml_context_t holder;
  return trov::load_ttml(holder.context, std::move(table));
}

using times_t = std::vector<std::pair<uint64_t, uint64_t>>;

// Comparing all pairs at once checks the number of cues and their order along with the times.
times_t cue_times(ttml_t const& ttml)
{
  times_t times;
  for(ttml_t::cue_t const& c : ttml.cues_)
    times.emplace_back(c.begin_, c.end_);
  return times;
}

TEST(load_ttml, a_track_without_samples_gives_an_empty_document)
{
  // With no document to read, the timescale still comes from the track, and the frame rate is the
  // default of 30.
  ttml_t const ttml = load(make_ttml_table(stpp, 90000, {}));
  EXPECT_EQ(ttml.timescale_, 90000u);
  EXPECT_EQ(ttml.frame_rate_, 30u);
  EXPECT_TRUE(ttml.cues_.empty());
}

TEST(load_ttml, documents_without_cues_leave_nothing_behind)
{
  // The document does carry a style, so an empty style list below shows that the head of a
  // document without cues is dropped too.
  std::string const styled = document(
    "", "<styling><style xml:id=\"s1\" tts:color=\"red\"/></styling>");
  ttml_t const ttml =
    load(make_ttml_table(stpp, 1000, {{0, 2000, {styled}}, {2000, 2000, {styled}}}));
  EXPECT_EQ(ttml.timescale_, 1000u);
  EXPECT_TRUE(ttml.cues_.empty());
  EXPECT_TRUE(ttml.head_.styles_.empty());
}

// The same samples read as stpp, dfxp and untimed tracks.
TEST(load_ttml, cue_times_follow_the_track_kind)
{
  // The second cue's times lie before its own sample, which starts at 2 s, so counting from the
  // track start and from the sample start give different answers.
  std::vector<ttml_sample_t> const samples = {
    {0, 2 * hns, {document(cue("0.1s", "0.2s", "first"))}},
    {2 * hns, 3 * hns, {document(cue("0.5s", "1.5s", "second"))}}};
  struct case_t
  {
    uint32_t format;
    bool untimed;
    times_t expected;
  };
  // For stpp the second cue stays at 0.5 to 1.5 s, and it is not cut to its sample's span. For
  // dfxp the sample start is added: 2 + 0.5 = 2.5 s and 2 + 1.5 = 3.5 s. Untimed tracks ignore the
  // times in the documents and use the spans, 0 to 2 s and 2 to 2 + 3 = 5 s, whatever the format.
  case_t const cases[] = {
    {stpp, false, {{hns / 10, hns / 5}, {hns / 2, 3 * hns / 2}}},
    {dfxp, false, {{hns / 10, hns / 5}, {5 * hns / 2, 7 * hns / 2}}},
    {stpp, true, {{0, 2 * hns}, {2 * hns, 5 * hns}}},
    {dfxp, true, {{0, 2 * hns}, {2 * hns, 5 * hns}}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(std::string(c.format == stpp ? "stpp" : "dfxp") +
                 (c.untimed ? " untimed" : ""));
    ttml_t const ttml = load(make_ttml_table(c.format, hns, samples, c.untimed));
    EXPECT_EQ(ttml.timescale_, hns);
    EXPECT_EQ(cue_times(ttml), c.expected);
  }
}

// A cue continued unchanged across a sample boundary becomes one cue; a
// gap or any difference keeps two.
TEST(load_ttml, cues_split_at_sample_boundaries_are_joined)
{
  struct case_t
  {
    char const* name;
    std::string second;
    times_t expected;
  };
  // The first sample is the same in each row, a cue from 0 to 2 s with the text same. Joining
  // needs the next cue to begin exactly at 2000 with equal content and equal attributes, and then
  // only the end moves, from 2000 to 3000.
  case_t const cases[] = {
    {"continued", cue("2s", "3s", "same"), {{0, 3000}}},
    {"gap", cue("2.5s", "3s", "same"), {{0, 2000}, {2500, 3000}}},
    {"other text", cue("2s", "3s", "other"), {{0, 2000}, {2000, 3000}}},
    {"other style", "<p begin=\"2s\" end=\"3s\" tts:color=\"red\">same</p>",
     {{0, 2000}, {2000, 3000}}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    ttml_t const ttml = load(make_ttml_table(
      stpp, 1000,
      {{0, 2000, {document(cue("0s", "2s", "same"))}}, {2000, 1000, {document(c.second)}}}));
    EXPECT_EQ(cue_times(ttml), c.expected);
  }

  // Untimed samples of equal cues join over the sample spans.
  ttml_t const untimed = load(make_ttml_table(
    stpp, 1000,
    {{0, 2000, {document(cue("7s", "8s", "same"))}},
     {2000, 3000, {document(cue("1s", "9s", "same"))}}},
    true));
  // The documents give 7 to 8 s and 1 to 9 s, which neither touch nor agree. The spans 0 to 2000
  // and 2000 to 5000 do touch, so the join has to work on the times taken from the samples.
  EXPECT_EQ(cue_times(untimed), (times_t{{0, 5000}}));
}

// The head is the first cued document's; later heads are dropped, their
// namespaces joined.
TEST(load_ttml, the_first_document_with_cues_gives_the_head)
{
  std::string const first = document(
    cue("0s", "1s", "a"), "<styling><style xml:id=\"s1\" tts:color=\"red\"/></styling>"
                          "<layout><region xml:id=\"r1\"/></layout>");
  // The prefix x is bound only in this later document, and its cue uses it in an attribute.
  std::string const second = document(
    "<p begin=\"1s\" end=\"2s\" x:note=\"n\">b</p>",
    "<styling><style xml:id=\"s2\"/></styling><layout><region xml:id=\"r2\"/></layout>",
    "xmlns:x=\"urn:example:extra\"");
  // The sample ahead of the styled one has no cue, so it must not count as the first document. The
  // cue of the sample at 500 begins at 0, because stpp times count from the track start.
  ttml_t const ttml = load(make_ttml_table(
    stpp, 1000,
    {{0, 500, {document("")}}, {500, 500, {first}}, {1000, 1000, {second}}}));
  ASSERT_EQ(ttml.head_.styles_.size(), 1u);
  ASSERT_EQ(ttml.head_.regions_.size(), 1u);
  // Reading the id through begin() relies on xml:id sorting ahead of tts:color among the
  // attributes.
  EXPECT_EQ(ttml.head_.styles_[0].begin()->second, "s1");
  EXPECT_EQ(ttml.head_.regions_[0].begin()->second, "r1");
  EXPECT_EQ(cue_times(ttml), (times_t{{0, 1000}, {1000, 2000}}));
  // The later head is dropped, but its namespace has to stay: the cue kept from that document
  // would otherwise carry a prefix that nothing binds.
  EXPECT_EQ(ttml.namespaces_.count("urn:example:extra"), 1u);

  // What is written binds the later document's prefix.
  std::string const text = trov_test::write_ttml_text(ttml);
  EXPECT_NE(text.find("xmlns:x=\"urn:example:extra\""), std::string::npos) << text;
  EXPECT_NE(text.find("x:note=\"n\""), std::string::npos) << text;
}

// A reference to image n of the same sample, with or without the leading number sign, since
// documents may use either form and both must resolve.
std::string image_cue(std::string const& begin, std::string const& end, int n,
                      bool hash)
{
  return "<div begin=\"" + begin + "\" end=\"" + end + "\" smpte:backgroundImage=\"" +
         (hash ? "#" : "") + trov::uvu_image_id_prefix + std::to_string(n) + ".png\"/>";
}

std::string image_id(ttml_t::image_t const& image)
{
  return image.attributes_.at(ttml_t::qname_t{trov::xml_namespace_uri, "id"});
}

std::string reference(ttml_t::cue_t const& c)
{
  return c.attributes_.at(ttml_t::qname_t{smpte, "backgroundImage"});
}

TEST(load_ttml, sub_sample_images_are_named_by_their_bytes_and_stored_once)
{
  // The first cue refers to its image without the number sign and the second with it.
  std::string const doc1 = document(image_cue("0s", "1s", 1, false) +
                                    image_cue("1s", "2s", 2, true));
  std::string const doc2 = document(image_cue("2s", "3s", 2, true));
  // The first sub-sample is the document and the ones after it are its images, numbered from 1.
  // The second sample holds the same two images in the opposite order, so a number alone cannot
  // tell which picture is meant.
  ttml_t const ttml = load(make_ttml_table(
    stpp, 1000,
    {{0, 2000, {doc1, "PNG-one", "PNG-two"}},
     {2000, 1000, {doc2, "PNG-two", "PNG-one"}},
     {3000, 1000, {document(cue("3s", "4s", "text"))}}}));

  auto const& images = ttml.head_.metadata_.images_;
  // Four image sub-samples hold two different byte strings, and each string is stored once, in the
  // order first met. The names the documents used for them are gone.
  ASSERT_EQ(images.size(), 2u);
  EXPECT_NE(image_id(images[0]), image_id(images[1]));
  EXPECT_EQ(image_id(images[0]).find("urn:dece"), std::string::npos);
  ASSERT_EQ(ttml.cues_.size(), 4u);
  // The number sign is written even where the source left it out.
  EXPECT_EQ(reference(ttml.cues_[0]), "#" + image_id(images[0]));
  EXPECT_EQ(reference(ttml.cues_[1]), "#" + image_id(images[1]));
  // Image numbers count within their sample: the second sample's image 2
  // holds the bytes of the first sample's image 1.
  EXPECT_EQ(reference(ttml.cues_[2]), "#" + image_id(images[0]));
  // The cues meeting at 2000 have no text and differ only in the image they refer to, which is
  // enough to keep them from being joined.
  EXPECT_EQ(cue_times(ttml), (times_t{{0, 1000}, {1000, 2000}, {2000, 3000}, {3000, 4000}}));
}

TEST(load_uvu, one_sub_sample_is_a_document_without_images)
{
  trov_test::ttml_context_t holder;
  std::string const text = document(cue("0s", "1s", "a"));
  trov::unique_buckets_ptr data = trov::buckets_create();
  trov_test::append_text(data.get(), text);
  trov::subs_t::subsample_t one;
  // The size has to equal the document's length in bytes, as the sub-sample sizes are what divides
  // the data.
  one.size_ = static_cast<uint32_t>(text.size());
  ttml_t ttml(1000);
  trov::load_uvu(ttml, holder.context, std::move(data), {one});
  // The document was made with a timescale of 1000, but reading sets it to microseconds, so 1 s
  // comes out as 1000000.
  EXPECT_EQ(ttml.timescale_, trov::ttml_microsecond_timescale);
  EXPECT_TRUE(ttml.head_.metadata_.images_.empty());
  EXPECT_EQ(cue_times(ttml), (times_t{{0, 1000000}}));

  // At least one sub-sample is required, because the first is the document itself. An empty list
  // is reported as TROV_500, unlike the damaged media below, which gives TROV_415.
  trov_test::expect_check(
    [&] { trov::load_uvu(ttml, holder.context, trov::buckets_create(), {}); }, TROV_500,
    "first != last", "trov::load_uvu");
}

// Sub-sample sizes beyond the sample's bytes are damaged media.
TEST(load_ttml, sub_samples_larger_than_their_sample_are_refused)
{
  trov::sample_table_t table = make_ttml_table(
    stpp, 1000, {{0, 1000, {document(cue("0s", "1s", "a")), "PNG"}}});
  // Adding one to the size of the last sub-sample, the image, makes the sizes add up to one byte
  // more than the sample holds.
  table.fragment_samples_.begin()->subsamples_->back().size_ += 1;
  try
  {
    load(std::move(table));
    ADD_FAILURE() << "no failure";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
    EXPECT_STREQ(e.what(), "TTML sub-samples larger than their sample");
  }
}

TEST(load_ttml, other_formats_are_refused_as_damaged_media)
{
  // The track is built as stpp and only its sample entry is replaced. It has no samples, so the
  // refusal must come from the format and not from reading a document.
  trov::sample_table_t table = make_ttml_table(stpp, 1000, {});
  table.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.front() =
    std::make_shared<trov::xml_subtitle_sample_entry_t>(trov::make_fourcc("wvtt"));
  trov_test::expect_check([&] { load(std::move(table)); }, TROV_415,
                          "fourcc == FOURCC_stpp || fourcc == FOURCC_dfxp",
                          "trov::load_ttml");
}

TEST(load_ttml, a_damaged_sample_fails_the_load)
{
  try
  {
    // The first sample is sound and the second ends with its elements still open. The load fails
    // as a whole and does not return the cues read so far.
    load(make_ttml_table(stpp, 1000,
                         {{0, 1000, {document(cue("0s", "1s", "a"))}},
                          {1000, 1000, {"<tt xmlns=\"http://www.w3.org/ns/ttml\"><body>"}}}));
    ADD_FAILURE() << "no failure";
  }
  catch(trov::exception const& e)
  {
    // Either code is accepted, so the test holds whether the failure is reported as a bad document
    // or as damaged media.
    EXPECT_TRUE(e.get_result() == TROV_400 || e.get_result() == TROV_415) << e.what();
  }
}

// An outside writer's stpp track: ffmpeg's TTML encoder over an SRT file.
TEST(load_ttml, every_cue_of_an_ffmpeg_stpp_track)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  trov_test::temp_dir_t dir;
  std::string const srt = dir.write_file(
    "in.srt", "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n"
              "2\n00:00:03,000 --> 00:00:04,000\nWorld & more\n\n"
              "3\n00:01:05,250 --> 00:01:07,000\nLast\n");
  std::string const mp4 = dir.file("out.mp4");
  trov_test::run_command("ffmpeg -v error -y -i '" + srt + "' -c:s ttml -f mp4 '" + mp4 + "'");
  ttml_t const ttml =
    load(trov_test::load_track(trov_test::read_bytes(mp4), trov::make_fourcc("subt")));

  // Times are held in milliseconds because the timescale is chosen by ffmpeg, not by this test.
  struct expected_t
  {
    uint64_t begin_ms;
    uint64_t end_ms;
    char const* text;
  };
  // The last cue starts at 1:05,250, which is 60000 + 5250 = 65250 ms. The ampersand stands bare
  // in the SRT file and is escaped in the cue's markup.
  expected_t const expected[] = {
    {1000, 2500, "Hello"}, {3000, 4000, "World &amp; more"}, {65250, 67000, "Last"}};
  ASSERT_EQ(ttml.cues_.size(), 3u);
  for(std::size_t i = 0; i != 3; ++i)
  {
    SCOPED_TRACE(i);
    ttml_t::cue_t const& c = ttml.cues_[i];
    // Multiplying before dividing keeps the milliseconds; the integer division would otherwise
    // drop them.
    EXPECT_EQ(c.begin_ * 1000 / ttml.timescale_, expected[i].begin_ms);
    EXPECT_EQ(c.end_ * 1000 / ttml.timescale_, expected[i].end_ms);
    // Only the text is searched for, since the encoder may put markup of its own around it.
    EXPECT_NE(c.html_.find(expected[i].text), std::string::npos) << c.html_;
  }
}

} // namespace
