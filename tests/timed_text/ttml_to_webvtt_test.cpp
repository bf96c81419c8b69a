// TTML cues as WebVTT cues: the markup of one cue as cue text (a table of
// spans, breaks, paragraphs, styles, dropped elements and the characters
// that WebVTT would take for markup), and the grouping of a document's
// cues (shared times, repeats, empty cues, image cues, times).

#include "timed_text/ttml_to_webvtt.h"

#include "timed_text/ttml_test_util.h"

#include "core/mp4_exception.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::ttml_t;

// Tests conversion at two levels: one cue's markup through ttml_html_to_webvtt, and whole
// documents through webvtt_from_ttml. The markup tests send a fragment through convert_html, which
// collects the written bytes in buckets and returns them as a string. The document tests build
// cues with make_cue, or read them from text, and hand the result to expect_cues. Document times
// go in as ticks of the document's timescale and come out in microseconds. Each test makes its own
// context, so no state passes between them.
std::string convert_html(std::string const& html)
{
  trov_test::ttml_context_t holder;
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  {
    // The writer lives in an inner block so that its destructor has run before the buckets are
    // flattened.
    trov::bucket_writer writer(buckets.get(), 0);
    trov::ttml_html_to_webvtt(holder.context, writer, html.data(), html.data() + html.size());
  }
  std::vector<uint8_t> const bytes = trov::buckets_flatten_to_vector(buckets.get());
  return std::string(bytes.begin(), bytes.end());
}

TEST(ttml_html_to_webvtt, markup_becomes_cue_text)
{
  struct row_t
  {
    char const* html;
    char const* text;
  };
  // Both columns are escaped text, so an entity in the input is expected as an entity in the
  // output. Blanks at the ends are trimmed and a run of whitespace inside becomes one space: in
  // the last row two newlines and six spaces shrink to a single blank.
  row_t const rows[] = {
    {"plain text", "plain text"},
    {"  \n padded \t\n", "padded"},
    // Resolved by the XML reader, and escaped again: a raw '<' would open
    // a tag and hide the rest of the line.
    {"Fish &amp; chips &lt; five &gt; four", "Fish &amp; chips &lt; five &gt; four"},
    {"&lt;i&gt;not a tag&lt;/i&gt;", "&lt;i&gt;not a tag&lt;/i&gt;"},
    // Entities arrive as pieces of their own; the blank between two is text.
    {"Fish&amp; &amp;chips", "Fish&amp; &amp;chips"},
    {"a<br/>b", "a\nb"},
    {"a<br></br><br/>b", "a\n\nb"},
    {"<span tts:fontStyle=\"italic\">it</span> plain", "<i>it</i> plain"},
    {"<span tts:fontWeight=\"bold\">bold</span>", "<b>bold</b>"},
    {"<span tts:textDecoration=\"underline\">u</span>", "<u>u</u>"},
    {"<span tts:textDecoration=\"lineThrough\">s</span>", "<s>s</s>"},
    {"<div tts:fontStyle=\"italic\">d</div>", "<i>d</i>"},
    // The first style WebVTT can say decides.
    {"<span tts:fontWeight=\"bold\" tts:fontStyle=\"italic\">x</span>", "<b>x</b>"},
    {"<span tts:fontStyle=\"normal\" tts:fontWeight=\"bold\">x</span>", "<b>x</b>"},
    {"<span tts:color=\"red\">red</span>", "red"},
    {"<span tts:fontStyle=\"italic\">a <span tts:fontWeight=\"bold\">b &amp; c</span></span>",
     "<i>a <b>b &amp; c</b></i>"},
    {"<p>one</p><p>two</p>", "one\ntwo"},
    {"<p tts:fontStyle=\"italic\">one</p>", "<i>one</i>"},
    {"kept<metadata>dropped <span>too</span></metadata>", "kept"},
    {"kept<ttm:desc>dropped</ttm:desc>", "kept"},
    {"<set tts:color=\"red\"/>only", "only"},
    {"<span>   </span>", ""},
    // TTML shows a line break in its text as a space; two would end the
    // WebVTT cue.
    {"first line\n\n      second line", "first line second line"},
  };
  for(row_t const& row : rows)
    EXPECT_EQ(convert_html(row.html), row.text) << row.html;
}

TEST(ttml_html_to_webvtt, markup_that_is_not_well_formed_fails)
{
  // An element left open, an entity nobody declared, and an end tag without a start.
  for(char const* html : {"<span>open", "a &unknown; b", "</span>"})
  {
    try
    {
      convert_html(html);
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining inputs are still tried.
      ADD_FAILURE() << html;
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_400) << html << ": " << e.what();
    }
  }
}

// Times are ticks of the timescale of the document the cue is put into. The html is markup, so a
// caller writes an ampersand as an entity.
ttml_t::cue_t make_cue(uint64_t begin, uint64_t end, std::string html)
{
  ttml_t::cue_t cue;
  cue.name_ = "p";
  cue.begin_ = begin;
  cue.end_ = end;
  cue.html_ = std::move(html);
  return cue;
}

// Times here are microseconds, unlike those given to make_cue: at timescale 1000 an end of 2500
// ticks is expected as 2500000.
struct expected_cue_t
{
  uint64_t begin;
  uint64_t end;
  std::string payload;
};

void expect_cues(trov::webvtt_t const& webvtt, std::vector<expected_cue_t> const& cues)
{
  EXPECT_EQ(webvtt.header_, "");
  // Stops before the loop when the counts differ, since the loop indexes both lists. It leaves
  // only this helper; the calling test runs on.
  ASSERT_EQ(webvtt.cues_.size(), cues.size());
  for(std::size_t i = 0; i != cues.size(); ++i)
  {
    trov::webvtt_cue_t const& cue = webvtt.cues_[i];
    EXPECT_EQ(cue.begin_, cues[i].begin) << i;
    EXPECT_EQ(cue.end_, cues[i].end) << i;
    EXPECT_EQ(cue.vttc_.payload_, cues[i].payload) << i;
    EXPECT_EQ(cue.vttc_.iden_, "") << i;
    EXPECT_EQ(cue.vttc_.settings_, "") << i;
    EXPECT_EQ(cue.comments_, "") << i;
  }
}

TEST(webvtt_from_ttml, cues_sharing_their_times_are_one_cue)
{
  trov_test::ttml_context_t holder;
  ttml_t ttml(1000);
  // Both times must match for cues to join: the third begins with the first two but ends at 2500,
  // so it stays separate. Joined texts keep document order with a newline between them.
  ttml.cues_ = {make_cue(1000, 2000, "top"), make_cue(1000, 2000, "bottom &amp; more"),
                make_cue(1000, 2500, "longer"), make_cue(3000, 4000, "<p>a</p><p>b</p>")};
  expect_cues(trov::webvtt_from_ttml(holder.context, ttml),
              {{1000000, 2000000, "top\nbottom &amp; more"},
               {1000000, 2500000, "longer"},
               {3000000, 4000000, "a\nb"}});
}

TEST(webvtt_from_ttml, a_repeated_cue_is_extended_and_empty_cues_are_left_out)
{
  trov_test::ttml_context_t holder;
  ttml_t ttml(90000);
  // The first two cues meet at 90000 with equal text and become one of two seconds. The blank and
  // metadata cues yield no text and leave a gap from 2 s to 4 s, so the next "same" starts afresh.
  // The last one touches "other", not an equal text, and is not joined to the earlier one.
  ttml.cues_ = {make_cue(0, 90000, "same"),         make_cue(90000, 180000, "same"),
                make_cue(180000, 270000, "  \n "),  make_cue(270000, 360000, "<metadata>x</metadata>"),
                make_cue(360000, 450000, "same"),   make_cue(450000, 450001, "other"),
                make_cue(450001, 540000, "same")};
  // 450001 ticks of 90 kHz are 5000011.1 microseconds, rounded down.
  expect_cues(trov::webvtt_from_ttml(holder.context, ttml),
              {{0, 2000000, "same"},
               {4000000, 5000000, "same"},
               {5000000, 5000011, "other"},
               {5000011, 6000000, "same"}});
}

TEST(webvtt_from_ttml, image_cues_name_their_image)
{
  trov_test::ttml_context_t holder;
  ttml_t ttml(1000);
  auto add_image = [&](char const* id, char const* type) {
    ttml_t::image_t image;
    // The xml:id is what a cue's reference names after its '#'.
    image.attributes_[{trov::xml_namespace_uri, "id"}] = id;
    // Without a type the attribute is left off altogether, which is how img2 comes out with no
    // suffix.
    if(type != nullptr)
      image.attributes_[{"", "imagetype"}] = type;
    ttml.head_.metadata_.images_.push_back(std::move(image));
  };
  add_image("img1", "PNG");
  add_image("img2", nullptr);
  auto image_cue = [](uint64_t begin, char const* reference) {
    // The cue carries text as well, to show that a background image takes its place in the
    // payload.
    ttml_t::cue_t cue = make_cue(begin, begin + 1000, "ignored text");
    cue.attributes_[{trov::smptett_namespace, "backgroundImage"}] = reference;
    return cue;
  };
  // In order: an image with a type, which is appended after a dot; one without; an id no image
  // has; and a reference with no '#'. The last two come out just as written.
  ttml.cues_ = {image_cue(0, "#img1"), image_cue(1000, "#img2"), image_cue(2000, "#nosuch"),
                image_cue(3000, "img1.png")};
  expect_cues(trov::webvtt_from_ttml(holder.context, ttml),
              {{0, 1000000, "image: #img1.PNG"},
               {1000000, 2000000, "image: #img2"},
               {2000000, 3000000, "image: #nosuch"},
               {3000000, 4000000, "image: img1.png"}});
}

// Through the TTML reader, whose cue markup keeps the styling prefix.
TEST(webvtt_from_ttml, a_document_read_from_text)
{
  std::string const text =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<tt xmlns=\"http://www.w3.org/ns/ttml\" xmlns:tts=\"http://www.w3.org/ns/ttml#styling\">"
    "<body><div>"
    "<p begin=\"00:00:01.000\" end=\"00:00:02.500\">Fish &amp; chips<br/>"
    "<span tts:fontStyle=\"italic\">&lt; five</span></p>"
    "<p begin=\"00:00:03.000\" end=\"00:00:04.000\"><span tts:fontWeight=\"bold\">Bold</span></p>"
    "</div></body></tt>\n";
  // The context that read the document is gone once this call returns; the conversion below uses a
  // new one, so the document has to stand without its first context.
  ttml_t const ttml = trov_test::read_ttml_text(text);
  trov_test::ttml_context_t holder;
  expect_cues(trov::webvtt_from_ttml(holder.context, ttml),
              {{1000000, 2500000, "Fish &amp; chips\n<i>&lt; five</i>"},
               {3000000, 4000000, "<b>Bold</b>"}});
}

} // namespace
