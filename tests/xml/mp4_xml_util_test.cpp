/*
 * Feeds small XML documents through the library's parser and compares what the stock element
 * parsers leave in their targets: text, bytes, URLs, decoded hexadecimal and Base64, and
 * serialized copies. `parse` starts from a `leaf_dispatcher`, which picks a stock parser by an
 * element's local name and binds it to one field of a shared `targets_t`; unknown names go to the
 * serializer. Failures come back through `parse_failure` as a code and a message. Serializer
 * results are checked as exact strings, then parsed again by `outline_parser` or `tree_parser` for
 * comparison with the original, and at the end read by xmllint.
 */
#include "xml/mp4_xml_util.h"

#include "core/mp4_exception.h"
#include "support/temp_files.h"
#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_writer.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using trov::xml_element_parser;

// The targets of one document and the parsers bound to them: the document
// element holds leaf elements named after the stock parser that reads them.
struct targets_t
{
  // `copy_writer` starts out pointing into this object's own `builder`, so a copied `targets_t`
  // would still write through the writer of its source. The tests keep each one as a local and
  // pass it by reference or pointer.
  targets_t() : buckets(trov::buckets_create()), copy_writer(&builder.writer_)
  {
  }

  std::string text;
  std::vector<uint8_t> bytes;
  trov::url_t url;
  std::vector<uint8_t> hex;
  std::vector<uint8_t> base64;
  trov::unique_buckets_ptr buckets;
  trov::xml_text_builder_t builder;
  // Looked up each time an element falls through to the serializer, so a test may point it at
  // another writer as long as it does so before calling `parse`.
  trov::indent_writer_t* copy_writer;
};

// Serves at two levels: as the root it receives the document element as a child, and for `doc` it
// returns another dispatcher on the same targets, whose children are the leaves. Elements inside a
// leaf go to that leaf's own parser, so a `doc` nested in a copied element is copied, not
// dispatched.
struct leaf_dispatcher : xml_element_parser
{
  explicit leaf_dispatcher(targets_t* t) : t_(t) {}

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t length,
                   char const** atts) override
  {
    // Only the local part is compared, so a prefix or namespace does not change which parser is
    // chosen.
    std::string const local = trov::xml_split_name(name, length).local_name_;
    if(local == "string")
      return std::make_unique<trov::xml_element_string>(&t_->text);
    if(local == "vector")
      return std::make_unique<trov::xml_element_vector>(&t_->bytes);
    if(local == "url")
      return std::make_unique<trov::xml_element_url>(&t_->url);
    if(local == "base16")
      return std::make_unique<trov::xml_element_base16>(&t_->hex);
    if(local == "base64")
      return std::make_unique<trov::xml_element_base64>(&t_->base64);
    if(local == "buckets")
      return std::make_unique<trov::xml_element_base64_to_buckets>(
        t_->buckets.get());
    if(local == "doc")
      return std::make_unique<leaf_dispatcher>(t_);
    // The serializer gets the full name and the attributes, not `local`, because it has to write
    // the start tag itself, with the namespace that belongs to it.
    return std::make_unique<trov::xml_element_serializer>(t_->copy_writer,
                                                          name, length, atts);
  }

  // Borrowed. The targets must outlive the parser, which holds since the parser is a local of
  // `parse` and the targets belong to its caller.
  targets_t* t_;
};

// Parses `doc` (in pieces of `chunk` bytes; 0: whole) into the targets.
void parse(targets_t& t, std::string const& doc, bool namespaces = true,
           std::size_t chunk = 0)
{
  // A new parser for each call, while the targets are the caller's. Calling `parse` twice on the
  // same targets therefore shows whether an element appends to its field or replaces it.
  trov::xml_parser_t parser(nullptr, std::make_unique<leaf_dispatcher>(&t),
                            namespaces);
  if(chunk == 0)
  {
    parser(doc.data(), doc.data() + doc.size(), true);
    return;
  }
  // `std::min` cuts the last piece short: 20 bytes in chunks of 7 go in as 0-7, 7-14 and 14-20.
  // None of these calls is marked as the last one, since the loop does not single out the final
  // piece.
  for(std::size_t i = 0; i < doc.size(); i += chunk)
    parser(doc.data() + i, doc.data() + std::min(doc.size(), i + chunk),
           false);
  // An empty range with the final flag set ends the document; without it the parser would never be
  // told that the input is complete.
  parser(doc.data(), doc.data(), true);
}

struct failure_t
{
  trov_result code;
  std::string text;
};

// Parses in one call with namespaces on and returns the code and message of the `trov::exception`
// thrown. If nothing is thrown, the test is marked as failed but goes on with TROV_OK and an empty
// text, so the caller's own comparisons fail as well. Other exception types are not caught here.
failure_t parse_failure(std::string const& doc)
{
  targets_t t;
  try
  {
    parse(t, doc);
  }
  catch(trov::exception const& e)
  {
    return { e.get_result(), e.what() };
  }
  ADD_FAILURE() << "no failure for " << doc;
  return { TROV_OK, "" };
}

std::string copied_text(targets_t& t)
{
  std::vector<uint8_t> const bytes =
    trov::buckets_flatten_to_vector(t.builder.buckets_.get());
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> bytes_of(std::string const& text)
{
  return std::vector<uint8_t>(text.begin(), text.end());
}

// ---------------------------------------------------------------------------
// Text and bytes
// ---------------------------------------------------------------------------

TEST(xml_element_string, collects_direct_text_untrimmed)
{
  std::string const doc =
    "<doc><string> a &amp; <skip>dropped<x>too</x></skip>\n b\xc3\xa9 "
    "<![CDATA[<c>]]></string><string>+more</string></doc>";
  // One-byte pieces cut through the entity, the two-byte character and the CDATA markers; the
  // result must not depend on where the input is cut. The preset "kept:" and the second `string`
  // element show that text is appended, and the text of `skip` and its child is left out.
  for(std::size_t chunk : { 0, 1, 7 })
  {
    targets_t t;
    t.text = "kept:";
    parse(t, doc, true, chunk);
    EXPECT_EQ(t.text, "kept: a & \n b\xc3\xa9 <c>+more") << chunk;
  }
}

TEST(xml_element_vector, appends_text_as_bytes)
{
  targets_t t;
  t.bytes = { 0xff };
  // The parser turns CR LF into a single line feed before the text is delivered, as XML requires,
  // so only '\n' is expected. The text of the child `b` is dropped and the preset 0xff stays in
  // front.
  parse(t, "<doc><vector>A\xc3\xa9<b>x</b>\r\nZ</vector></doc>");
  EXPECT_EQ(t.bytes,
            (std::vector<uint8_t>{ 0xff, 'A', 0xc3, 0xa9, '\n', 'Z' }));
}

// ---------------------------------------------------------------------------
// URLs
// ---------------------------------------------------------------------------

TEST(xml_element_url, replaces_the_target)
{
  targets_t t;
  t.url = trov::url_t("http://old.example/");
  // Fed one byte at a time, the URL can only be parsed once its text is complete. The entity is
  // resolved first, so the query separator arrives as a plain '&', and `path_` holds the decoded
  // form, with %20 as a space.
  parse(t, "<doc><url>https://cdn.example:8443/a%20b/c.ism?x=1&amp;y=2"
           "</url></doc>",
        true, 1);
  EXPECT_EQ(t.url.scheme_, "https");
  EXPECT_EQ(t.url.authority_, "cdn.example:8443");
  EXPECT_EQ(t.url.path_, "/a b/c.ism");
  EXPECT_EQ(t.url, trov::url_t("https://cdn.example:8443/a%20b/c.ism?x=1&y=2"));

  // An empty element gives the empty URL.
  parse(t, "<doc><url/></doc>");
  EXPECT_TRUE(t.url.empty());
}

TEST(xml_element_url, failures_pass_through)
{
  // The column counts through the end tag: 5 for `<doc>`, 5 for `<url>`, 12 for the text and 6 for
  // `</url>` make 28. The bad escape is thus reported when the element ends, not where the %zz
  // stands.
  failure_t const escape = parse_failure("<doc><url>http://h/%zz</url></doc>");
  EXPECT_EQ(escape.code, TROV_415);
  EXPECT_EQ(escape.text, "Invalid escape sequence. parsing aborted @ line 1 "
                         "col 28");

  // This URL fails in a different way from a bad escape, with TROV_500. `rfind` with position 0
  // can match only at the start, so the check fixes the beginning of the message and leaves the
  // rest open.
  failure_t const drive = parse_failure("<doc><url>c:/x</url></doc>");
  EXPECT_EQ(drive.code, TROV_500);
  EXPECT_EQ(drive.text.rfind("precondition failed ", 0), 0u) << drive.text;
}

// ---------------------------------------------------------------------------
// Hexadecimal
// ---------------------------------------------------------------------------

TEST(xml_element_base16, decodes_pairs)
{
  targets_t t;
  t.hex = { 0x01 };
  // The start tags take 13 bytes, so the first digit pair lies at offsets 13 and 14 and the cut at
  // 14 splits it. A digit left over from one piece must be joined with the next. Upper and lower
  // case digits are mixed, and the preset 0x01 must stay in front.
  parse(t, "<doc><base16>00112233445566778899aAbBcCdDeEfF</base16></doc>",
        true, 7);
  EXPECT_EQ(t.hex, (std::vector<uint8_t>{ 0x01, 0x00, 0x11, 0x22, 0x33, 0x44,
                                          0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                          0xbb, 0xcc, 0xdd, 0xee, 0xff }));
}

TEST(xml_element_base16, refuses_white_space_and_odd_lengths)
{
  // 32 digits, a complete 16-byte value, so that each case below fails only because of what is
  // added or removed.
  std::string const digits = "0123456789abcdef0123456789ABCDEF";
  struct hex_case
  {
    std::string text;
    trov_result code;
  };
  // An illegal character takes precedence over an odd length: 32 digits and one line feed make 33
  // characters, yet the code is TROV_500. Two line feeds give an even length and are refused too,
  // so blanks are not skipped even at the end. Only 31 clean digits give TROV_415.
  hex_case const cases[] = {
    { "\n" + digits, TROV_500 },
    { digits + "\n", TROV_500 },
    { digits + "\n\n", TROV_500 },
    { digits.substr(0, 16) + " " + digits.substr(16), TROV_500 },
    { "0g", TROV_500 },
    { digits.substr(0, 31), TROV_415 },
  };
  for(hex_case const& c : cases)
  {
    SCOPED_TRACE(c.text);
    targets_t t;
    // A byte already in the target makes both kinds of damage visible: decoded bytes added before
    // the failure was found, and a target that was cleared.
    t.hex = { 0x42 };
    try
    {
      parse(t, "<doc><base16>" + c.text + "</base16></doc>");
      ADD_FAILURE();
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), c.code);
      // Only the odd-length case has a fixed position: 5 for `<doc>`, 8 for `<base16>`, 31 digits
      // and 9 for `</base16>` make column 53. The other cases fail at different places, so only
      // the reason is looked for.
      if(c.code == TROV_415)
        EXPECT_EQ(std::string(e.what()), "Trailing hex16 character. parsing "
                                         "aborted @ line 1 col 53");
      else
        EXPECT_NE(std::string(e.what()).find(
                    "Illegal character in hex16 string"),
                  std::string::npos)
          << e.what();
    }
    // A failed element leaves the target as it was.
    EXPECT_EQ(t.hex, std::vector<uint8_t>{ 0x42 });
  }
}

// ---------------------------------------------------------------------------
// Base64
// ---------------------------------------------------------------------------

// 96 bytes: 128 Base64 characters, broken into lines of `width` characters.
std::string base64_lines(std::string const& text, std::size_t width,
                         char const* newline)
{
  std::string out;
  // `substr` stops at the end of the text, so the last line may be shorter: 128 characters at
  // width 76 give lines of 76 and 52. The line ending follows the last line as well.
  for(std::size_t i = 0; i < text.size(); i += width)
    out += text.substr(i, width) + newline;
  return out;
}

TEST(xml_element_base64, lines_between_groups_decode_the_same)
{
  // 96 is a multiple of 3, so the encoding is 96 / 3 * 4 = 128 characters without padding. The
  // values wrap at 256, for example 7 * 37 + 11 = 270 becomes 14, which spreads them over the byte
  // range.
  std::vector<uint8_t> payload;
  for(int i = 0; i < 96; ++i)
    payload.push_back(static_cast<uint8_t>(i * 37 + 11));
  std::string const encoded = trov::base64_encode_to_string(payload);
  ASSERT_EQ(encoded.size(), 128u);

  // Both widths are multiples of 4, so every line break falls between two groups of four
  // characters. The last form also has blanks before the first group, after the last one, and as
  // indentation on each line.
  std::string const forms[] = {
    encoded,
    base64_lines(encoded, 64, "\n"),
    base64_lines(encoded, 76, "\n"),
    "\n    " + base64_lines(encoded, 64, "\r\n    "),
  };
  for(std::string const& form : forms)
  {
    targets_t t;
    parse(t, "<doc><base64>" + form + "</base64></doc>", true, 7);
    EXPECT_EQ(t.base64, payload) << form;
  }
}

TEST(xml_element_base64, rfc4648_vectors_and_padding)
{
  targets_t t;
  // The elements decode to "foobar", "fo", "f" and nothing, one after the other into the same
  // vector. Padding ends the data of its own element only, so the next element can still append.
  parse(t, "<doc><base64>Zm9vYmFy</base64><base64>Zm8=</base64>"
           "<base64>Zg==</base64><base64/></doc>");
  EXPECT_EQ(t.base64, bytes_of("foobarfof"));
}

TEST(xml_element_base64, failures_pass_through)
{
  // The first line feed stands after the whole group Zm9v and is accepted; the second cuts the
  // group YmFy in half, and that is what is refused. White space is allowed between groups but not
  // inside one.
  failure_t const split = parse_failure("<doc><base64>Zm9v\nYm\nFy</base64></doc>");
  EXPECT_EQ(split.code, TROV_415);
  EXPECT_EQ(split.text.rfind("Invalid base64 character. parsing aborted @ ", 0),
            0u)
    << split.text;

  failure_t const bad = parse_failure("<doc><base64>Zm9v!A==</base64></doc>");
  EXPECT_EQ(bad.code, TROV_415);
  EXPECT_EQ(bad.text.rfind("Invalid base64 character. ", 0), 0u) << bad.text;

  // Four characters form a whole group and the fifth is left alone. This is found only when the
  // text ends, hence a message about the end of the input instead of an invalid character.
  failure_t const end = parse_failure("<doc><base64>Zm9vY</base64></doc>");
  EXPECT_EQ(end.code, TROV_415);
  EXPECT_EQ(end.text.rfind("base64_decode: unexpected end of file?. parsing "
                           "aborted @ line 1 col ",
                           0),
            0u)
    << end.text;
}

TEST(xml_element_base64_to_buckets, appends_to_the_chain)
{
  targets_t t;
  // The chain already holds data when parsing starts, so the decoded bytes must land behind it.
  // The two elements then add "foobar" and "!".
  trov::bucket_writer(t.buckets.get(), 0).write_string("head:");
  parse(t, "<doc><buckets>\n  Zm9v\n  YmFy\n</buckets>"
           "<buckets>IQ==</buckets></doc>");
  std::vector<uint8_t> const bytes =
    trov::buckets_flatten_to_vector(t.buckets.get());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "head:foobar!");

  // Padding right after a complete group is an error: Zm9v already yields three bytes and leaves
  // nothing to pad.
  failure_t const bad = parse_failure("<doc><buckets>Zm9v=</buckets></doc>");
  EXPECT_EQ(bad.code, TROV_415);
}

// ---------------------------------------------------------------------------
// Serializer
// ---------------------------------------------------------------------------

struct copy_case
{
  // `name` labels a failure through SCOPED_TRACE, and `namespaces` is handed to the parser. `copy`
  // starts with a line feed because the indenting writer puts each copied top-level element on a
  // new line.
  char const* name;
  std::string doc;
  bool namespaces;
  std::string copy;
};

TEST(xml_element_serializer, copies_elements)
{
  // In the expected copies a child is indented by two spaces per level, and declarations and
  // attributes each take a line one level deeper than their element. That layout appears only
  // where the element has no text. A declaration is written just where the namespace changes: `b`
  // inherits urn:u, `c` needs an empty default to leave it, and `d` inherits that.
  copy_case const cases[] = {
    { "namespace written once, empty default for no namespace",
      "<doc><a xmlns=\"urn:u\"><b/><c xmlns=\"\"><d/></c></a></doc>", true,
      "\n<a\n  xmlns=\"urn:u\">\n  <b />\n  <c\n    xmlns=\"\">\n    <d />\n"
      "  </c>\n</a>" },
    { "one declaration per attribute prefix, before the attributes",
      "<doc><a xmlns:p=\"urn:p\" p:x=\"1\" y=\"2\" p:z=\"3\"/></doc>", true,
      "\n<a\n  xmlns:p=\"urn:p\"\n  p:x=\"1\"\n  y=\"2\"\n  p:z=\"3\" />" },
    { "white space only is text like any other",
      "<doc><a>\n   \t\r\n  </a></doc>", true, "\n<a>\n   \t\n  </a>" },
    { "no content ends with />", "<doc><a></a></doc>", true, "\n<a />" },
    { "element prefix dropped, namespace as default declaration",
      "<doc><cenc:pssh xmlns:cenc=\"urn:mpeg:cenc:2013\">  AAAA\n"
      "</cenc:pssh></doc>",
      true, "\n<pssh\n  xmlns=\"urn:mpeg:cenc:2013\">  AAAA\n</pssh>" },
    { "text kept exactly, escaped, mixed with children",
      "<doc><a t=\"&lt;&amp;&quot;'\">\n  one &lt; two\n  <b>x&amp;y</b>"
      "  three  <c/>\n</a></doc>",
      true,
      "\n<a\n  t=\"&lt;&amp;&quot;&apos;\">\n  one &lt; two\n  <b>x&amp;y</b>"
      "  three  <c />\n</a>" },
    { "xml:lang keeps its prefix",
      "<doc><p xml:lang=\"en\">hi</p></doc>", true,
      "\n<p\n  xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"\n"
      "  xml:lang=\"en\">hi</p>" },
    { "without namespace processing names are copied as written",
      "<doc><p:a xmlns:p=\"u\" p:x=\"1\"><p:b/></p:a></doc>", false,
      "\n<p:a\n  xmlns:p=\"u\"\n  p:x=\"1\">\n  <p:b />\n</p:a>" },
  };
  for(copy_case const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Whole and byte by byte: the copy must not show where the parser cut the text into pieces.
    for(std::size_t chunk : { 0, 1 })
    {
      targets_t t;
      parse(t, c.doc, c.namespaces, chunk);
      EXPECT_EQ(copied_text(t), c.copy);
      // Back at zero, every level opened for a start tag has been closed again, so another copy
      // could follow at the same depth.
      EXPECT_EQ(t.builder.writer_.indent_, 0);
    }
  }
}

TEST(xml_element_serializer, several_copies_in_a_row_compact)
{
  targets_t t;
  // Shares the builder's bucket writer, so `copied_text` still finds the output. The blanks
  // between the two elements belong to `doc`, which the dispatcher handles, and so they are not
  // copied. In the second copy urn:pr is declared twice: as the default for the element, and with
  // its prefix because an attribute cannot use the default namespace.
  trov::indent_writer_t compact(*t.builder.bucket_writer_, true);
  t.copy_writer = &compact;
  parse(t, "<doc>\n  <cenc:pssh xmlns:cenc=\"urn:mpeg:cenc:2013\">AAAA"
           "</cenc:pssh>\n  <pr:pro xmlns:pr=\"urn:pr\" pr:v=\"4\">BBBB</pr:pro>"
           "\n</doc>");
  EXPECT_EQ(copied_text(t), "<pssh xmlns=\"urn:mpeg:cenc:2013\">AAAA</pssh>"
                            "<pro xmlns=\"urn:pr\" xmlns:pr=\"urn:pr\" "
                            "pr:v=\"4\">BBBB</pro>");
}

// Collects every element's expanded name with its attributes and text, to
// compare a copy with its original.
struct outline_parser : xml_element_parser
{
  explicit outline_parser(std::string* out) : out_(out) {}

  // Writes each start as it arrives and gives the child a parser on the same string, so the
  // outline is in document order. The attribute list is pairs of name and value, ended by a null
  // name.
  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t length,
                   char const** atts) override
  {
    trov::xml_name_parts_t const parts = trov::xml_split_name(name, length);
    *out_ += "{" + parts.namespace_uri_ + "}" + parts.local_name_ + "(";
    for(; atts[0] != nullptr; atts += 2)
    {
      trov::xml_name_parts_t const a =
        trov::xml_split_name(atts[0], std::strlen(atts[0]));
      *out_ += " {" + a.namespace_uri_ + "}" + a.local_name_ + "=" + atts[1];
    }
    *out_ += ")";
    return std::make_unique<outline_parser>(out_);
  }

  void characters(char const* first, char const* last) override
  {
    // Blanks at both ends of each delivered piece are dropped, which makes the outline blind to
    // the writer's layout. Trimming the right side starts from `f`, so a piece of nothing but
    // blanks becomes an empty range.
    char const* f = trov::trim_left(first, last);
    char const* l = trov::trim_right(f, last);
    out_->append(f, l);
  }

  // The end mark keeps nesting apart from sequence: a child inside its parent ends in two slashes
  // in a row, while two siblings have one after each.
  void end_element(char const*) override { *out_ += "/"; }

  std::string* out_;
};

std::string outline(std::string const& doc)
{
  std::string out;
  trov::xml_parser_t parser(nullptr, std::make_unique<outline_parser>(&out),
                            true);
  parser(doc.data(), doc.data() + doc.size(), true);
  return out;
}

TEST(xml_element_serializer, copy_reads_back_as_the_original)
{
  // Brings together unused and used prefixes, prefixed attributes, escapes, and an element that
  // leaves the default namespace with a child that returns to one. The copy spells prefixes and
  // declarations differently, so the two are compared by expanded names instead of as strings.
  std::string const original =
    "<cpix:ContentProtectionData xmlns:cpix=\"urn:dashif:org:cpix\" "
    "xmlns:cenc=\"urn:mpeg:cenc:2013\" xmlns:pr=\"urn:pr\" "
    "cenc:default_KID=\"1\" pr:v=\"a&amp;b\">"
    "<cenc:pssh>AAAA</cenc:pssh>"
    "<pr:pro pr:x=\"&lt;\">B&gt;B</pr:pro>"
    "<plain xmlns=\"\" xml:lang=\"en\"><cpix:inner/></plain>"
    "</cpix:ContentProtectionData>";
  targets_t t;
  parse(t, "<doc>" + original + "</doc>");
  std::string const copy = copied_text(t);
  EXPECT_EQ(outline(copy), outline(original)) << copy;
}

// The element tree of a document, as exact as the copy promises: names,
// attributes and every character of text, except the text of an element
// whose text is nothing but writer layout (a line feed and spaces before
// every child and before its end tag) between child elements: the copy of
// an element without text adds it, so it compares as no text.
struct tree_parser : xml_element_parser
{
  // Starts with one empty text run, the one before the first child. From then on `texts_` has
  // exactly one entry more than `children_`.
  tree_parser(std::string* out, std::string head)
    : out_(out), head_(std::move(head)), texts_(1)
  {
  }

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t length,
                   char const** atts) override
  {
    trov::xml_name_parts_t const parts = trov::xml_split_name(name, length);
    std::string head = "{" + parts.namespace_uri_ + "}" + parts.local_name_;
    for(; atts[0] != nullptr; atts += 2)
    {
      trov::xml_name_parts_t const a =
        trov::xml_split_name(atts[0], std::strlen(atts[0]));
      head += " {" + a.namespace_uri_ + "}" + a.local_name_ + "=[" + atts[1] +
              "]";
    }
    // Opens the slot the child will write itself into, and a new run for the text that follows it.
    // Both must grow together, or `end_element` would pair texts with the wrong children.
    children_.emplace_back();
    texts_.emplace_back();
    return std::make_unique<tree_parser>(&children_.back(), head);
  }

  void characters(char const* first, char const* last) override
  {
    // Text may arrive in several pieces; appending to the last run makes the result independent of
    // how it was cut.
    texts_.back().append(first, last);
  }

  // True for an empty run or a line feed followed by spaces only. "\n  " passes; a single space, a
  // tab after the line feed or a second line feed does not, and then counts as real text.
  static bool is_line_step(std::string const& text)
  {
    return text.empty() || (text[0] == '\n' &&
                            text.find_first_not_of(' ', 1) == std::string::npos);
  }

  void end_element(char const*) override
  {
    // Needs at least one child, so the blanks of a leaf always count. `<e><f/><g/></e>` has three
    // empty runs and its copy has "\n  ", "\n  " and "\n"; both qualify and compare equal. One run
    // with other text makes all the runs of that element count.
    bool const layout =
      !children_.empty() &&
      std::all_of(texts_.begin(), texts_.end(), &tree_parser::is_line_step);
    *out_ += head_ + "(";
    // Alternates text and child and ends with the text after the last child. Leaving out
    // namespaces, `<p>a<b/>c</p>` becomes p('a'b('')'c').
    for(std::size_t i = 0; i != texts_.size(); ++i)
    {
      if(!layout)
        *out_ += "'" + texts_[i] + "'";
      if(i != children_.size())
        *out_ += children_[i];
    }
    *out_ += ")";
  }

  std::string* out_;
  std::string head_;
  // A deque, because each child's parser keeps a pointer to its slot and `emplace_back` on a deque
  // leaves the existing elements in place. A vector could move them when it grows.
  std::deque<std::string> children_;
  std::vector<std::string> texts_;
};

std::string element_tree(std::string const& doc)
{
  std::string out;
  trov::xml_parser_t parser(nullptr,
                            std::make_unique<tree_parser>(&out, "document"),
                            true);
  parser(doc.data(), doc.data() + doc.size(), true);
  return out;
}

// The copy of `element`, made as the copy of the document element's child.
std::string copy_of(std::string const& element)
{
  targets_t t;
  // The dispatcher takes `doc` and passes its child to the serializer. An element whose own local
  // name is one of the dispatcher's, such as `url` or `string`, would go to a stock parser and not
  // be copied.
  parse(t, "<doc>" + element + "</doc>");
  EXPECT_EQ(t.builder.writer_.indent_, 0);
  return copied_text(t);
}

struct exact_copy_case
{
  char const* name;
  std::string element;
  // The copy, after the writer's line step that places it.
  std::string copy;
  // The copy adds layout to an element with children and no text.
  bool laid_out = false;
};

// Elements that mix text and child elements, empty elements, namespaces and
// escapes. Where text and tags mix, the copy is the original itself (up to
// the writer's spelling of tags, namespace declarations and entities).
std::vector<exact_copy_case> const exact_copy_cases = {
  { "text then an element: no line break enters the text",
    "<b>vY<doc></doc></b>", "<b>vY<doc /></b>" },
  { "text on both sides of an empty element", "<u>%<d/>C2</u>",
    "<u>%<d />C2</u>" },
  { "a subtitle paragraph", "<p>Hello <span>world</span></p>",
    "<p>Hello <span>world</span></p>" },
  { "an element-only element inside mixed content is not laid out",
    "<p>a<span><b>x</b><i>y</i></span>\n</p>",
    "<p>a<span><b>x</b><i>y</i></span>\n</p>" },
  { "white space between elements is text, kept as it came",
    "<p><span>Hello</span> <span>world</span></p>",
    "<p><span>Hello</span> <span>world</span></p>" },
  { "an original's own indentation is kept",
    "<cpix>\n  <key id=\"1\"/>\n  <key id=\"2\">\n  </key>\n</cpix>",
    "<cpix>\n  <key\n    id=\"1\" />\n  <key\n    id=\"2\">\n  </key>\n</cpix>" },
  { "leading and trailing blanks of a leaf", "<pssh>  AAAA\n</pssh>",
    "<pssh>  AAAA\n</pssh>" },
  { "empty elements, written or not", "<e><f></f><g/></e>",
    "<e>\n  <f />\n  <g />\n</e>", true },
  { "namespaces: prefixes become default declarations",
    "<t:p xmlns:t=\"urn:t\" xmlns:x=\"urn:x\">one <t:s x:a=\"1\">two</t:s>"
    "<x:b/>three</t:p>",
    "<p\n  xmlns=\"urn:t\">one <s\n    xmlns:x=\"urn:x\"\n    x:a=\"1\">two</s>"
    "<b\n    xmlns=\"urn:x\" />three</p>" },
  { "escapes in text and attributes",
    "<q v=\"&lt;&amp;&quot;&apos;&gt;\">a &lt; b &amp;&amp; c &gt; d"
    "<br/>&quot;x&apos; ]]&gt; &#xe9;&#8364;</q>",
    "<q\n  v=\"&lt;&amp;&quot;&apos;&gt;\">a &lt; b &amp;&amp; c &gt; d"
    "<br />&quot;x&apos; ]]&gt; \xc3\xa9\xe2\x82\xac</q>" },
  { "character references for markup characters stay text",
    "<r>&#60;not-a-tag&#62;<s/>&#38;amp;</r>",
    "<r>&lt;not-a-tag&gt;<s />&amp;amp;</r>" },
  { "a CDATA section is text", "<c><![CDATA[<x>&]]><d/>y</c>",
    "<c>&lt;x&gt;&amp;<d />y</c>" },
};

TEST(xml_element_serializer, mixed_content_is_copied_exactly)
{
  for(exact_copy_case const& c : exact_copy_cases)
  {
    SCOPED_TRACE(c.name);
    std::string const copy = copy_of(c.element);
    EXPECT_EQ(copy, "\n" + c.copy);
    // The string above fixes the spelling; this checks that the spelling still means the same. It
    // would catch an expected copy that was written down wrongly.
    EXPECT_EQ(element_tree(copy), element_tree(c.element)) << copy;
  }
}

// Nesting as deep as the document's size allows takes no call stack, in
// copying or in freeing the copy.
TEST(xml_element_serializer, deep_nesting_is_copied)
{
  // The "x" in every element makes all content mixed, so the copy has no layout and equals the
  // input, about 1.6 million characters. Without it, two spaces of indentation per level would add
  // up to some 40 billion.
  std::size_t const depth = 200000;
  std::string element;
  for(std::size_t i = 0; i != depth; ++i)
    element += "<a>x";
  for(std::size_t i = 0; i != depth; ++i)
    element += "</a>";
  EXPECT_EQ(copy_of(element), "\n" + element);
}

// Runs xmllint's XPath `expression` over the document `text`.
std::string xmllint_xpath(trov_test::temp_dir_t const& dir,
                          std::string const& text,
                          std::string const& expression)
{
  // Each call overwrites the same file, so the result has to be taken before the next call. The
  // expression goes inside double quotes in a shell command and must not contain double quotes,
  // dollar signs or backquotes.
  std::string const path = dir.file("doc.xml");
  {
    // The inner block closes the stream, so all of the text is in the file before xmllint opens
    // it.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  // CDATA sections are read as the text they are. Exit status 10 is an
  // empty node set: no text at all, which compares like any other output.
  return trov_test::run_command("xmllint --nocdata --xpath \"" + expression +
                                 "\" '" + path +
                                 "'; test $? -eq 0 -o $? -eq 10");
}

// xmllint, an outside reader, sees the same text in original and copy.
TEST(xml_element_serializer, xmllint_reads_the_same_text_in_the_copy)
{
  if(std::system("command -v xmllint >/dev/null 2>&1") != 0)
    QUILLON_SKIP_WITHOUT_PEER("xmllint (libxml2-utils) is not installed");

  trov_test::temp_dir_t const dir;
  // Every text node but the blanks of an element with children and no
  // other text, which is the layout a copy may add.
  std::string const text_nodes =
    "//text()[normalize-space() or not(../*) or ../text()[normalize-space()]]";
  for(exact_copy_case const& c : exact_copy_cases)
  {
    SCOPED_TRACE(c.name);
    std::string const copy = copy_of(c.element);
    EXPECT_EQ(xmllint_xpath(dir, copy, text_nodes),
              xmllint_xpath(dir, c.element, text_nodes));
    // Where the original has text in every element with children, the copy
    // adds no layout and the whole text content is the same.
    if(!c.laid_out)
    {
      // `string(/)` joins all text, layout included. For `<e><f></f><g/></e>` it is empty in the
      // original but holds line feeds and spaces in the copy, which is why that case sets
      // `laid_out` and is left out here.
      EXPECT_EQ(xmllint_xpath(dir, copy, "string(/)"),
                xmllint_xpath(dir, c.element, "string(/)"));
    }
  }
}

} // namespace
