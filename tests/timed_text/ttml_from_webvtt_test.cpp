// TTML built from WebVTT and SRT cues and from CEA-608 captions: the fixed
// defaults (style, region, language), the markup of cue texts (spans of i,
// b, u and s, line breaks, escaped text; caption italics and underline)
// and every cue a paragraph of the region "speaker". The documents are
// written and must pass xmllint.

#include "timed_text/ttml_from_webvtt.h"

#include "core/mp4_exception.h"
#include "timed_text/cc608_sei_test_util.h"
#include "timed_text/ttml_from_cc608.h"

#include "timed_text/smptett_test_util.h"
#include "timed_text/ttml_test_util.h"
#include "timed_text/ttml_writer.h"
#include "timed_text/webvtt_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::ttml_t;

// Attribute names in ttml_t pair a namespace URI with a local name, so the expectations below look
// attributes up by URI and not by prefix. An empty URI stands for an attribute without a prefix,
// such as style on the region.
constexpr char tts[] = "http://www.w3.org/ns/ttml#styling";
constexpr char xml[] = "http://www.w3.org/XML/1998/namespace";

// The result is compared as one string, so the order of attributes, the space in the break element
// and the form of each escape all count.
TEST(ttml_from_webvtt, cue_text_becomes_ttml_markup)
{
  struct case_t
  {
    char const* name;
    std::string text;
    std::string markup;
  };
  // Only the start tag is shared; each row adds the closing tag itself, at the place where the
  // span has to end.
  std::string const italic = "<span tts:fontStyle=\"italic\">";
  // Only i, b, u and s become spans, and any closing tag of these kinds ends the innermost open
  // one. References are decoded after tags are recognised, so an escaped i tag stays text and
  // opens no span. Decoded characters are escaped again: reference 38 is an ampersand and comes
  // out as the amp entity, while hexadecimal 20AC is 8364 and comes out as a decimal reference. A
  // run of line ends counts as one break, and a line end at the end of the text still writes one.
  case_t const cases[] = {
    {"plain", "plain text", "plain text"},
    {"italic and escaping", "a <i>b</i> & c", "a " + italic + "b</span> &amp; c"},
    {"every kind of span", "<b>B</b><u>U</u><s>S</s>",
     "<span tts:fontWeight=\"bold\">B</span>"
     "<span tts:textDecoration=\"underline\">U</span>"
     "<span tts:textDecoration=\"lineThrough\">S</span>"},
    {"nested spans", "<i><b>x</b></i>",
     italic + "<span tts:fontWeight=\"bold\">x</span></span>"},
    {"closing kind is not compared", "<i>x</b>y", italic + "x</span>y"},
    {"closing tag without a span writes nothing", "x</i>y", "xy"},
    {"open span closed at the end", "<i>x<b>y", italic + "x<span tts:fontWeight=\"bold\">y</span></span>"},
    {"LF", "one\ntwo", "one<br />two"},
    {"CR LF is one break", "one\r\ntwo", "one<br />two"},
    {"two LFs are one break", "one\n\ntwo", "one<br />two"},
    {"lone CR", "one\rtwo", "one<br />two"},
    {"break at the end", "one\n", "one<br />"},
    {"other markup is escaped text", "<v Bob>hi</v> <c.red>x</c>",
     "&lt;v Bob&gt;hi&lt;/v&gt; &lt;c.red&gt;x&lt;/c&gt;"},
    {"tags cut at the end", "x<i", "x&lt;i"},
    {"closing tag cut at the end", "x</i", "x&lt;/i"},
    {"quotes and apostrophes", "\"it's\" > 'x'", "&quot;it&apos;s&quot; &gt; &apos;x&apos;"},
    {"character references are their characters", "&amp;&lt;i&gt;&nbsp;&lrm;&#38;&#x20AC;",
     "&amp;&lt;i&gt;&#160;&#8206;&amp;&#8364;"},
    {"a reference to no XML character stays text", "&#0;&#x110000;",
     "&amp;#0;&amp;#x110000;"},
    {"unknown and unclosed references stay text", "&copy; &amp", "&amp;copy; &amp;amp"},
    {"empty", "", ""},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trov::webvtt_text_to_ttml(c.text), c.markup);
  }
}

// Styles and regions are compared as whole lists, so an added record or attribute fails here as
// surely as a changed value.
TEST(ttml_from_webvtt, defaults_are_one_style_one_region_and_the_language)
{
  ttml_t ttml(1000000);
  // The code und names no language, and the document gets English in its place. The language is
  // kept in three places that must agree: lang_, the attribute on tt and the attribute on the div.
  trov::add_ttml_defaults(ttml, "und");
  EXPECT_EQ(ttml.lang_, "en");
  // The map runs from namespace URI to prefix, so each URI has one prefix in the document.
  EXPECT_EQ(ttml.namespaces_.at(xml), "xml");
  EXPECT_EQ(ttml.namespaces_.at(tts), "tts");
  EXPECT_EQ(ttml.namespaces_.at("http://www.w3.org/ns/ttml#metadata"), "ttm");
  EXPECT_EQ(ttml.tt_attributes_, (ttml_t::attributes_t{{{xml, "lang"}, "en"}}));
  // The outer braces are the list and the inner ones its single attribute map.
  std::vector<ttml_t::attributes_t> const styles = {{
    {{xml, "id"}, "basic"},
    {{tts, "color"}, "white"},
    {{tts, "backgroundColor"}, "transparent"},
    {{tts, "fontFamily"}, "proportionalSansSerif"},
    {{tts, "fontSize"}, "16px"},
    {{tts, "textAlign"}, "center"}}};
  EXPECT_EQ(ttml.head_.styles_, styles);
  // The region takes its look from the style by the id basic, so the two names must change
  // together. Its box starts 10% from the left and is 80% wide, leaving 10% on the right; from 85%
  // down with a height of 10% it ends at 95%.
  std::vector<ttml_t::attributes_t> const regions = {{
    {{xml, "id"}, "speaker"},
    {{"", "style"}, "basic"},
    {{tts, "origin"}, "10% 85%"},
    {{tts, "extent"}, "80% 10%"},
    {{tts, "displayAlign"}, "center"}}};
  EXPECT_EQ(ttml.head_.regions_, regions);
  ASSERT_EQ(ttml.body_elements_.size(), 1u);
  EXPECT_EQ(ttml.body_elements_[0].name_, "div");
  EXPECT_EQ(ttml.body_elements_[0].attributes_, (ttml_t::attributes_t{{{xml, "lang"}, "en"}}));
  EXPECT_TRUE(ttml.body_attributes_.empty());
}

TEST(ttml_from_webvtt, languages_prefer_two_letter_codes)
{
  struct case_t
  {
    char const* language;
    char const* lang;
  };
  // A three-letter code is shortened where a two-letter one exists, and both nld and dut, the two
  // codes for Dutch, give nl. A code without a short form, such as haw, passes unchanged, as does
  // a tag with a region such as pt-BR.
  case_t const cases[] = {
    {"und", "en"}, {"eng", "en"}, {"nld", "nl"}, {"dut", "nl"}, {"fr", "fr"},
    {"pt-BR", "pt-BR"}, {"haw", "haw"}, {"zxx", "zxx"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.language);
    ttml_t ttml(1000000);
    trov::add_ttml_defaults(ttml, c.language);
    EXPECT_EQ(ttml.lang_, c.lang);
    EXPECT_EQ(ttml.tt_attributes_.at({xml, "lang"}), c.lang);
    EXPECT_EQ(ttml.body_elements_.at(0).attributes_.at({xml, "lang"}), c.lang);
  }
}

TEST(ttml_from_webvtt, every_cue_is_a_speaker_paragraph_of_a_document_xmllint_takes)
{
  trov_test::webvtt_context_t holder;
  // The input carries parts that have no place in the result: a NOTE block, a cue id and an align
  // setting. The last cue leaves its bold tag open, and the newline after it ends the cue and does
  // not count as a break in its text.
  trov::webvtt_t const webvtt = trov::read_webvtt_text(
    holder.context,
    trov_test::text_buckets("WEBVTT\n\nNOTE not a cue\n\nid1\n00:00:01.000 --> 00:00:02.500 "
                            "align:start\nFish & <i>chips</i> < five\nsecond line\n\n"
                            "00:01:00.000 --> 00:01:01.000\n<b>bold\n"));
  ttml_t const ttml = trov::ttml_from_webvtt(webvtt, "deu");
  EXPECT_EQ(ttml.timescale_, 1000000u);
  EXPECT_EQ(ttml.lang_, "de");
  ASSERT_EQ(ttml.cues_.size(), 2u);
  ttml_t::attributes_t const region = {{{"", "region"}, "speaker"}};
  for(ttml_t::cue_t const& cue : ttml.cues_)
  {
    EXPECT_EQ(cue.name_, "p");
    EXPECT_EQ(cue.attributes_, region);
  }
  EXPECT_EQ(ttml.cues_[0].begin_, 1000000u);
  EXPECT_EQ(ttml.cues_[0].end_, 2500000u);
  EXPECT_EQ(ttml.cues_[0].html_, "Fish &amp; <span tts:fontStyle=\"italic\">chips</span> "
                                 "&lt; five<br />second line");
  EXPECT_EQ(ttml.cues_[1].begin_, 60000000u);
  // The span left open in the input is closed here, since the markup has to be well formed inside
  // its paragraph. The cue starts at one minute, which is 60 times 1000000 ticks.
  EXPECT_EQ(ttml.cues_[1].html_, "<span tts:fontWeight=\"bold\">bold</span>");

  std::string const text = trov_test::write_ttml_text(ttml);
  EXPECT_EQ(text.find("NOTE"), std::string::npos) << text;
  EXPECT_EQ(text.find("align"), std::string::npos) << text;
  // The checks of the model and of the written text come first, so they still run on a machine
  // without xmllint.
  if(!trov_test::have_program("xmllint"))
    QUILLON_SKIP_WITHOUT_PEER("no xmllint");
  trov_test::temp_dir_t dir;
  EXPECT_EQ(trov_test::xmllint_errors(dir.file("doc.ttml"), text), "") << text;
}

TEST(ttml_from_cc608, caption_styles_become_spans_and_rows_breaks)
{
  using pairs_t = std::vector<std::pair<uint8_t, uint8_t>>;
  // Each control code stands twice, as CEA-608 sends it, and the pair must act once: the expected
  // texts hold one space per mid-row code, not two.
  pairs_t const italics = {{0x11, 0x2e}, {0x11, 0x2e}};
  pairs_t const plain = {{0x11, 0x20}, {0x11, 0x20}};
  pairs_t const underline = {{0x11, 0x21}, {0x11, 0x21}};
  // Preamble address codes of rows 14 and 15.
  pairs_t const row_14 = {{0x14, 0x40}, {0x14, 0x40}};
  pairs_t const row_15 = {{0x14, 0x60}, {0x14, 0x60}};
  // Loading an empty text gives the commands that must precede any characters; the parts then
  // follow in order within the same caption.
  auto const caption = [](std::vector<pairs_t> const& parts) {
    pairs_t all = trov_test::load("");
    for(pairs_t const& part : parts)
      all.insert(all.end(), part.begin(), part.end());
    return trov_test::avc_caption(all);
  };
  // The characters alone, without load's commands before them.
  auto const text = [](std::string const& t) {
    // The first six pairs are the commands load puts before the characters. If load comes to send
    // more or fewer, this number has to follow.
    pairs_t const loaded = trov_test::load(t);
    return pairs_t(loaded.begin() + 6, loaded.end());
  };
  struct case_t
  {
    char const* name;
    std::vector<pairs_t> parts;
    std::string html;
  };
  case_t const cases[] = {
    // A mid-row code is a space in the new style.
    {"italics then plain", {text("HI"), italics, text("AB"), plain, text("CD")},
     "HI<span tts:fontStyle=\"italic\"> AB</span> CD"},
    {"underline to the end", {text("HI"), underline, text("AB")},
     "HI<span tts:textDecoration=\"underline\"> AB</span>"},
    {"escaped text", {text("A&B<C")}, "A&amp;B&lt;C"},
    {"two rows", {row_14, text("UP"), row_15, text("DOWN")}, "UP<br />DOWN"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The caption is loaded at 0, shown by the command at 100 and erased by the one at 200. The
    // cue therefore runs from 100 to 200, written as 100000 to 200000, and not from the time its
    // characters arrived.
    trov::sample_table_t table = trov_test::make_caption_video(
      false, {{0, 0, {caption(c.parts), trov_test::avc_slice}},
              {100, 0, {trov_test::avc_caption(trov_test::eoc), trov_test::avc_slice}},
              {200, 0, {trov_test::avc_caption(trov_test::edm), trov_test::avc_slice}}});
    // The document's language comes from the track, so it is set before the table is moved into
    // the loader.
    table.trak_.mdia_.set_language("fra");
    trov_test::webvtt_context_t holder;
    ttml_t const ttml = trov::load_ttml_from_c608(holder.context, std::move(table));
    EXPECT_EQ(ttml.lang_, "fr");
    ASSERT_EQ(ttml.cues_.size(), 1u);
    EXPECT_EQ(ttml.cues_[0].begin_, 100000u);
    EXPECT_EQ(ttml.cues_[0].end_, 200000u);
    EXPECT_EQ(ttml.cues_[0].html_, c.html);
  }
}

} // namespace
