// Reading TTML documents: the tt parameters, head records, cues with their
// times in every expression form, cue content reproduced as markup, body
// wrappers, SMPTE-TT images named by their bytes, the default region, and
// damaged documents refused with their codes.

#include "timed_text/ttml_reader.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "timed_text/ttml_test_util.h"
#include "timed_text/ttml_util.h"
#include "xml/mp4_xml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using trov::ttml_t;
using trov_test::read_ttml_text;

// Attributes are looked up by namespace URI and local name, so these constants form the first half
// of the keys below.
constexpr char tts[] = "http://www.w3.org/ns/ttml#styling";
constexpr char smpte[] = "http://www.smpte-ra.org/schemas/2052-1/2010/smpte-tt";

// A document in the current namespace around `body` (the body element's
// content) with `tt_attributes` on tt.
std::string document(std::string const& body, std::string const& tt_attributes = "",
                     std::string const& head = "")
{
  // The line breaks around head and body are deliberate content of the document: white space
  // between elements must not count as text outside a cue. The arguments are inserted without
  // escaping.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<tt xmlns=\"http://www.w3.org/ns/ttml\""
         " xmlns:ttp=\"http://www.w3.org/ns/ttml#parameter\""
         " xmlns:tts=\"http://www.w3.org/ns/ttml#styling\""
         " xmlns:smpte=\"http://www.smpte-ra.org/schemas/2052-1/2010/smpte-tt\""
         " xmlns:ittp=\"http://www.w3.org/ns/ttml/profile/imsc1#parameter\" " +
         tt_attributes + ">\n<head>" + head + "</head>\n<body>\n" + body +
         "\n</body>\n</tt>\n";
}

// One paragraph with the text x, for tests that look at its time attributes or at the parameters
// on tt.
std::string cue_document(std::string const& p_attributes,
                         std::string const& tt_attributes = "")
{
  return document("<div><p " + p_attributes + ">x</p></div>", tt_attributes);
}

// The code and text of the failure of reading `text`.
struct failure_t
{
  trov_result code_;
  std::string text_;
};

// Returns the code and message of the exception for the caller to compare. A document that reads
// without failure is recorded as a test failure, and the TROV_OK returned then also fails the
// caller's comparison of codes.
failure_t failure_of(std::string const& text, bool add_region = false)
{
  try
  {
    read_ttml_text(text, add_region);
  }
  catch(trov::exception const& e)
  {
    return failure_t{e.get_result(), e.what()};
  }
  ADD_FAILURE() << "read without failure: " << text;
  return failure_t{TROV_OK, ""};
}

TEST(ttml_reader, cue_times_in_every_expression_form)
{
  struct row_t
  {
    char const* attributes;
    uint64_t begin;
    uint64_t end;
  };
  // A fourth group counts frames at the default rate of 30: 15 frames are 15/30 = 0.5 s, and 29
  // frames are 0.966666 s, cut off and not rounded. Digits beyond microseconds are cut as well, so
  // .1234567 gives 123456. A missing begin is 0, and a missing or indefinite end is 0 too, while
  // an indefinite dur gives an end equal to begin. With dur the end is begin plus dur, even when
  // dur is written first: 1 + 2 = 3 s.
  row_t const rows[] = {
    {"begin=\"00:00:01\" dur=\"00:00:02\"", 1000000, 3000000},
    {"dur=\"00:00:02\" begin=\"00:00:01\"", 1000000, 3000000},
    // Two groups are minutes and seconds.
    {"begin=\"0:01\" end=\"1:00\"", 1000000, 60000000},
    {"begin=\"00:00:01.5\" end=\"00:00:02,25\"", 1500000, 2250000},
    {"begin=\"00:00:01:15\" end=\"00:00:02:29\"", 1500000, 2966666},
    {"begin=\"1.5\" end=\"2.5s\"", 1500000, 2500000},
    {"begin=\"1.5m\" end=\"100:00:00\"", 90000000, 360000000000},
    {"begin=\"1\" end=\"2Z\"", 1000000, 2000000},
    {"begin=\"00:00:01.1234567\" end=\"3\"", 1123456, 3000000},
    {"begin=\"2\"", 2000000, 0},
    {"begin=\"2\" end=\"indefinite\"", 2000000, 0},
    {"begin=\"2\" dur=\"indefinite\"", 2000000, 2000000},
    {"begin=\"indefinite\" end=\"4\"", 0, 4000000},
    {"end=\"4\"", 0, 4000000},
    {"dur=\"4\"", 0, 4000000},
    // The later of end and dur decides.
    {"begin=\"1\" end=\"5\" dur=\"1\"", 1000000, 2000000},
    {"begin=\"1\" dur=\"1\" end=\"5\"", 1000000, 5000000},
    // Metrics that are not interpreted: the value read counts as seconds.
    {"begin=\"2000ms\" end=\"3h\"", 2000000000, 3000000},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.attributes);
    ttml_t const ttml = read_ttml_text(cue_document(row.attributes));
    ASSERT_EQ(ttml.cues_.size(), 1u);
    EXPECT_EQ(ttml.timescale_, 1000000u);
    EXPECT_EQ(ttml.cues_[0].begin_, row.begin);
    EXPECT_EQ(ttml.cues_[0].end_, row.end);
    // The time attributes move into begin_ and end_ and do not stay among the attributes, so a
    // cue's times are held in one place.
    EXPECT_EQ(ttml.cues_[0].attributes_.count({"", "begin"}), 0u);
    EXPECT_EQ(ttml.cues_[0].attributes_.count({"", "dur"}), 0u);
  }
}

TEST(ttml_reader, frame_times_follow_the_frame_rate)
{
  // The rate 25.5 is cut to 25, and the 12 frames are counted at that whole rate: 12/25 = 0.48 s,
  // giving 1480000. At 25.5 the result would have been near 1470588.
  ttml_t const ttml = read_ttml_text(
    cue_document("begin=\"00:00:01:12\" end=\"00:00:02\"", "ttp:frameRate=\"25.5\""));
  EXPECT_EQ(ttml.frame_rate_, 25u);
  EXPECT_EQ(ttml.cues_.at(0).begin_, 1480000u);
}

TEST(ttml_reader, damaged_documents_are_refused_with_their_codes)
{
  struct row_t
  {
    char const* what;
    std::string text;
    trov_result code;
    char const* contains;
  };
  // TROV_400 stands for XML that does not parse, a wrong root element and a frame rate that is not
  // above 0; the other rows give TROV_415. Some expected texts, such as fraction < rate and
  // std::all_of, are the conditions of checks in the reader, so rewording such a condition means
  // changing its row. At the default rate of 30 the frame count may be 0 to 29, which is why 30 is
  // refused.
  row_t const rows[] = {
    {"foreign root", "<smil xmlns=\"urn:x\"><body/></smil>", TROV_400,
     "Expected tt as root element (urn:x|smil)"},
    {"root in no namespace", "<tt><body/></tt>", TROV_400,
     "Expected tt as root element (tt)"},
    {"malformed XML", "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body></tt>",
     TROV_400, "mismatched tag"},
    {"empty document", "", TROV_400, "no element found"},
    {"frame rate 0", cue_document("begin=\"1\"", "ttp:frameRate=\"0\""), TROV_400,
     "frameRate must be > 0"},
    {"negative frame rate", cue_document("begin=\"1\"", "ttp:frameRate=\"-25\""),
     TROV_400, "frameRate must be > 0"},
    {"frame rate not a number", cue_document("begin=\"1\"", "ttp:frameRate=\"x\""),
     TROV_400, "frameRate must be > 0"},
    {"frame rate out of range",
     cue_document("begin=\"1\"", "ttp:frameRate=\"99999999999\""), TROV_415,
     "frameRate out of range"},
    {"frame count at the rate", cue_document("begin=\"00:00:01:30\""), TROV_415,
     "fraction < rate"},
    {"profile twice",
     cue_document("begin=\"1\"", "ttp:profile=\"a\" ttp:contentProfiles=\"b\""),
     TROV_415, "ttml.profile_.empty()"},
    {"two content profiles",
     cue_document("begin=\"1\"", "ttp:contentProfiles=\"a b\""), TROV_415,
     "contentProfiles must have unique profile designator"},
    {"bad progressivelyDecodable",
     cue_document("begin=\"1\"", "ittp:progressivelyDecodable=\"yes\""), TROV_415,
     "Invalid attibute value for ittp:progressivelyDecodable yes"},
    {"empty time", cue_document("begin=\"\""), TROV_415, "Invalid TTML time ()"},
    {"minutes of one digit", cue_document("begin=\"1:2:03\""), TROV_415,
     "Invalid TTML time (1:2:03)"},
    {"sixteen fraction digits", cue_document("begin=\"1.1234567890123456\""),
     TROV_415, "digits < 16"},
    {"text in an untimed div", document("<div>words</div>"), TROV_415,
     "std::all_of"},
    {"text in body", document("words"), TROV_415, "std::all_of"},
    {"image without encoding",
     document("<p begin=\"1\">x</p>", "",
              "<metadata><smpte:image xml:id=\"i\">AAAA</smpte:image></metadata>"),
     TROV_415, "encoding != image.attributes_.end()"},
    {"image encoding in lower case",
     document("<p begin=\"1\">x</p>", "",
              "<metadata><smpte:image xml:id=\"i\" encoding=\"base64\">AAAA"
              "</smpte:image></metadata>"),
     TROV_415, "Base64"},
    {"content prefix bound to two namespaces",
     document("<p begin=\"1\"><a:x xmlns:a=\"urn:1\"/><a:y xmlns:a=\"urn:2\"/></p>"),
     TROV_415, "TTML namespace prefix a bound inconsistently in cue content"},
    {"content namespace under two prefixes",
     document("<p begin=\"1\"><a:x xmlns:a=\"urn:1\"/><b:y xmlns:b=\"urn:1\"/></p>"),
     TROV_415, "TTML namespace prefix b bound inconsistently in cue content"},
    {"image without id",
     document("<p begin=\"1\">x</p>", "",
              "<metadata><smpte:image encoding=\"Base64\">AAAA"
              "</smpte:image></metadata>"),
     TROV_415, "iter != image.attributes_.end()"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    failure_t const failure = failure_of(row.text);
    EXPECT_EQ(failure.code_, row.code);
    // A part of the message is enough, so the text around it, such as a position in the document,
    // may change.
    EXPECT_NE(failure.text_.find(row.contains), std::string::npos) << failure.text_;
  }
}

TEST(ttml_reader, documents_beyond_the_bounds_are_refused)
{
  // The spaces alone reach the limit of 16777216 bytes, and the markup that document puts around
  // them takes it over.
  std::string const big(trov::ttml_max_document_size, ' ');
  failure_t const size = failure_of(document(big));
  EXPECT_EQ(size.code_, TROV_415);
  EXPECT_NE(size.text_.find("TTML document larger than 16777216 bytes"),
            std::string::npos);

  // The spans alone number 100, and tt, body and p around them bring the depth to 103. The spans
  // are left open, so the document is also malformed at its end; the expected TROV_415 shows that
  // the depth is checked while reading, before that end is met.
  std::string nested;
  for(uint32_t i = 0; i != trov::ttml_max_depth; ++i)
    nested += "<span>";
  failure_t const deep = failure_of(document("<p begin=\"1\">" + nested + "</p>"));
  EXPECT_EQ(deep.code_, TROV_415);
  EXPECT_NE(deep.text_.find("nested deeper than 100"), std::string::npos)
    << deep.text_;

  // Entities that expand below Expat's own amplification bound (the
  // padding comment keeps the ratio of expanded to direct input low), but
  // far beyond what the document could hold.
  std::string const dtd = "<!DOCTYPE tt [<!ENTITY a \"" + std::string(10000, 'x') +
                          "\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>";
  // Entity b is ten times the 10000 characters of a, so 400 uses expand to 40000000 characters,
  // above the limit of 33554432.
  std::string uses;
  for(int i = 0; i != 400; ++i)
    uses += "&b;";
  // The input is only about 611000 bytes, far below the size limit, so only the count of expanded
  // text can refuse it. Expansion to input is about 65 to 1 with the padding; without it the ratio
  // would be in the thousands and Expat would stop the document first with an error of its own.
  failure_t const expanded = failure_of(
    dtd + "<!--" + std::string(600000, ' ') + "-->" +
    "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><p begin=\"1\">" + uses +
    "</p></body></tt>");
  EXPECT_EQ(expanded.code_, TROV_415);
  EXPECT_NE(expanded.text_.find("TTML document expands beyond 33554432 bytes"),
            std::string::npos)
    << expanded.text_;
}

TEST(ttml_reader, tt_parameters_fill_the_model)
{
  ttml_t const ttml = read_ttml_text(cue_document(
    "begin=\"1\"", "xml:lang=\"nl\" ttp:contentProfiles=\"http://x/p\""
                   " ittp:progressivelyDecodable=\"true\" ttp:frameRate=\"24\""));
  EXPECT_EQ(ttml.lang_, "nl");
  EXPECT_EQ(ttml.profile_, "http://x/p");
  EXPECT_TRUE(ttml.progressively_decodable_);
  EXPECT_EQ(ttml.frame_rate_, 24u);
  // A parameter that is interpreted stays among the attributes of tt as well, in the form it was
  // written.
  EXPECT_EQ(ttml.tt_attributes_.at({trov::xml_namespace_uri, "lang"}), "nl");
  EXPECT_EQ(ttml.tt_attributes_.at({"http://www.w3.org/ns/ttml#parameter", "frameRate"}),
            "24");
  // The metadata namespace is always known, with a free prefix.
  EXPECT_EQ(ttml.namespaces_.at("http://www.w3.org/ns/ttml#metadata"), "ttm");
  EXPECT_EQ(ttml.namespaces_.at(trov::xml_namespace_uri), "xml");
  EXPECT_EQ(ttml.namespaces_.at(tts), "tts");

  // Without the parameters the frame rate is 30, the profile is empty and the document does not
  // count as progressively decodable.
  ttml_t const plain = read_ttml_text(cue_document("begin=\"1\""));
  EXPECT_EQ(plain.frame_rate_, 30u);
  EXPECT_TRUE(plain.profile_.empty());
  EXPECT_FALSE(plain.progressively_decodable_);
}

TEST(ttml_reader, the_2006_namespace_reads_like_the_current_one)
{
  // The two documents differ only in their default and parameter namespaces; the styling namespace
  // is the current one in both. Any difference in the results therefore comes from how the reader
  // treats the older URIs.
  auto const with = [](char const* ns, char const* parameter) {
    return std::string("<tt xmlns=\"") + ns + "\" xmlns:ttp=\"" + parameter +
           "\" xmlns:tts=\"http://www.w3.org/ns/ttml#styling\" ttp:frameRate=\"25\">"
           "<head><styling><style id=\"s1\" tts:color=\"red\"/></styling>"
           "<layout><region xml:id=\"r1\"/></layout></head>"
           "<body region=\"r1\"><div><p begin=\"00:00:01:05\" end=\"2\" style=\"s1\">"
           "a<span tts:color=\"red\">b</span><br/></p></div></body></tt>";
  };
  ttml_t const current =
    read_ttml_text(with("http://www.w3.org/ns/ttml", "http://www.w3.org/ns/ttml#parameter"));
  ttml_t const old = read_ttml_text(
    with("http://www.w3.org/2006/10/ttaf1", "http://www.w3.org/2006/10/ttaf1#parameter"));
  // The explicit 25 matters: comparing the two results alone would also pass if both had fallen
  // back to the default of 30.
  EXPECT_EQ(old.frame_rate_, 25u);
  EXPECT_EQ(old.frame_rate_, current.frame_rate_);
  EXPECT_EQ(old.head_.styles_, current.head_.styles_);
  EXPECT_EQ(old.head_.regions_, current.head_.regions_);
  EXPECT_EQ(old.body_attributes_, current.body_attributes_);
  ASSERT_EQ(old.body_elements_.size(), 1u);
  // The element's name is plain, without its namespace, as it is for elements in the current
  // namespace.
  EXPECT_EQ(old.body_elements_[0].name_, "div");
  ASSERT_EQ(old.cues_.size(), 1u);
  ASSERT_EQ(current.cues_.size(), 1u);
  EXPECT_EQ(old.cues_[0], current.cues_[0]);
  // Five frames at 25 per second are 0.2 s, so the cue begins at 1200000. This also shows that the
  // rate was read through the older parameter namespace.
  EXPECT_EQ(old.cues_[0].begin_, 1200000u);
  EXPECT_EQ(old.cues_[0].html_, "a<span tts:color=\"red\">b</span><br />");
  // A style's plain id becomes xml:id; a region keeps what it has.
  EXPECT_EQ(old.head_.styles_.at(0).at({trov::xml_namespace_uri, "id"}), "s1");
  // The plain id is replaced, not copied, so the style does not end up with two ids.
  EXPECT_EQ(old.head_.styles_.at(0).count({"", "id"}), 0u);
}

TEST(ttml_reader, cue_content_is_kept_as_escaped_markup)
{
  // The content mixes the cases that matter when markup is written out again: references in text
  // and in an attribute value, an empty element, a foreign prefix declared inside the cue and a
  // default namespace declared there.
  ttml_t const ttml = read_ttml_text(document(
    "<p begin=\"1\" end=\"2\" xml:id=\"c1\" tts:textAlign=\"center\">Hello "
    "<span tts:color=\"#ff0000\" title=\"a &amp; b &lt;c&gt;\">red &amp; &quot;bold&quot;</span>"
    "<br/>'x'<other:tag xmlns:other=\"urn:other\" other:a=\"1\"/>"
    "<q xmlns=\"urn:plain\">in a default namespace</q></p>"));
  ASSERT_EQ(ttml.cues_.size(), 1u);
  ttml_t::cue_t const& cue = ttml.cues_[0];
  EXPECT_EQ(cue.name_, "p");
  // Text is decoded by the parser and escaped again, so quotes and apostrophes come out as
  // entities even where the source had them bare. Empty elements end with a space and a slash. The
  // namespace declarations are not repeated in the content.
  EXPECT_EQ(cue.html_,
            "Hello <span tts:color=\"#ff0000\" title=\"a &amp; b &lt;c&gt;\">"
            "red &amp; &quot;bold&quot;</span><br />&apos;x&apos;"
            "<other:tag other:a=\"1\" /><q>in a default namespace</q>");
  // Two attributes are left of four, as begin and end were taken for the cue's times.
  EXPECT_EQ(cue.attributes_.size(), 2u);
  EXPECT_EQ(cue.attributes_.at({trov::xml_namespace_uri, "id"}), "c1");
  EXPECT_EQ(cue.attributes_.at({tts, "textAlign"}), "center");
  // The declaration left out of the content is kept here, so that the prefix used in the markup
  // can be bound on the written document. This is why one prefix for two namespaces within cue
  // content is refused above.
  EXPECT_EQ(ttml.namespaces_.at("urn:other"), "other");
}

TEST(ttml_reader, body_wrappers_before_the_first_cue_are_kept_once)
{
  struct row_t
  {
    char const* what;
    char const* body;
    std::vector<std::string> wrappers;
    std::vector<std::string> cue_names;
  };
  // A wrapper is an element without times that is opened before the first cue; the second div
  // comes after a cue and is not kept. The first element with a time is the cue, whatever its
  // name: a timed div takes its paragraph as content, and a timed span makes the untimed p around
  // it a wrapper. An element of a foreign namespace is named by URI, local name and prefix. White
  // space in an untimed p is not taken for text.
  row_t const rows[] = {
    {"two divs", "<div xml:lang=\"en\"><p begin=\"1\">a</p></div><div><p begin=\"2\">b</p></div>",
     {"div"}, {"p", "p"}},
    {"nested divs", "<div><div region=\"r\"><p begin=\"1\">a</p><p begin=\"2\">b</p></div></div>",
     {"div", "div"}, {"p", "p"}},
    {"timed div", "<div begin=\"1\" end=\"2\"><p>a</p></div>", {}, {"div"}},
    {"timed span in untimed p", "<div><p><span begin=\"1\">a</span></p></div>",
     {"div", "p"}, {"span"}},
    {"foreign wrapper", "<x:group xmlns:x=\"urn:x\"><p begin=\"1\">a</p></x:group>",
     {"urn:x|group|x"}, {"p"}},
    {"no cue", "<div><p>   </p></div>", {"div", "p"}, {}},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    ttml_t const ttml = read_ttml_text(document(row.body));
    std::vector<std::string> wrappers;
    for(auto const& element : ttml.body_elements_)
      wrappers.push_back(element.name_);
    EXPECT_EQ(wrappers, row.wrappers);
    std::vector<std::string> names;
    for(auto const& cue : ttml.cues_)
      names.push_back(cue.name_);
    EXPECT_EQ(names, row.cue_names);
  }
  // Attributes of a wrapper are kept with it, so the language and colour set on the div still
  // apply to the cues under it.
  ttml_t const ttml = read_ttml_text(document(
    "<div xml:lang=\"en\" tts:color=\"red\"><p begin=\"1\">a</p></div>"));
  EXPECT_EQ(ttml.body_elements_.at(0).attributes_.at({tts, "color"}), "red");
  EXPECT_EQ(ttml.body_elements_.at(0).attributes_.at({trov::xml_namespace_uri, "lang"}),
            "en");
}

TEST(ttml_reader, head_records_and_unknown_elements)
{
  // Elements the reader has no use for stand among the known ones at several levels, such as
  // agent, junk and the child of a style. They must be passed over without a failure and without
  // disturbing the records around them.
  ttml_t const ttml = read_ttml_text(document(
    "<p begin=\"1\">a</p>", "",
    "<metadata xmlns:ttm=\"http://www.w3.org/ns/ttml#metadata\" a=\"1\">"
    "<ttm:title>T &amp; t</ttm:title><ttm:desc>D</ttm:desc>"
    "<ttm:copyright>C</ttm:copyright><ttm:agent/><ttm:unknown>u</ttm:unknown>"
    "<smpte:information m=\"1\"/></metadata>"
    "<smpte:information h=\"2\"/><ttp:profile use=\"x\"/><unknown/>"
    "<styling s=\"1\"><style xml:id=\"a\"/><style id=\"b\"><x/></style><junk/></styling>"
    "<layout l=\"1\"><region xml:id=\"r1\"><style tts:color=\"red\"/></region>"
    "<region id=\"r2\"/></layout>"));
  ttml_t::head_t const& head = ttml.head_;
  // The title is stored as decoded text with a bare ampersand, unlike the content of a cue, which
  // is stored as escaped markup.
  EXPECT_EQ(head.metadata_.title_, "T & t");
  EXPECT_EQ(head.metadata_.desc_, "D");
  EXPECT_EQ(head.metadata_.copyright_, "C");
  EXPECT_EQ(head.metadata_.attributes_.at({"", "a"}), "1");
  // An information element is kept apart by its place: the one in metadata belongs to the metadata
  // and the one directly under head to the head, so neither overwrites the other.
  EXPECT_EQ(head.metadata_.information_.at({"", "m"}), "1");
  EXPECT_EQ(head.information_.at({"", "h"}), "2");
  EXPECT_EQ(head.styling_attributes_.at({"", "s"}), "1");
  // The style nested in region r1 is not counted here; only the children of styling are entries of
  // this list.
  ASSERT_EQ(head.styles_.size(), 2u);
  EXPECT_EQ(head.styles_[1].at({trov::xml_namespace_uri, "id"}), "b");
  EXPECT_EQ(head.layout_attributes_.at({"", "l"}), "1");
  ASSERT_EQ(head.regions_.size(), 2u);
  EXPECT_EQ(head.regions_[1].at({"", "id"}), "r2");
}

// A 1x1 PNG-like byte string and its base64 text.
constexpr char picture_a[] = "iVBORw0KGgoAAAANSUhEUgAAAAE=";
// Different bytes from picture_a, so the two images must end up with different names.
constexpr char picture_b[] = "R0lGODlhAQABAAAAACw=";

// The images go into a metadata element within head, and the cues directly into body.
std::string image_document(std::string const& images, std::string const& cues)
{
  return document(cues, "", "<metadata>" + images + "</metadata>");
}

TEST(ttml_reader, images_are_named_by_their_bytes)
{
  // The three cues refer to an image with the number sign, to one without it and to an id the
  // document does not define. One image is named by xml:id and the other by a plain id, and both
  // kinds have to be found.
  ttml_t const one = read_ttml_text(image_document(
    std::string("<smpte:image xml:id=\"img1\" encoding=\"Base64\" imagetype=\"PNG\">") +
      picture_a + "</smpte:image>"
      "<smpte:image id=\"img2\" encoding=\"Base64\">" + picture_b + "</smpte:image>",
    "<div begin=\"1\" end=\"2\" smpte:backgroundImage=\"#img1\"/>"
    "<div begin=\"2\" end=\"3\" smpte:backgroundImage=\"img2\"/>"
    "<div begin=\"3\" end=\"4\" smpte:backgroundImage=\"#other\"/>"));
  // The first picture again under another id, to show that the name comes from the bytes alone and
  // is the same across documents.
  ttml_t const two = read_ttml_text(image_document(
    std::string("<smpte:image xml:id=\"x\" encoding=\"Base64\">") + picture_a +
      "</smpte:image>",
    "<div begin=\"1\" end=\"2\" smpte:backgroundImage=\"#x\"/>"));
  auto const& images = one.head_.metadata_.images_;
  ASSERT_EQ(images.size(), 2u);
  std::string const id_a = images[0].attributes_.at({trov::xml_namespace_uri, "id"});
  std::string const id_b = images[1].attributes_.at({trov::xml_namespace_uri, "id"});
  // A 32-bit hash in hexadecimal takes 8 digits, leading zeros included.
  EXPECT_EQ(id_a.size(), 8u);
  EXPECT_NE(id_a, id_b);
  // The data is stored decoded, so an encoding attribute would no longer be true of it. Attributes
  // that still hold, such as imagetype, are kept.
  EXPECT_EQ(images[0].attributes_.count({"", "encoding"}), 0u);
  EXPECT_EQ(images[0].attributes_.at({"", "imagetype"}), "PNG");
  // The plain id gives way to the new xml:id, which is the name the cues now refer to.
  EXPECT_EQ(images[1].attributes_.count({"", "id"}), 0u);
  // The base64 text has 28 characters in 7 groups of 4; at 3 bytes a group, less one for the
  // padding, that is 20 bytes.
  EXPECT_EQ(buckets_size(images[0].data_.get()), 20u);
  // The same picture under another name in another document.
  EXPECT_EQ(two.head_.metadata_.images_.at(0).attributes_.at(
              {trov::xml_namespace_uri, "id"}),
            id_a);
  EXPECT_EQ(two.cues_.at(0).background_image(), "#" + id_a);
  EXPECT_EQ(one.cues_.at(0).background_image(), "#" + id_a);
  EXPECT_EQ(one.cues_.at(1).background_image(), "#" + id_b);
  // A reference that matches no image in the document is left as it was.
  EXPECT_EQ(one.cues_.at(2).background_image(), "#other");
  // The cue has no text, but its image counts as content, so it must not be taken for an empty cue
  // and dropped.
  EXPECT_FALSE(one.cues_.at(0).empty());
  // 32-bit FNV-1a of the bytes, upper-case hexadecimal.
  std::vector<uint8_t> bytes;
  trov::base64_decode_to_vector(std::string(picture_a), bytes);
  uint32_t hash = 2166136261u;
  // The byte is mixed in before the multiplication, which is what sets FNV-1a apart from FNV-1.
  // The product wraps at 32 bits, as unsigned arithmetic does, and the hash depends on that.
  for(uint8_t byte : bytes)
    hash = (hash ^ byte) * 16777619u;
  // Eight digits and the terminating zero.
  char expected[9];
  std::snprintf(expected, sizeof(expected), "%08X", hash);
  EXPECT_EQ(id_a, expected);
}

TEST(ttml_reader, default_region)
{
  struct row_t
  {
    char const* what;
    char const* layout;
    char const* region;
    std::size_t regions;
  };
  // A cue without a region gets the id of the first region in the layout, from xml:id or a plain
  // id. Where there is no layout a region named speaker is added, so the count goes from 0 to 1;
  // where a region exists, with an id or without, no second one is added.
  row_t const rows[] = {
    {"no layout", "", "speaker", 1},
    {"first region by xml:id", "<layout><region xml:id=\"r1\"/><region xml:id=\"r2\"/></layout>",
     "r1", 2},
    {"first region by id", "<layout><region id=\"bottom\"/></layout>", "bottom", 1},
    {"first region without id", "<layout><region tts:origin=\"0% 0%\"/></layout>",
     "speaker", 1},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    // The second cue names its own region, which the default must not replace, even though the
    // document declares no region of that name.
    ttml_t const ttml = read_ttml_text(
      document("<p begin=\"1\">a</p><p begin=\"2\" region=\"mine\">b</p>", "", row.layout),
      true);
    EXPECT_EQ(ttml.head_.regions_.size(), row.regions);
    EXPECT_EQ(ttml.cues_.at(0).attributes_.at({"", "region"}), row.region);
    EXPECT_EQ(ttml.cues_.at(1).attributes_.at({"", "region"}), "mine");
  }
  // This document has neither a head nor a styling prefix, so the region and the namespace its
  // attributes need both have to come from the reader.
  ttml_t const added = read_ttml_text(
    "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><p begin=\"1\">a</p></body></tt>", true);
  ttml_t::attributes_t const& region = added.head_.regions_.at(0);
  EXPECT_EQ(region.at({trov::xml_namespace_uri, "id"}), "speaker");
  EXPECT_EQ(region.at({tts, "origin"}), "10% 85%");
  EXPECT_EQ(region.at({tts, "extent"}), "80% 10%");
  EXPECT_EQ(added.namespaces_.at(tts), "tts");
  // Without the request the same document is left alone: no region is added and the cue gets no
  // region attribute.
  ttml_t const without = read_ttml_text(
    "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><p begin=\"1\">a</p></body></tt>");
  EXPECT_TRUE(without.head_.regions_.empty());
  EXPECT_EQ(without.cues_.at(0).attributes_.count({"", "region"}), 0u);
}

TEST(ttml_reader, pieces_of_any_size_read_alike)
{
  std::string const text = document(
    "<div><p begin=\"00:00:01.250\" end=\"2\">a<span tts:color=\"red\">b</span></p></div>");
  ttml_t const whole = read_ttml_text(text);
  // The pieces cut tags, attribute values and text at arbitrary places; with a size of 1 the cut
  // falls after every byte. The reader has to carry its state across pieces, so that text arriving
  // in parts gives the same cue as text read whole.
  for(std::size_t piece : {1u, 7u, 64u})
  {
    ttml_t const pieces = read_ttml_text(text, false, piece);
    // Asserted first, because the lines below index the list and would read past its end if the
    // cue were missing.
    ASSERT_EQ(pieces.cues_.size(), 1u);
    EXPECT_EQ(pieces.cues_[0], whole.cues_[0]);
    // The begin time is compared on its own, so the check does not depend on whether comparing two
    // cues includes their times.
    EXPECT_EQ(pieces.cues_[0].begin_, whole.cues_[0].begin_);
  }
}

} // namespace
