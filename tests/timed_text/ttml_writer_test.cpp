// Writing TTML documents: the layout of the document element, head and
// body, cue times in clock and offset form or without timing, SMPTE-TT
// information and the images the written cues show; every written document
// passes xmllint and reads back as the document it came from, ffmpeg's TTML
// of an SRT file included.

#include "timed_text/ttml_writer.h"

#include "core/mp4_exception.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "timed_text/ttml_reader.h"
#include "timed_text/ttml_test_util.h"
#include "timed_text/ttml_util.h"
#include "xml/mp4_xml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov::ttml_t;
using trov_test::read_ttml_text;
using trov_test::write_ttml_text;

// These URIs are the keys under which the reader stores namespaces and qualified attributes. A
// prefix is only looked up from them on writing.
constexpr char tts[] = "http://www.w3.org/ns/ttml#styling";
constexpr char smpte[] = "http://www.smpte-ra.org/schemas/2052-1/2010/smpte-tt";
// Base64 content of two different images. The tests search the written text for these strings to
// tell which image was written.
constexpr char picture_a[] = "iVBORw0KGgoAAAANSUhEUgAAAAE=";
constexpr char picture_b[] = "R0lGODlhAQABAAAAACw=";

bool contains(std::string const& text, std::string const& part)
{
  return text.find(part) != std::string::npos;
}

// xmllint accepts the document as well-formed XML.
void expect_well_formed(std::string const& text)
{
  // Without xmllint the missing program is noted and the check passes, so the string comparisons
  // in the tests still run on such a machine.
  if(!trov_test::have_program("xmllint"))
  {
    trov_test::note_missing_peer("no xmllint");
    return;
  }
  trov_test::temp_dir_t dir;
  std::string const path = dir.write_file("doc.ttml", text);
  std::string output;
  EXPECT_TRUE(trov_test::run_capturing("xmllint --noout '" + path + "'", output))
    << output << "\n" << text;
}

void expect_same_attributes(std::vector<ttml_t::attributes_t> const& a,
                            std::vector<ttml_t::attributes_t> const& b)
{
  // Used for styles and regions, one attribute map per element. The order of the elements counts
  // as well as their attributes.
  EXPECT_EQ(a, b);
}

// Everything the reader fills, field by field.
void expect_same_document(ttml_t const& a, ttml_t const& b)
{
  // The namespaces_ map is not compared, since the writer may declare more than the source did,
  // such as the current metadata namespace under ttm.
  EXPECT_EQ(a.timescale_, b.timescale_);
  EXPECT_EQ(a.frame_rate_, b.frame_rate_);
  EXPECT_EQ(a.profile_, b.profile_);
  EXPECT_EQ(a.progressively_decodable_, b.progressively_decodable_);
  EXPECT_EQ(a.lang_, b.lang_);
  EXPECT_EQ(a.tt_attributes_, b.tt_attributes_);
  EXPECT_EQ(a.head_.attributes_, b.head_.attributes_);
  EXPECT_EQ(a.head_.metadata_.title_, b.head_.metadata_.title_);
  EXPECT_EQ(a.head_.metadata_.desc_, b.head_.metadata_.desc_);
  EXPECT_EQ(a.head_.metadata_.copyright_, b.head_.metadata_.copyright_);
  EXPECT_EQ(a.head_.metadata_.attributes_, b.head_.metadata_.attributes_);
  EXPECT_EQ(a.head_.metadata_.information_, b.head_.metadata_.information_);
  // Only the images the cues show are written.
  auto const shown = [](ttml_t const& ttml) {
    std::vector<std::pair<ttml_t::attributes_t, std::vector<uint8_t>>> images;
    for(ttml_t::image_t const& image : ttml.head_.metadata_.images_)
    {
      // An image counts only if it has an xml:id and one of the document's own cues refers to it.
      // The same filter runs on both sides, so an image left out by the writer is no difference.
      auto const id = image.attributes_.find({trov::xml_namespace_uri, "id"});
      if(id != image.attributes_.end() &&
         trov::cues_reference_image(ttml.cues_, id->second))
        images.emplace_back(image.attributes_,
                            trov::buckets_flatten_to_vector(image.data_.get()));
    }
    return images;
  };
  // The pairs hold the flattened bytes, not the data_ pointers, so equal content in separate
  // buffers compares equal.
  EXPECT_EQ(shown(a), shown(b));
  EXPECT_EQ(a.head_.styling_attributes_, b.head_.styling_attributes_);
  expect_same_attributes(a.head_.styles_, b.head_.styles_);
  EXPECT_EQ(a.head_.layout_attributes_, b.head_.layout_attributes_);
  expect_same_attributes(a.head_.regions_, b.head_.regions_);
  EXPECT_EQ(a.head_.information_, b.head_.information_);
  EXPECT_EQ(a.body_attributes_, b.body_attributes_);
  // The sizes are asserted because the loop indexes both lists. A failed assertion leaves only
  // this helper; the calling test goes on.
  ASSERT_EQ(a.body_elements_.size(), b.body_elements_.size());
  for(std::size_t i = 0; i != a.body_elements_.size(); ++i)
  {
    EXPECT_EQ(a.body_elements_[i].name_, b.body_elements_[i].name_);
    EXPECT_EQ(a.body_elements_[i].attributes_, b.body_elements_[i].attributes_);
  }
  ASSERT_EQ(a.cues_.size(), b.cues_.size());
  for(std::size_t i = 0; i != a.cues_.size(); ++i)
  {
    // Cue equality covers name, attributes and content but not the times, which is why begin_ and
    // end_ have their own checks below. The extra check of html_ shows both texts when they
    // differ.
    EXPECT_EQ(a.cues_[i], b.cues_[i]);
    EXPECT_EQ(a.cues_[i].html_, b.cues_[i].html_);
    EXPECT_EQ(a.cues_[i].begin_, b.cues_[i].begin_);
    EXPECT_EQ(a.cues_[i].end_, b.cues_[i].end_);
  }
}

TEST(ttml_writer, format_ttml_time)
{
  struct row_t
  {
    uint32_t expression;
    uint64_t ticks;
    uint32_t timescale;
    char const* text;
  };
  // Both forms cut the fraction: clock time to three digits, offset time to six. 3723004500
  // microseconds are 3723.0045 s, that is 1 h 2 min 3 s and .004. Hours do not wrap at 24 or stop
  // at two digits: 360000 s is 100:00:00. Three ticks of 90000 are 0.0000333 s, printed as
  // 0.000033s. The expression 7 prints in offset form too. In the last row 1099511627777 /
  // 10000000 is 109951.1627777, where rounding would end in 778.
  row_t const rows[] = {
    {ttml_t::clock_time, 1000, 1000, "00:00:01.000"},
    {ttml_t::clock_time, 2500, 1000, "00:00:02.500"},
    {ttml_t::clock_time, 3723004500, 1000000, "01:02:03.004"},
    {ttml_t::clock_time, 360000000000, 1000000, "100:00:00.000"},
    {ttml_t::clock_time, 0, 90000, "00:00:00.000"},
    {ttml_t::offset_time, 1000, 1000, "1.000000s"},
    {ttml_t::offset_time, 2500, 1000, "2.500000s"},
    {ttml_t::offset_time, 3, 90000, "0.000033s"},
    {7, 1500000, 1000000, "1.500000s"},
    // Ticks beyond 32 bits take the split form.
    {ttml_t::offset_time, (uint64_t(1) << 40) + 1, 10000000, "109951.162777s"},
  };
  for(row_t const& row : rows)
    EXPECT_EQ(trov::format_ttml_time(row.expression, row.ticks, row.timescale),
              row.text)
      << row.ticks;
}

TEST(ttml_writer, an_empty_cue_list_gives_an_empty_tt)
{
  ttml_t const ttml = read_ttml_text(
    "<tt xmlns=\"http://www.w3.org/ns/ttml\" xmlns:tts=\"" + std::string(tts) +
    "\"><head><styling><style xml:id=\"s\"/></styling></head><body>"
    "<p begin=\"1\">a</p></body></tt>");
  // The cues to write are an argument of their own, separate from those in the document. With
  // none, the style, the body and even the tts declaration go, and a bare tt remains although the
  // document has a cue.
  EXPECT_EQ(write_ttml_text(ttml, {}, ttml_t::clock_time, true),
            "<tt xmlns=\"http://www.w3.org/ns/ttml\" />");
}

// A document with something of every kind the writer writes.
std::string full_document(char const* ttml_ns, char const* parameter_ns,
                          char const* metadata_ns)
{
  // The namespaces are parameters so that one text serves for both the 2006 and the current TTML.
  // The frame rate of 25 matters for the begin time 00:00:01:05, whose last field counts frames: 1
  // + 5/25 = 1.2 s. There are three cues: a p with markup, a div that shows image "one", and a p
  // at 100 hours. Image "two" is shown by none. The div, x:group and div around them are the
  // wrappers that must come back in order.
  return std::string("<tt xmlns=\"") + ttml_ns + "\" xmlns:ttp=\"" + parameter_ns +
         "\" xmlns:m=\"" + metadata_ns +
         "\" xmlns:tts=\"http://www.w3.org/ns/ttml#styling\""
         " xmlns:s=\"http://www.smpte-ra.org/schemas/2052-1/2010/smpte-tt\""
         " xmlns:x=\"urn:x\" ttp:frameRate=\"25\" xml:lang=\"en\" x:a=\"&lt;&amp;&quot;\">"
         "<head h=\"1\"><metadata><m:title>Title &amp; more</m:title>"
         "<s:image xml:id=\"one\" encoding=\"Base64\" imagetype=\"PNG\">" +
         picture_a +
         "</s:image><s:image xml:id=\"two\" encoding=\"Base64\">" + picture_b +
         "</s:image></metadata>"
         "<styling><style xml:id=\"s1\" tts:color=\"white\"/></styling>"
         "<layout><region xml:id=\"r1\" tts:origin=\"10% 80%\"/></layout></head>"
         "<body style=\"s1\"><div region=\"r1\"><x:group x:b=\"2\"><div>"
         "<p begin=\"00:00:01:05\" end=\"00:00:02.5\" tts:color=\"yellow\" region=\"r1\">"
         "one &amp; <span tts:fontStyle=\"italic\">two</span><br/>three</p>"
         "<div begin=\"3\" dur=\"1\" s:backgroundImage=\"#one\"/>"
         "<p begin=\"100:00:00\" end=\"100:00:01\"><x:note x:c=\"&quot;\"/></p>"
         "</div></x:group></div></body></tt>";
}

TEST(ttml_writer, writes_every_part_of_a_document)
{
  // Read from the 2006 namespaces, so the checks below can tell what the writer replaces from what
  // it carries over.
  ttml_t const ttml = read_ttml_text(full_document(
    "http://www.w3.org/2006/10/ttaf1", "http://www.w3.org/2006/10/ttaf1#parameter",
    "http://www.w3.org/2006/10/ttaf1#metadata"));
  std::string const text = write_ttml_text(ttml);
  expect_well_formed(text);
  SCOPED_TRACE(text);
  // The current namespace; the 2006 parameter and metadata namespaces keep
  // their prefixes.
  EXPECT_TRUE(contains(text, "<tt\n  xmlns=\"http://www.w3.org/ns/ttml\""));
  EXPECT_FALSE(contains(text, "xmlns=\"http://www.w3.org/2006/10/ttaf1\""));
  EXPECT_TRUE(contains(text, "xmlns:ttp=\"http://www.w3.org/2006/10/ttaf1#parameter\""));
  EXPECT_TRUE(contains(text, "xmlns:m=\"http://www.w3.org/2006/10/ttaf1#metadata\""));
  // The current metadata namespace was added with a free prefix.
  EXPECT_TRUE(contains(text, "xmlns:ttm=\"http://www.w3.org/ns/ttml#metadata\""));
  EXPECT_TRUE(contains(text, "x:a=\"&lt;&amp;&quot;\""));
  // Title, desc and copyright always, in the current metadata namespace.
  ttml_t const untitled = read_ttml_text(
    "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><p begin=\"1\">a</p></body></tt>");
  std::string const untitled_text = write_ttml_text(untitled);
  EXPECT_TRUE(contains(untitled_text, "<ttm:title></ttm:title>"));
  EXPECT_TRUE(contains(text, "<ttm:title>Title &amp; more</ttm:title>"));
  EXPECT_TRUE(contains(untitled_text, "<ttm:desc></ttm:desc>"));
  EXPECT_TRUE(contains(untitled_text, "<ttm:copyright></ttm:copyright>"));
  // The SMPTE-TT namespace is declared: an empty information element, and
  // only the image a cue shows, with its encoding.
  EXPECT_TRUE(contains(text, "<s:information />"));
  EXPECT_TRUE(contains(text, "encoding=\"Base64\""));
  EXPECT_TRUE(contains(text, picture_a));
  EXPECT_FALSE(contains(text, picture_b));
  // Cue times in clock form, unqualified attributes first and in order.
  EXPECT_TRUE(contains(text, "<p\n            begin=\"00:00:01.200\"\n"
                             "            end=\"00:00:02.500\"\n"
                             "            region=\"r1\"\n"
                             "            tts:color=\"yellow\">one &amp; "
                             "<span tts:fontStyle=\"italic\">two</span><br />three</p>"));
  EXPECT_TRUE(contains(text, "begin=\"100:00:00.000\""));
  // The wrappers nest in their order around all cues.
  std::size_t const div = text.find("<div\n      region=\"r1\">");
  std::size_t const group = text.find("<x:group\n        x:b=\"2\">");
  // The inner div has no attributes and is searched for from the group on, so the outer div cannot
  // be taken for it.
  std::size_t const inner = text.find("<div>", group);
  std::size_t const first_cue = text.find("<p");
  // The last cue is a p, so the first closing div after the last closing p belongs to the inner
  // wrapper and not to the picture cue.
  std::size_t const inner_end = text.find("</div>", text.rfind("</p>"));
  std::size_t const group_end = text.find("</x:group>");
  ASSERT_NE(div, std::string::npos);
  ASSERT_NE(group, std::string::npos);
  EXPECT_LT(div, group);
  EXPECT_LT(group, inner);
  EXPECT_LT(inner, first_cue);
  EXPECT_LT(inner_end, group_end);
  // The tail is compared as a whole, so nothing may follow the wrappers, and the document ends
  // without a newline.
  EXPECT_EQ(text.substr(text.rfind("</x:group>")),
            "</x:group>\n    </div>\n  </body>\n</tt>");
}

TEST(ttml_writer, regions_and_styles_keep_their_prefixes)
{
  // The styling namespace is bound to st here and not to the usual tts. The written document has
  // to use the prefix it was read with, in the declaration as well as in the style, region and cue
  // attributes.
  ttml_t const ttml = read_ttml_text(
    "<tt xmlns=\"http://www.w3.org/ns/ttml\" xmlns:st=\"" + std::string(tts) +
    "\"><head><styling><style id=\"s1\" st:color=\"red\"/></styling>"
    "<layout><region id=\"r1\" st:origin=\"1% 2%\"/></layout></head>"
    "<body><p begin=\"1\" end=\"2\" st:color=\"blue\">a</p></body></tt>");
  // The last argument selects the layout on one line, so a whole element can be matched as a
  // single string.
  std::string const text = write_ttml_text(ttml, ttml.cues_, ttml_t::clock_time, true);
  expect_well_formed(text);
  EXPECT_TRUE(contains(text, "xmlns:st=\"http://www.w3.org/ns/ttml#styling\"")) << text;
  // The style was read with a plain id and is written with xml:id, unlike the region below.
  EXPECT_TRUE(contains(text, "<style xml:id=\"s1\" st:color=\"red\" />")) << text;
  // A region keeps its plain id.
  EXPECT_TRUE(contains(text, "<region id=\"r1\" st:origin=\"1% 2%\" />")) << text;
  EXPECT_TRUE(contains(text, "<p begin=\"00:00:01.000\" end=\"00:00:02.000\" "
                             "st:color=\"blue\">a</p>"))
    << text;
}

TEST(ttml_writer, time_expressions)
{
  ttml_t ttml(1000);
  ttml.namespaces_[trov::xml_namespace_uri] = "xml";
  ttml.namespaces_["http://www.w3.org/ns/ttml#metadata"] = "ttm";
  ttml.namespaces_[tts] = "tts";
  ttml_t::cue_t cue;
  cue.name_ = "p";
  cue.begin_ = 1000;
  cue.end_ = 2500;
  cue.html_ = "a";
  cue.attributes_[{"", "region"}] = "r";
  cue.attributes_[{tts, "color"}] = "red";
  ttml.cues_.push_back(cue);
  struct row_t
  {
    uint32_t expression;
    char const* cue;
  };
  // Timing attributes come ahead of the cue's own. Without timing both begin and end are left out
  // and dur="indefinite" takes their place, although the cue has times.
  row_t const rows[] = {
    {ttml_t::clock_time,
     "<p begin=\"00:00:01.000\" end=\"00:00:02.500\" region=\"r\" tts:color=\"red\">a</p>"},
    {ttml_t::offset_time,
     "<p begin=\"1.000000s\" end=\"2.500000s\" region=\"r\" tts:color=\"red\">a</p>"},
    {ttml_t::no_timing, "<p dur=\"indefinite\" region=\"r\" tts:color=\"red\">a</p>"},
  };
  for(row_t const& row : rows)
  {
    std::string const text = write_ttml_text(ttml, ttml.cues_, row.expression, true);
    EXPECT_TRUE(contains(text, row.cue)) << text;
    // The document has no body_elements_, so the cue stands directly in the body with no div made
    // up around it.
    EXPECT_TRUE(contains(text, "<body><p")) << text;
    // No SMPTE-TT namespace: no SMPTE-TT element.
    EXPECT_FALSE(contains(text, "information")) << text;
    expect_well_formed(text);
  }
  // A namespace the document does not know is a fault of the caller.
  ttml.cues_[0].attributes_[{"urn:unknown", "a"}] = "1";
  EXPECT_THROW(write_ttml_text(ttml), trov::exception);
}

TEST(ttml_writer, images_follow_the_written_cues)
{
  ttml_t const ttml = read_ttml_text(full_document(
    "http://www.w3.org/ns/ttml", "http://www.w3.org/ns/ttml#parameter",
    "http://www.w3.org/ns/ttml#metadata"));
  // Guards the index below; the picture cue is the second of the three.
  ASSERT_EQ(ttml.cues_.size(), 3u);
  // The document still has the picture cue, but it is not among the cues passed in. Image "one"
  // must therefore be missing from the text: the choice of images follows the argument and not
  // ttml.cues_. The information element depends only on the declared namespace and stays.
  std::vector<ttml_t::cue_t> const without_picture = {ttml.cues_[0]};
  std::string const text = write_ttml_text(ttml, without_picture, ttml_t::clock_time);
  EXPECT_FALSE(contains(text, picture_a));
  EXPECT_FALSE(contains(text, picture_b));
  EXPECT_TRUE(contains(text, "<s:information />"));

  // Without the SMPTE-TT namespace the images are dropped.
  ttml_t const plain = read_ttml_text(
    "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><p begin=\"1\">a</p></body></tt>");
  std::string const plain_text = write_ttml_text(plain);
  EXPECT_FALSE(contains(plain_text, "information"));
  expect_well_formed(plain_text);
}

TEST(ttml_writer, written_documents_read_back_alike)
{
  struct row_t
  {
    char const* what;
    std::string text;
    bool add_region;
  };
  // The first rows cover ordinary documents, the later ones namespaces. The writer moves every
  // declaration to tt, so a prefix that meant urn:x in one scope and urn:y in another can no
  // longer serve both, and cue content that uses it must still resolve to the same URI. The last
  // row has two attributes that share a local name and differ only in namespace; they must stay
  // two attributes.
  row_t const rows[] = {
    {"every part, current namespace",
     full_document("http://www.w3.org/ns/ttml", "http://www.w3.org/ns/ttml#parameter",
                   "http://www.w3.org/ns/ttml#metadata"),
     false},
    {"every part, 2006 namespace",
     full_document("http://www.w3.org/2006/10/ttaf1",
                   "http://www.w3.org/2006/10/ttaf1#parameter",
                   "http://www.w3.org/2006/10/ttaf1#metadata"),
     false},
    {"default region",
     "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><div><p begin=\"1\" end=\"2\">a</p>"
     "<p begin=\"2\" end=\"3\">&lt;b&gt;</p></div></body></tt>",
     true},
    {"prefixed TTML elements",
     "<tt:tt xmlns:tt=\"http://www.w3.org/ns/ttml\" xmlns:tts=\"" + std::string(tts) +
       "\"><tt:body><tt:div><tt:p begin=\"1\" end=\"2\" tts:color=\"red\">a<tt:br/>"
       "</tt:p></tt:div></tt:body></tt:tt>",
     false},
    {"timed span and foreign content",
     "<tt xmlns=\"http://www.w3.org/ns/ttml\" xmlns:e=\"urn:ebu\"><body><div><p>"
     "<span begin=\"0.5\" end=\"1\" e:x=\"1\"><e:y>z</e:y></span></p></div></body></tt>",
     false},
    // Namespaces whose prefixes change between scopes: what the content
    // names must stay bound once every declaration moves to tt.
    {"content prefix redeclared later",
     "<tt xmlns=\"http://www.w3.org/ns/ttml\" xmlns:p=\"urn:a\"><body><div>"
     "<p begin=\"0\" end=\"1\"><span p:x=\"1\"/></p><div xmlns:q=\"urn:a\"/>"
     "</div></body></tt>",
     false},
    {"one prefix for two namespaces",
     "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><div xmlns:a=\"urn:x\" a:x=\"1\">"
     "<p begin=\"1\" xmlns:a=\"urn:y\" a:y=\"2\"><a:b/></p></div></body></tt>",
     false},
    {"one prefix for two namespaces on one element",
     "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body>"
     "<div xmlns:a=\"urn:x\" xmlns:b=\"urn:y\" a:k=\"1\" b:k=\"2\">"
     "<p begin=\"1\">t</p><div xmlns:a=\"urn:y\"/></div></body></tt>",
     false},
    {"a TTML-namespace attribute beside its unqualified twin",
     "<tt xmlns=\"http://www.w3.org/ns/ttml\" xmlns:t=\"http://www.w3.org/ns/ttml\">"
     "<body t:xmlns=\"urn:evil\"><p begin=\"1\"><span t:a=\"1\" a=\"2\"/></p>"
     "</body></tt>",
     false},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    // Only this first read may add the default region. From then on it is part of the written text
    // and has to come back like any other.
    ttml_t const first = read_ttml_text(row.text, row.add_region);
    for(uint32_t expression : {uint32_t(ttml_t::clock_time), uint32_t(ttml_t::offset_time)})
    {
      std::string const text = write_ttml_text(first, first.cues_, expression);
      expect_well_formed(text);
      ttml_t const second = read_ttml_text(text);
      // A second round trip must change nothing, whichever form the times are written in.
      ttml_t const third = read_ttml_text(write_ttml_text(second, second.cues_, expression));
      expect_same_document(second, third);
      // Only offset time is held to give back the original document. It carries six decimals,
      // while clock time is cut to milliseconds and could lose part of a finer time.
      if(expression == ttml_t::offset_time)
        expect_same_document(first, second);
    }
  }
}

// ffmpeg's TTML of an SRT file: every cue's text and times as the SRT has
// them, before and after a write.
TEST(ttml_writer, ffmpeg_ttml_of_an_srt_file)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  struct cue_t
  {
    uint64_t begin;
    uint64_t end;
    char const* srt;
    char const* text;
  };
  // Times are in microseconds but whole milliseconds, since SRT holds nothing finer. They are
  // compared with begin_ and end_ as they are, which needs a document timescale of 1000000. The
  // texts cover an ampersand, quotes, inline markup and a line break; the last column is what
  // remains once the markup is gone.
  cue_t const cues[] = {
    {1000000, 2500000, "Hello & <b>bold</b> world", "Hello & bold world"},
    {3250000, 5000000, "Second line\nwith break", "Second line\nwith break"},
    {3723004000, 3724000000, "Late \"quoted\" <i>cue</i>", "Late \"quoted\" cue"},
  };
  std::string srt;
  int number = 1;
  for(cue_t const& cue : cues)
  {
    // SRT separates the milliseconds with a comma: 3723004000 gives 01:02:03,004. The casts match
    // %llu, as uint64_t may be a different type of the same width.
    auto const clock = [](uint64_t us) {
      char text[32];
      std::snprintf(text, sizeof(text), "%02llu:%02llu:%02llu,%03llu",
                    static_cast<unsigned long long>(us / 3600000000u),
                    static_cast<unsigned long long>(us / 60000000u % 60u),
                    static_cast<unsigned long long>(us / 1000000u % 60u),
                    static_cast<unsigned long long>(us / 1000u % 1000u));
      return std::string(text);
    };
    // One SRT block: the number counting from 1, the time line, the text, and the blank line that
    // ends the cue.
    srt += std::to_string(number++) + "\n" + clock(cue.begin) + " --> " +
           clock(cue.end) + "\n" + cue.srt + "\n\n";
  }
  trov_test::temp_dir_t dir;
  std::string const srt_path = dir.write_file("subs.srt", srt);
  std::string const ttml_path = dir.file("out.ttml");
  trov_test::run_command("ffmpeg -loglevel error -y -i '" + srt_path +
                         "' -c:s ttml '" + ttml_path + "'");
  // What ffmpeg wrote is the reference for the round trip; the second document comes from our own
  // writer.
  ttml_t const first = read_ttml_text(trov_test::read_text_file(ttml_path));
  std::string const written = write_ttml_text(first);
  expect_well_formed(written);
  ttml_t const second = read_ttml_text(written);
  // The write above uses clock time by default. That loses nothing here because the times are
  // whole milliseconds, so the two documents must match in full.
  expect_same_document(first, second);

  // The text of a cue: markup removed, br as a line break, entities undone.
  auto const text_of = [](std::string const& html) {
    std::string text;
    // The loop header does not advance i; each branch moves it past what it has read: a whole tag,
    // a whole entity or one character. It relies on well-formed content, where each "<" has its
    // ">" and each "&" its ";".
    for(std::size_t i = 0; i < html.size();)
    {
      if(html[i] == '<')
      {
        std::size_t const end = html.find('>', i);
        // Three characters are enough to match the break both as <br/> and as <br />. Other tags,
        // such as the spans for bold and italic, vanish without a trace.
        if(html.compare(i, 3, "<br") == 0)
          text += '\n';
        i = end + 1;
      }
      else if(html[i] == '&')
      {
        std::size_t const end = html.find(';', i);
        std::string const entity = html.substr(i, end - i + 1);
        // Any entity other than these four is taken for an apostrophe, which is enough for the
        // texts above but is no general decoder.
        text += entity == "&amp;" ? "&" : entity == "&quot;" ? "\"" :
                entity == "&lt;" ? "<" : entity == "&gt;" ? ">" : "'";
        i = end + 1;
      }
      else
        text += html[i++];
    }
    return text;
  };
  // Checking both documents against the SRT shows whether a wrong cue comes from reading ffmpeg's
  // text or from writing it again.
  for(ttml_t const* ttml : {&first, &second})
  {
    ASSERT_EQ(ttml->cues_.size(), std::size(cues));
    for(std::size_t i = 0; i != std::size(cues); ++i)
    {
      EXPECT_EQ(ttml->cues_[i].begin_, cues[i].begin);
      EXPECT_EQ(ttml->cues_[i].end_, cues[i].end);
      EXPECT_EQ(text_of(ttml->cues_[i].html_), cues[i].text);
    }
  }
}

} // namespace
