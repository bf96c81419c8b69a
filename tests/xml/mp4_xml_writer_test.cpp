/*
 * Checks byte for byte what indent_writer_t writes, then has two outside readers judge whole
 * documents. The layout, value and escaping tests mostly build a writer_fixture, call its writer
 * and compare text() with a literal. An element is driven in a fixed order: start_element,
 * attributes, close_start_tag, content, end_element, with end_element_no_data replacing the last
 * steps when there is no content. Between calls the writer carries indent_ and same_line_, which
 * the tests read and sometimes set directly. The closing tests pass the output of write_document
 * to xmllint and to xml_parser_t, where collector records values by path.
 */
#include "xml/mp4_xml_writer.h"

#include "core/mp4_exception.h"
#include "io/process_context_life.h"
#include "support/temp_files.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "xml/mp4_xml.h"

#include "support/test_util.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using trov::indent_writer_t;

// A chain, a bucket writer on it and an XML writer on that.
struct writer_fixture
{
  // The defaults give the indented layout. Members are initialised in declaration order, so the
  // chain exists before the bucket writer that takes its pointer, and that one before the XML
  // writer that refers to it; reordering the fields would break this.
  explicit writer_fixture(bool compact = false, uint64_t min_block = 0)
    : buckets(trov::buckets_create())
    , bucket_writer(buckets.get(), min_block)
    , writer(bucket_writer, compact)
  {
  }

  // Flattens a copy of the bytes and leaves the chain as it is, so a test can call it midway, go
  // on writing and call it again.
  std::string text()
  {
    std::vector<uint8_t> const bytes =
      trov::buckets_flatten_to_vector(buckets.get());
    return std::string(bytes.begin(), bytes.end());
  }

  // Owns the chain the two writers below work on. Being declared first it is destroyed last, so
  // neither writer outlives it.
  trov::unique_buckets_ptr buckets;
  trov::bucket_writer bucket_writer;
  indent_writer_t writer;
};

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

void write_small_tree(indent_writer_t& w)
{
  w.start_element("a");
  w.write_attribute("x", "1");
  w.close_start_tag();
  w.start_element("b");
  w.end_element_no_data("b");
  w.end_element("a", false);
}

// Each start_element begins with a line feed and the current indentation, then raises indent_ by
// 2; each end lowers it again. Here "a" is written at 0, its attribute and "b" at 2, and the
// closing tag at 0, so the output starts with a line feed and does not end with one.
TEST(indent_writer, indented_layout)
{
  writer_fixture f;
  EXPECT_EQ(f.writer.indent_, 0);
  EXPECT_FALSE(f.writer.same_line_);
  write_small_tree(f.writer);
  EXPECT_EQ(f.text(), "\n<a\n  x=\"1\">\n  <b />\n</a>");
  EXPECT_EQ(f.writer.indent_, 0);
}

// In compact mode same_line_ is still true after a whole tree, so a single blank precedes
// attributes and no line feed is written between tags.
TEST(indent_writer, compact_layout)
{
  writer_fixture f(true);
  EXPECT_TRUE(f.writer.same_line_);
  write_small_tree(f.writer);
  EXPECT_EQ(f.text(), "<a x=\"1\"><b /></a>");
  EXPECT_TRUE(f.writer.same_line_);
}

TEST(indent_writer, same_line_keeps_one_attribute_on_the_element_line)
{
  writer_fixture f;
  f.writer.start_element("meta");
  // The flag works once in the indented layout: the first attribute uses it up and stays beside
  // the element name, the second goes back to a line of its own. Set it after start_element, as
  // here, to affect the attribute and not the tag.
  f.writer.same_line_ = true;
  f.writer.write_attribute("name", "a");
  f.writer.write_attribute("content", "b");
  f.writer.end_element_no_data("meta");
  EXPECT_EQ(f.text(), "\n<meta name=\"a\"\n  content=\"b\" />");
  EXPECT_FALSE(f.writer.same_line_);
}

TEST(indent_writer, text_only_element_on_one_line)
{
  writer_fixture f;
  f.writer.start_element("root");
  f.writer.close_start_tag();
  f.writer.start_element("t");
  f.writer.close_start_tag();
  f.writer.write_text("1 < 2");
  // The second argument tells whether the element held text alone. With true the closing tag
  // follows the text directly, because a line break there would become part of the content; with
  // false, as for "root" below, it gets its own indented line.
  f.writer.end_element("t", true);
  f.writer.write_element("e", "x&y");
  f.writer.write_element_string("s", std::string("plain"));
  // Comment text goes out unescaped, so markup characters in it stay as they are.
  f.writer.write_comment("note <not escaped> &");
  f.writer.end_element("root", false);
  EXPECT_EQ(f.text(), "\n<root>\n  <t>1 &lt; 2</t>\n  <e>x&amp;y</e>\n"
                      "  <s>plain</s>\n  <!-- note <not escaped> & -->\n"
                      "</root>");
}

TEST(indent_writer, nested_indentation)
{
  writer_fixture f;
  f.writer.start_element("a");
  f.writer.close_start_tag();
  f.writer.start_element("b");
  f.writer.close_start_tag();
  f.writer.start_element("c");
  f.writer.write_attribute("k", "v");
  f.writer.end_element_no_data("c");
  // Leaving out the second argument gives the same layout as false: the closing tag stands on its
  // own line.
  f.writer.end_element("b");
  f.writer.end_element("a");
  EXPECT_EQ(f.text(), "\n<a>\n  <b>\n    <c\n      k=\"v\" />\n  </b>\n</a>");
}

TEST(indent_writer, end_without_start_fails)
{
  writer_fixture f;
  try
  {
    f.writer.end_element("a", false);
    FAIL();
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_500);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The rest of the message is left open.
    EXPECT_EQ(std::string(e.what()).rfind(
                "precondition failed 'indent_ >= 2' in ", 0),
              0u)
      << e.what();
  }
  // end_element checks its precondition before it writes, so a failed call leaves the output
  // untouched.
  EXPECT_EQ(f.text(), "");

  // The empty-element end has already written its " />".
  trov_test::expect_check([&] { f.writer.end_element_no_data("a"); }, TROV_500,
                           "indent_ >= 2",
                           "trov::indent_writer_t::end_element_no_data");
  EXPECT_EQ(f.text(), " />");

  // One end too many after a balanced element.
  writer_fixture g;
  // The balanced tree brings indent_ back to 0, so one more end fails just as it does on a fresh
  // writer, whatever the second argument is.
  write_small_tree(g.writer);
  trov_test::expect_check([&] { g.writer.end_element("a", true); }, TROV_500,
                           "indent_ >= 2", "trov::indent_writer_t::end_element");
}

TEST(indent_writer, raw_lines_follow_the_indentation)
{
  writer_fixture f;
  f.writer.start_element("a");
  f.writer.close_start_tag();
  f.writer.start_element("b");
  f.writer.close_start_tag();
  EXPECT_EQ(f.writer.indent_, 4);
  // Remembers how much the start tags produced, so that the comparison below covers the raw lines
  // alone.
  std::size_t const before = f.text().size();
  // The first line continues at the current position; each line feed is followed by the current
  // indentation, here 4 blanks for two open elements. Markup in the lines is not escaped.
  f.writer.write_raw_lines("first <x>\nsecond");
  EXPECT_EQ(f.text().substr(before), "first <x>\n    second");

  writer_fixture c(true);
  c.writer.start_element("a");
  c.writer.close_start_tag();
  c.writer.start_element("b");
  c.writer.close_start_tag();
  std::size_t const compact_before = c.text().size();
  // Compact mode drops the line feeds, the trailing one included, so the lines run together
  // without even a blank between them.
  c.writer.write_raw_lines("first\nsecond\n");
  EXPECT_EQ(c.text().substr(compact_before), "firstsecond");

  // A line that was kept on the line before still breaks at its line feed.
  writer_fixture s;
  s.writer.same_line_ = true;
  s.writer.write_raw_lines("x\ny");
  EXPECT_EQ(s.text(), "x\ny");
  EXPECT_FALSE(s.writer.same_line_);
}

TEST(indent_writer, raw_text_is_not_escaped)
{
  // Raw text may be given as a literal, a view or a pair of pointers. In contrast to
  // write_raw_lines, a line feed inside it gets no indentation.
  writer_fixture f;
  f.writer.write_raw("<&>");
  f.writer.write_raw(std::string_view("\"'"));
  std::string const more = "a\nb";
  f.writer.write_raw(more.data(), more.data() + more.size());
  EXPECT_EQ(f.text(), "<&>\"'a\nb");
}

// ---------------------------------------------------------------------------
// Attribute values
// ---------------------------------------------------------------------------

TEST(indent_writer, attribute_values_are_escaped)
{
  // Compact mode puts one blank before the attribute, which keeps the expected text short. No
  // element needs to be open, as write_attribute does not check for one.
  writer_fixture f(true);
  f.writer.write_attribute("v", "a<b&c\"d'e>f");
  EXPECT_EQ(f.text(), " v=\"a&lt;b&amp;c&quot;d&apos;e&gt;f\"");

  // Every other byte is written as it is: control characters, tab, line
  // feed and the bytes of multi-byte UTF-8 sequences.
  writer_fixture g(true);
  // The length is given explicitly and counts bytes, not characters: five single bytes, then a
  // two-byte and a three-byte UTF-8 sequence make 10.
  std::string const raw("\x01\t\n\r\x7f\xc3\xa9\xe2\x82\xac", 10);
  g.writer.write_attribute_string("v", raw);
  EXPECT_EQ(g.text(), " v=\"" + raw + "\"");
}

TEST(indent_writer, numbers_and_bytes)
{
  struct int64_case
  {
    int64_t value;
    char const* text;
  };
  // The limits matter most: the minimum has no positive counterpart in int64_t, so a conversion
  // that simply negated the value first would overflow.
  int64_case const cases[] = {
    { 0, "0" },
    { -5, "-5" },
    { 42, "42" },
    { std::numeric_limits<int64_t>::min(), "-9223372036854775808" },
    { std::numeric_limits<int64_t>::max(), "9223372036854775807" },
  };
  for(int64_case const& c : cases)
  {
    writer_fixture f(true);
    f.writer.write_attribute_int64("t", c.value);
    EXPECT_EQ(f.text(), std::string(" t=\"") + c.text + "\"");
  }

  writer_fixture f(true);
  f.writer.write_attribute_uint32("a", 0);
  f.writer.write_attribute_uint32("b", 4294967295u);
  f.writer.write_attribute_uint64("c", UINT64_MAX);
  f.writer.write_attribute_uint64("d", 7);
  f.writer.write_attribute_bool("e", true);
  f.writer.write_attribute_bool("f", false);
  std::vector<uint8_t> const bytes = { 0x00, 0xab, 0xcd, 0xef, 0x10 };
  f.writer.write_attribute_hex("g", bytes);
  // An empty range still writes the attribute, with an empty value.
  f.writer.write_attribute_hex("h", bytes.data(), bytes.data());
  // Five bytes make one full group and a rest of two: 00 ab cd becomes "AKvN", and ef 10 becomes
  // "7xA" plus one padding sign. The single byte on the next line needs two padding signs.
  f.writer.write_attribute_base64("i", bytes);
  f.writer.write_attribute_base64("j", bytes.data(), bytes.data() + 1);
  EXPECT_EQ(f.text(), " a=\"0\" b=\"4294967295\" c=\"18446744073709551615\""
                      " d=\"7\" e=\"true\" f=\"false\" g=\"00abcdef10\" h=\"\""
                      " i=\"AKvN7xA=\" j=\"AA==\"");
}

TEST(indent_writer, hex_and_base64_content)
{
  // RFC 4648 test vectors.
  struct base64_case
  {
    char const* bytes;
    char const* text;
  };
  base64_case const cases[] = {
    { "", "" },         { "f", "Zg==" },         { "fo", "Zm8=" },
    { "foo", "Zm9v" },  { "foob", "Zm9vYg==" },  { "fooba", "Zm9vYmE=" },
    { "foobar", "Zm9vYmFy" },
  };
  for(base64_case const& c : cases)
  {
    writer_fixture f;
    uint8_t const* first = reinterpret_cast<uint8_t const*>(c.bytes);
    // strlen finds the end because none of the vectors contains a zero byte.
    f.writer.write_base64(first, first + std::strlen(c.bytes));
    EXPECT_EQ(f.text(), c.text);
  }

  writer_fixture f;
  uint8_t const bytes[] = { 0xDE, 0xAD, 0xBE, 0xEF };
  // Hex digits come out in lower case with no separator, whatever the case in the source.
  f.writer.write_hex(bytes, bytes + 4);
  EXPECT_EQ(f.text(), "deadbeef");
}

// ---------------------------------------------------------------------------
// Escaping onto streams
// ---------------------------------------------------------------------------

TEST(xml_escaping, stream_forms)
{
  struct escape_case
  {
    std::string text;
    std::string escaped;
  };
  // Escaping does not look for existing entities: "&amp;" gets its ampersand escaped again, so a
  // reader gets back the five characters that were passed in. The last case needs an explicit
  // length because it starts with a zero byte.
  escape_case const cases[] = {
    { "", "" },
    { "plain text", "plain text" },
    { "<", "&lt;" },
    { ">", "&gt;" },
    { "&", "&amp;" },
    { "\"", "&quot;" },
    { "'", "&apos;" },
    { "a<b&c\"d'e>f", "a&lt;b&amp;c&quot;d&apos;e&gt;f" },
    { "&amp;", "&amp;amp;" },
    { std::string("\x00\x1f\xff", 3), std::string("\x00\x1f\xff", 3) },
  };
  for(escape_case const& c : cases)
  {
    std::ostringstream os;
    trov::write_xml_escaped(os, c.text);
    EXPECT_EQ(os.str(), c.escaped);

    std::ostringstream range;
    trov::write_xml_escaped_range(range, c.text.data(),
                                  c.text.data() + c.text.size());
    EXPECT_EQ(range.str(), c.escaped);

    // The computed size has to equal the bytes really produced, since write_text reserves room by
    // size before it fills it.
    EXPECT_EQ(trov::xml_escaped_size(c.text.data(),
                                     c.text.data() + c.text.size()),
              c.escaped.size());

    writer_fixture f;
    f.writer.write_text(c.text);
    EXPECT_EQ(f.text(), c.escaped);
  }
}

TEST(xml_escaping, escaped_text_spans_a_block_boundary)
{
  // A bucket writer with small blocks: the escaped text is reserved in one
  // piece of exactly its size.
  writer_fixture f(false, 4);
  // Puts three bytes into the chain first, so the next text does not start on a fresh block. Its
  // four characters grow to 4 * 4 = 16 bytes, well above the minimum block size of 4.
  f.writer.write_raw("abc");
  f.writer.write_text("<<<<");
  f.writer.write_text("tail");
  EXPECT_EQ(f.text(), "abc&lt;&lt;&lt;&lt;tail");
}

// ---------------------------------------------------------------------------
// Framing helpers and the in-memory builder
// ---------------------------------------------------------------------------

TEST(xml_framing, declaration_and_generator_comment)
{
  EXPECT_EQ(trov::get_xml_declaration(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  EXPECT_EQ(trov::create_generator_comment("quillon/1.10"),
            "<!-- Created with quillon/1.10 -->");
}

TEST(xml_text_builder, builds_text_in_memory)
{
  trov::xml_text_builder_t builder;
  EXPECT_FALSE(builder.writer_.compact_);
  EXPECT_EQ(builder.writer_.indent_, 0);
  EXPECT_TRUE(trov::buckets_flatten_to_vector(builder.buckets_.get()).empty());

  builder.writer_.start_element("pssh");
  builder.writer_.close_start_tag();
  builder.writer_.write_text("AAAA");
  builder.writer_.end_element("pssh", true);

  // Copies share the chain.
  trov::xml_text_builder_t copy = builder;
  // Written through the copy but read below through the original: both elements appear, in call
  // order.
  copy.writer_.write_element("x", "1");

  std::vector<uint8_t> const bytes =
    trov::buckets_flatten_to_vector(builder.buckets_.get());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "\n<pssh>AAAA</pssh>\n<x>1</x>");
}

TEST(xml_text_builder, flatten_joins_several_links)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov::unique_buckets_ptr other = trov::buckets_create();
  // The temporary writer is gone after this statement, while its bytes stay in the chain.
  trov::bucket_writer(other.get(), 0).write_string("middle");
  {
    trov::bucket_writer writer(buckets.get(), 0);
    writer.write_string("begin ");
    // Offset 0 and size 6 take in the whole of "middle", so the result joins written strings with
    // a piece taken from another chain.
    writer.write(other.get(), 0, 6);
    writer.write_string(" end");
  }
  std::vector<uint8_t> const bytes =
    trov::buckets_flatten_to_vector(buckets.get());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "begin middle end");
}

// ---------------------------------------------------------------------------
// Well-formedness: xmllint and the reader as outside judges
// ---------------------------------------------------------------------------

// Runs "xmllint --noout" on the text; returns its exit status and output.
std::pair<int, std::string> xmllint(std::string const& text)
{
  // Lives until the function returns, so the file is there for as long as xmllint runs.
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("doc.xml");
  {
    // The inner scope closes the stream, which flushes the text to disk before xmllint opens the
    // file.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  // popen hands over standard output alone, so error messages are redirected into it. The quotes
  // keep a path with blanks in one piece.
  std::string const command = "xmllint --noout '" + path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if(pipe == nullptr)
    return { -1, "popen failed" };
  std::string output;
  char buffer[512];
  std::size_t n;
  // Reads to the end before pclose, which waits for the child; closing early could cut its output
  // short.
  while((n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0)
    output.append(buffer, n);
  int const status = ::pclose(pipe);
  // An end by signal is reported as -1. If the shell cannot find xmllint it exits with 127, so the
  // tests that expect 0 fail rather than pass unnoticed.
  return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, output };
}

// The awkward values the document below carries.
std::string const tricky_value = "a<b&c\"d'e>f \xc3\xa9\xe2\x82\xac ]]> &amp;";
// XML does not allow a literal "]]>" in character data, so this text is well-formed only because
// the writer escapes ">".
std::string const tricky_text = "x < y && y > z \"quoted\" 'single' ]]>";

// A document as the document writers frame it: declaration, line feed,
// generator comment, the root through the writer, a final line feed.
std::string write_document(bool compact, std::string const& generator)
{
  writer_fixture f(compact);
  // The framing goes straight to the bucket writer that the XML writer also uses, so both sets of
  // bytes land in one chain in call order.
  f.bucket_writer.write_string(trov::get_xml_declaration());
  f.bucket_writer.write_string("\n");
  f.bucket_writer.write_string(trov::create_generator_comment(generator));
  indent_writer_t& w = f.writer;
  // In the indented layout this writes the line feed that parts the root from the generator
  // comment; in compact mode the root follows the comment directly.
  w.start_element("MPD");
  w.write_attribute("xmlns", "urn:mpeg:dash:schema:mpd:2011");
  w.write_attribute("xmlns:cenc", "urn:mpeg:cenc:2013");
  w.write_attribute_string("title", tricky_value);
  w.write_attribute_int64("offset", -5);
  w.close_start_tag();
  w.write_comment("generated for a test");
  w.start_element("Period");
  w.same_line_ = true;
  w.write_attribute_uint64("duration", 1234567890123ull);
  w.close_start_tag();
  w.start_element("cenc:pssh");
  w.close_start_tag();
  // The upper three bytes encode to "+vv8", so the content also covers a base64 sign that is
  // neither letter nor digit.
  uint8_t const pssh[] = { 0, 1, 2, 250, 251, 252 };
  w.write_base64(pssh, pssh + sizeof pssh);
  w.end_element("cenc:pssh", true);
  w.write_element("Text", tricky_text);
  w.start_element("Key");
  w.write_attribute_hex("kid", pssh, pssh + sizeof pssh);
  w.write_attribute_bool("default", true);
  w.end_element_no_data("Key");
  w.start_element("Raw");
  w.close_start_tag();
  // Passed through unescaped, so a parser sees two real "line" elements here and not text.
  w.write_raw_lines("<line>1</line>\n<line>2</line>");
  w.end_element("Raw", false);
  w.end_element("Period", false);
  w.end_element("MPD", false);
  f.bucket_writer.write_string("\n");
  return f.text();
}

TEST(xml_well_formed, indented_document_passes_xmllint)
{
  std::string const generator = trov_test::context_holder_t().context.created_with_text();

  std::string const doc = write_document(false, generator);
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<!-- Created with " + generator + " -->\n<MPD\n  xmlns=",
                      0),
            0u)
    << doc;
  auto const [status, output] = xmllint(doc);
  EXPECT_EQ(status, 0) << output << doc;
  // Exit status 0 alone would let warnings through; empty output rules them out too.
  EXPECT_EQ(output, "");
}

TEST(xml_well_formed, compact_document_passes_xmllint)
{
  std::string const doc = write_document(true, "test");
  // From the root on, the sole line feed must be the final one that write_document adds. The
  // search starts at the root because the declaration is followed by a line feed in either layout.
  EXPECT_EQ(doc.find('\n', doc.find("<MPD")), doc.size() - 1) << doc;
  auto const [status, output] = xmllint(doc);
  EXPECT_EQ(status, 0) << output << doc;
}

TEST(xml_well_formed, xmllint_catches_what_the_writer_does_not_check)
{
  // The check above is only worth something if xmllint refuses bad output:
  // comment text is the caller's responsibility.
  writer_fixture f;
  f.writer.start_element("a");
  f.writer.close_start_tag();
  // XML forbids two hyphens in a row inside a comment, and write_comment passes them on unchanged.
  f.writer.write_comment("x -- y");
  f.writer.end_element("a", false);
  auto const [status, output] = xmllint(f.text());
  EXPECT_NE(status, 0);
  // The status alone would also be nonzero if xmllint could not be started, so the message has to
  // show that it read the text and refused it.
  EXPECT_NE(output.find("Double hyphen within comment"), std::string::npos)
    << output;
}

// Collects every attribute and the text of every element by local name.
struct collector : trov::xml_element_parser
{
  // The map is borrowed and must outlive the collectors. The root collector has an empty path, so
  // the first element becomes "/MPD".
  explicit collector(std::map<std::string, std::string>* values,
                     std::string path = "")
    : values_(values), path_(std::move(path))
  {
  }

  std::unique_ptr<trov::xml_element_parser>
  on_child_element(char const* name, uint32_t length,
                   char const** atts) override
  {
    // Dropping the prefix puts "cenc:pssh" under ".../pssh". Attribute names below are kept as the
    // parser hands them over.
    std::string const child =
      path_ + "/" + trov::xml_split_name(name, length).local_name_;
    // Names and values alternate in one array that ends with a null name, hence the step of two.
    for(; atts[0] != nullptr; atts += 2)
      (*values_)[child + "@" + atts[0]] = atts[1];
    // Each child gets its own collector with a longer path but the same map, so results from any
    // depth meet in one place.
    return std::make_unique<collector>(values_, child);
  }

  // Appends, because a parser may deliver one text in several pieces. As a result, elements with
  // the same path have their texts joined.
  void characters(char const* first, char const* last) override
  {
    (*values_)[path_].append(first, last);
  }

  std::map<std::string, std::string>* values_;
  std::string path_;
};

TEST(xml_well_formed, reader_reads_back_what_the_writer_wrote)
{
  for(bool compact : { false, true })
  {
    std::string const doc = write_document(compact, "test");
    // Declared before the parser, so it is still alive when the parser destroys its collectors.
    std::map<std::string, std::string> values;
    trov::xml_parser_t parser(nullptr, std::make_unique<collector>(&values),
                              true);
    parser(doc.data(), doc.data() + doc.size(), true);

    // A path that was not found reads as an empty string, since operator[] inserts one, and so
    // shows up as a mismatch.
    EXPECT_EQ(values["/MPD@title"], tricky_value);
    EXPECT_EQ(values["/MPD@offset"], "-5");
    EXPECT_EQ(values["/MPD/Period@duration"], "1234567890123");
    // Bytes 0, 1, 2 give "AAEC" and 250, 251, 252 give "+vv8". The match also shows that no layout
    // blanks slipped into the text.
    EXPECT_EQ(values["/MPD/Period/pssh"], "AAEC+vv8");
    EXPECT_EQ(values["/MPD/Period/Text"], tricky_text);
    EXPECT_EQ(values["/MPD/Period/Key@kid"], "000102fafbfc");
    EXPECT_EQ(values["/MPD/Period/Key@default"], "true");
    // The two "line" elements share one path, so their texts "1" and "2" arrive joined.
    EXPECT_EQ(values["/MPD/Period/Raw/line"], "12");
    // The parser's table maps a namespace URI to the prefix declared for it; at() throws if the
    // declaration was not seen.
    EXPECT_EQ(parser.namespaces_.at("urn:mpeg:cenc:2013"), "cenc");
  }
}

} // namespace
