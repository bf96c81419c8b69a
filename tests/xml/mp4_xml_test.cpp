#include "xml/mp4_xml.h"

#include "core/mp4_exception.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "support/context_holder.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using trov::xml_element_parser;
using trov::xml_parser_t;

// ---------------------------------------------------------------------------
// A recording element parser: every event of its element goes to one shared
// log, consecutive text pieces joined, so that documents fed in different
// pieces can be compared event for event.
// ---------------------------------------------------------------------------

struct event_log_t
{
  std::vector<std::string> events;

  void add(std::string event) { events.push_back(std::move(event)); }

  void add_text(char const* first, char const* last)
  {
    if(!events.empty() && events.back().compare(0, 5, "text ") == 0)
      events.back().append(first, last);
    else
      events.push_back("text " + std::string(first, last));
  }

  std::string dump() const
  {
    std::string out;
    for(std::string const& e : events)
      out += e + "\n";
    return out;
  }
};

std::string attributes_text(char const** atts)
{
  std::string out;
  for(; atts[0] != nullptr; atts += 2)
    out += std::string(" ") + atts[0] + "=" + atts[1];
  return out;
}

struct recording_parser : xml_element_parser
{
  explicit recording_parser(event_log_t* log, int depth = 0)
    : log_(log), depth_(depth)
  {
  }

  void start_namespace(std::string const& prefix,
                       std::string const& uri) override
  {
    log_->add(tag() + "ns+ '" + prefix + "' '" + uri + "'");
  }

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t length,
                   char const** atts) override
  {
    EXPECT_EQ(length, std::strlen(name));
    log_->add(tag() + "child " + std::string(name, length) +
              attributes_text(atts));
    return std::make_unique<recording_parser>(log_, depth_ + 1);
  }

  void characters(char const* first, char const* last) override
  {
    log_->add_text(first, last);
  }

  void end_element(char const* name) override
  {
    log_->add(tag() + "end " + (name != nullptr ? name : "(null)"));
  }

  void end_namespace(std::string const& prefix) override
  {
    log_->add(tag() + "ns- '" + prefix + "'");
  }

  std::string tag() const { return std::to_string(depth_) + " "; }

  event_log_t* log_;
  int depth_;
};

// Parses `doc` fed in pieces of `chunk` bytes (0: in one piece), the last
// call final, and returns the log.
std::string parse_in_chunks(std::string const& doc, std::size_t chunk,
                            bool namespaces)
{
  event_log_t log;
  xml_parser_t parser(nullptr, std::make_unique<recording_parser>(&log),
                      namespaces);
  char const* first = doc.data();
  char const* last = first + doc.size();
  if(chunk == 0)
  {
    parser(first, last, true);
  }
  else
  {
    for(char const* p = first; p != last;)
    {
      std::size_t const n =
        std::min<std::size_t>(chunk, static_cast<std::size_t>(last - p));
      parser(p, p + n, false);
      p += n;
    }
    parser(last, last, true);
  }
  return log.dump();
}

std::string parse_text(std::string const& doc, bool namespaces)
{
  return parse_in_chunks(doc, 0, namespaces);
}

// The failure of parsing `doc` in pieces of `chunk` bytes.
struct failure_t
{
  trov_result code;
  std::string text;
};

failure_t parse_failure(std::string const& doc, bool namespaces,
                        std::size_t chunk = 0)
{
  try
  {
    parse_in_chunks(doc, chunk, namespaces);
  }
  catch(trov::exception const& e)
  {
    return { e.get_result(), e.what() };
  }
  ADD_FAILURE() << "no failure for: " << doc;
  return { TROV_OK, "" };
}

// A context that keeps its log lines, at the level given.
struct logging_context_t : trov_test::context_holder_t
{
  explicit logging_context_t(int level) { keep_log_lines(level); }
};

// ---------------------------------------------------------------------------
// Events and incremental parsing
// ---------------------------------------------------------------------------

// A document with a declaration, comments, a processing instruction, CDATA,
// character and entity references, namespaces and multi-byte text.
std::string const sample_document =
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
  "<!DOCTYPE smil [<!ENTITY brand \"Qu&#x131;llon\">]>\n"
  "<!-- a comment -->\n"
  "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"\n"
  "      xmlns:cpix=\"urn:dashif:org:cpix\" version=\"2\">\n"
  "  <head><?pi data?>\n"
  "    <meta name=\"title\" content=\"&brand; &amp; &lt;&#65;&gt;\"/>\n"
  "    <cpix:ContentKey cpix:kid=\"k1\" plain=\"x\">"
  "<![CDATA[<raw> & ]]>text \xc3\xa9\xe2\x82\xac</cpix:ContentKey>\n"
  "  </head>\n"
  "  <body xmlns=\"\"><p xml:lang=\"en\">a\r\nb</p></body>\n"
  "</smil>\n";

TEST(xml_parser, events_of_a_namespaced_document)
{
  std::string const expected =
    "0 ns+ '' 'http://www.w3.org/2001/SMIL20/Language'\n"
    "0 ns+ 'cpix' 'urn:dashif:org:cpix'\n"
    "0 child http://www.w3.org/2001/SMIL20/Language|smil version=2\n"
    "text \n  \n"
    "1 child http://www.w3.org/2001/SMIL20/Language|head\n"
    "text \n    \n"
    "2 child http://www.w3.org/2001/SMIL20/Language|meta name=title "
    "content=Qu\xc4\xb1llon & <A>\n"
    "3 end http://www.w3.org/2001/SMIL20/Language|meta\n"
    "text \n    \n"
    "2 child urn:dashif:org:cpix|ContentKey|cpix "
    "urn:dashif:org:cpix|kid|cpix=k1 plain=x\n"
    "text <raw> & text \xc3\xa9\xe2\x82\xac\n"
    "3 end urn:dashif:org:cpix|ContentKey|cpix\n"
    "text \n  \n"
    "2 end http://www.w3.org/2001/SMIL20/Language|head\n"
    "text \n  \n"
    "1 ns+ '' ''\n"
    "1 child body\n"
    "2 child p http://www.w3.org/XML/1998/namespace|lang|xml=en\n"
    "text a\nb\n"
    "3 end p\n"
    "2 end body\n"
    "1 ns- ''\n"
    "text \n\n"
    "1 end http://www.w3.org/2001/SMIL20/Language|smil\n"
    "0 ns- 'cpix'\n"
    "0 ns- ''\n"
    "0 end (null)\n";
  EXPECT_EQ(parse_text(sample_document, true), expected);
}

TEST(xml_parser, names_as_written_without_namespaces)
{
  std::string const doc =
    "<cpix:CPIX xmlns:cpix=\"urn:dashif:org:cpix\" xmlns=\"urn:d\">"
    "<cpix:ContentKey cpix:kid=\"1\"/></cpix:CPIX>";
  EXPECT_EQ(parse_text(doc, false),
            "0 child cpix:CPIX xmlns:cpix=urn:dashif:org:cpix xmlns=urn:d\n"
            "1 child cpix:ContentKey cpix:kid=1\n"
            "2 end cpix:ContentKey\n"
            "1 end cpix:CPIX\n"
            "0 end (null)\n");
}

TEST(xml_parser, pieces_of_1_and_7_bytes_give_the_same_events)
{
  for(bool namespaces : { true, false })
  {
    std::string const whole = parse_in_chunks(sample_document, 0, namespaces);
    EXPECT_EQ(parse_in_chunks(sample_document, 1, namespaces), whole);
    EXPECT_EQ(parse_in_chunks(sample_document, 7, namespaces), whole);
  }
}

TEST(xml_parser, encoding_from_byte_order_mark)
{
  // "<a>\u00e9</a>" in UTF-16LE with a byte-order mark: text reaches the
  // parsers as UTF-8.
  std::string doc("\xff\xfe", 2);
  for(char c : std::string("<a>\xe9</a>"))
  {
    doc += c;
    doc += '\0';
  }
  EXPECT_EQ(parse_text(doc, false),
            "0 child a\ntext \xc3\xa9\n1 end a\n0 end (null)\n");
}

TEST(xml_parser, encoding_from_declaration)
{
  std::string const doc =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>";
  EXPECT_EQ(parse_text(doc, false),
            "0 child a\ntext \xc3\xa9\n1 end a\n0 end (null)\n");
}

// ---------------------------------------------------------------------------
// Malformed input: Expat's message and position
// ---------------------------------------------------------------------------

struct malformed_case
{
  char const* doc;
  bool namespaces;
  char const* text;
};

TEST(xml_parser, malformed_documents_fail_with_message_and_position)
{
  malformed_case const cases[] = {
    { "", false, "no element found @ line 1 col 0" },
    { "<a>", false, "no element found @ line 1 col 3" },
    { "<a>\n  <b>text", false, "no element found @ line 2 col 9" },
    { "<a>\n<b>\n</a", false, "unclosed token @ line 3 col 0" },
    { "<a></b>", false, "mismatched tag @ line 1 col 5" },
    { "<a>\n  <b>\n</a>", false, "mismatched tag @ line 3 col 2" },
    { "<x:a/>", true, "unbound prefix @ line 1 col 0" },
    { "<a>\n <x:b/></a>", true, "unbound prefix @ line 2 col 1" },
    { "<a xmlns:p=''/>", true, "must not undeclare prefix @ line 1 col 0" },
    { "<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", true,
      "duplicate attribute @ line 1 col 0" },
    // The namespace separator cannot be smuggled into a name through a URI.
    { "<a xmlns='urn:a|b'/>", true, "syntax error @ line 1 col 0" },
    { "<a b='1' b='2'/>", false, "duplicate attribute @ line 1 col 9" },
    { "<a>&foo;</a>", false, "undefined entity @ line 1 col 3" },
    { "<a><</a>", false, "not well-formed (invalid token) @ line 1 col 4" },
    { "<a>\xe9</a>", false, "not well-formed (invalid token) @ line 1 col 3" },
    { "<?xml version=\"1.0\" encoding=\"bogus\"?><a/>", false,
      "unknown encoding @ line 1 col 30" },
    { "<a/><b/>", false, "junk after document element @ line 1 col 4" },
  };
  for(malformed_case const& c : cases)
  {
    for(std::size_t chunk : { 0, 1, 7 })
    {
      SCOPED_TRACE(std::string(c.doc) + " in pieces of " +
                   std::to_string(chunk));
      failure_t const f = parse_failure(c.doc, c.namespaces, chunk);
      EXPECT_EQ(f.code, TROV_400);
      EXPECT_EQ(f.text, c.text);
    }
  }
}

TEST(xml_parser, unknown_prefix_passes_without_namespaces)
{
  EXPECT_EQ(parse_text("<x:a/>", false),
            "0 child x:a\n1 end x:a\n0 end (null)\n");
}

TEST(xml_parser, entity_amplification_is_refused)
{
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n"
                    " <!ENTITY lol \"lollollollollollollollollollol\">\n";
  std::string previous = "lol";
  for(int i = 1; i <= 9; ++i)
  {
    std::string const name = "lol" + std::to_string(i);
    doc += " <!ENTITY " + name + " \"";
    for(int j = 0; j < 10; ++j)
      doc += "&" + previous + ";";
    doc += "\">\n";
    previous = name;
  }
  doc += "]>\n<lolz>&" + previous + ";</lolz>\n";

  failure_t const f = parse_failure(doc, false);
  EXPECT_EQ(f.code, TROV_400);
  EXPECT_EQ(f.text.rfind("limit on input amplification factor (from DTD and "
                         "entities) breached @ line ",
                         0),
            0u)
    << f.text;
}

TEST(xml_parser, external_entities_are_not_loaded)
{
  // An external entity is never fetched, nor left out unseen: the document
  // that declares one, or refers to one it could only have found in an
  // external subset, is refused.
  struct
  {
    char const* doc;
    char const* text;
  } const cases[] = {
    {"<!DOCTYPE a [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]><a>&ext;</a>",
     "External entity 'ext' refused. parsing aborted @ line 1 col "},
    {"<!DOCTYPE a [<!ENTITY ext PUBLIC \"-//x//y\" \"http://127.0.0.1:9/e\">]><a/>",
     "External entity 'ext' refused. parsing aborted @ line 1 col "},
    {"<!DOCTYPE a [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><a/>",
     "External parameter entity 'p' refused. parsing aborted @ line 1 col "},
    {"<!DOCTYPE a SYSTEM \"file:///etc/x.dtd\"><a>&e;</a>",
     "Undeclared entity 'e' refused. parsing aborted @ line 1 col "},
  };
  for(auto const& c : cases)
  {
    for(bool const namespaces : {false, true})
    {
      failure_t const f = parse_failure(c.doc, namespaces);
      EXPECT_EQ(f.code, TROV_415) << c.doc;
      EXPECT_EQ(f.text.rfind(c.text, 0), 0u) << f.text;
    }
  }
  // Entities the document holds itself still read as their text.
  EXPECT_EQ(parse_text("<!DOCTYPE a [<!ENTITY in \"x\">]><a>&in;</a>", false),
            parse_text("<a>x</a>", false));
}

// ---------------------------------------------------------------------------
// Failures of element parsers
// ---------------------------------------------------------------------------

// Throws from the event named by `where` when the element's name or text
// holds `trigger`.
struct throwing_parser : xml_element_parser
{
  throwing_parser(std::string where, trov_result code, std::string message)
    : where_(std::move(where)), code_(code), message_(std::move(message))
  {
  }

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t, char const**) override
  {
    if(where_ == "child" && std::strcmp(name, "bad") == 0)
      throw trov::exception(code_, message_);
    if(where_ == "null" && std::strcmp(name, "bad") == 0)
      return nullptr;
    if(where_ == "std" && std::strcmp(name, "bad") == 0)
      throw std::runtime_error("not ours");
    return std::make_unique<throwing_parser>(where_, code_, message_);
  }

  void characters(char const* first, char const* last) override
  {
    if(where_ == "text" && std::string(first, last).find('X') !=
                             std::string::npos)
      throw trov::exception(code_, message_);
  }

  void end_element(char const* name) override
  {
    // The second failure of the "text" case: never reported.
    if(where_ == "text" && name != nullptr)
      throw trov::exception(TROV_403, "second failure");
    if(where_ == "root" && name == nullptr)
      throw trov::exception(code_, message_);
  }

  std::string where_;
  trov_result code_;
  std::string message_;
};

failure_t parse_with_thrower(std::string const& doc, std::string where,
                             trov_result code, std::string message,
                             std::size_t chunk = 0)
{
  try
  {
    xml_parser_t parser(
      nullptr,
      std::make_unique<throwing_parser>(std::move(where), code,
                                        std::move(message)),
      false);
    if(chunk == 0)
    {
      parser(doc.data(), doc.data() + doc.size(), true);
    }
    else
    {
      for(std::size_t i = 0; i < doc.size(); i += chunk)
        parser(doc.data() + i,
               doc.data() + std::min(doc.size(), i + chunk), false);
      parser(doc.data(), doc.data(), true);
    }
  }
  catch(trov::exception const& e)
  {
    return { e.get_result(), e.what() };
  }
  ADD_FAILURE() << "no failure";
  return { TROV_OK, "" };
}

TEST(xml_parser, failure_in_characters_keeps_code_and_message)
{
  failure_t const f =
    parse_with_thrower("<a>\n hello X</a>", "text", TROV_415, "bad text");
  EXPECT_EQ(f.code, TROV_415);
  EXPECT_EQ(f.text, "bad text. parsing aborted @ line 2 col 8");
}

TEST(xml_parser, only_the_first_failure_is_reported)
{
  // The element of the failing text ends right after it; its end_element
  // would fail too, but the parse stopped at the first failure.
  for(std::size_t chunk : { 0, 1 })
  {
    failure_t const f =
      parse_with_thrower("<a><b>X</b></a>", "text", TROV_415, "first", chunk);
    EXPECT_EQ(f.code, TROV_415);
    EXPECT_EQ(f.text.rfind("first. parsing aborted @ line 1 col ", 0), 0u)
      << f.text;
  }
}

TEST(xml_parser, refused_child_reports_its_position)
{
  // An empty element makes Expat report its end right after its start, even
  // after the stop: the stack must not lose the parent.
  failure_t const f = parse_with_thrower("<a>\n  <ok/>\n  <bad/>\n</a>",
                                         "child", TROV_415,
                                         "Unknown namespace");
  EXPECT_EQ(f.code, TROV_415);
  EXPECT_EQ(f.text, "Unknown namespace. parsing aborted @ line 3 col 8");

  failure_t const open = parse_with_thrower("<a><bad><x/></bad></a>", "child",
                                            TROV_403, "refused");
  EXPECT_EQ(open.code, TROV_403);
  EXPECT_EQ(open.text, "refused. parsing aborted @ line 1 col 8");
}

TEST(xml_parser, null_child_parser_is_an_assertion)
{
  failure_t const f =
    parse_with_thrower("<a><bad/></a>", "null", TROV_OK, "");
  EXPECT_EQ(f.code, TROV_500);
  EXPECT_EQ(f.text.rfind("precondition failed 'p' in ", 0), 0u) << f.text;
  EXPECT_NE(f.text.find("(trov::startElement). parsing aborted @ line 1 col 9"),
            std::string::npos)
    << f.text;
}

TEST(xml_parser, root_check_at_the_end_reaches_the_caller_unchanged)
{
  failure_t const f =
    parse_with_thrower("<a/>", "root", TROV_415, "Missing element");
  EXPECT_EQ(f.code, TROV_415);
  EXPECT_EQ(f.text, "Missing element");
}

TEST(xml_parser, other_exceptions_pass_unchanged)
{
  xml_parser_t parser(
    nullptr, std::make_unique<throwing_parser>("std", TROV_OK, ""), false);
  std::string const doc = "<a><bad/></a>";
  trov_test::expect_runtime_error(
    [&] { parser(doc.data(), doc.data() + doc.size(), true); }, "not ours");
}

// A parser that refuses every child outside one namespace.
struct namespace_root : xml_element_parser
{
  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t length, char const**) override
  {
    static char const uri[] = "urn:dashif:org:cpix";
    if(!trov::xml_match_namespace(name, length, uri, sizeof uri - 1))
      throw trov::exception(TROV_415, "Unknown namespace: " + std::string(name));
    return std::make_unique<xml_element_parser>();
  }
};

TEST(xml_parser, element_parser_refuses_an_unknown_namespace)
{
  std::string const good = "<c:CPIX xmlns:c=\"urn:dashif:org:cpix\"/>";
  xml_parser_t ok(nullptr, std::make_unique<namespace_root>(), true);
  EXPECT_NO_THROW(ok(good.data(), good.data() + good.size(), true));

  std::string const bad =
    "<?xml version=\"1.0\"?>\n<CPIX xmlns=\"urn:other\"/>";
  xml_parser_t parser(nullptr, std::make_unique<namespace_root>(), true);
  try
  {
    parser(bad.data(), bad.data() + bad.size(), true);
    FAIL();
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
    EXPECT_STREQ(e.what(), "Unknown namespace: urn:other|CPIX. parsing "
                           "aborted @ line 2 col 25");
  }
}

// ---------------------------------------------------------------------------
// Skipped and reported elements
// ---------------------------------------------------------------------------

// Knows `known` children only: an element named "warn" gets the warning
// parser, anything else the silent base parser.
struct selective_parser : xml_element_parser
{
  explicit selective_parser(event_log_t* log) : log_(log) {}

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t, char const**) override
  {
    if(std::strcmp(name, "known") == 0)
      return std::make_unique<recording_parser>(log_, 1);
    if(std::strcmp(name, "warn") == 0)
      return std::make_unique<trov::xml_warning_element_parser>();
    if(std::strcmp(name, "doc") == 0)
      return std::make_unique<selective_parser>(log_);
    return std::make_unique<xml_element_parser>();
  }

  void characters(char const* first, char const* last) override
  {
    log_->add_text(first, last);
  }

  event_log_t* log_;
};

std::string const selective_document =
  "<doc>\n"
  "  <skip a=\"1\">hidden<known>also hidden</known><warn/></skip>\n"
  "  <warn x=\"1\"><warn>deep</warn><known/></warn>\n"
  "  <known>seen</known>\n"
  "</doc>";

TEST(xml_parser, unknown_elements_are_skipped_with_their_subtree)
{
  event_log_t log;
  logging_context_t ctx(trov::log_level_debug);
  xml_parser_t parser(&ctx.context, std::make_unique<selective_parser>(&log),
                      false);
  parser(selective_document.data(),
         selective_document.data() + selective_document.size(), true);
  EXPECT_EQ(log.dump(), "text \n  \n  \n  seen\n1 end known\ntext \n\n");

  // One line for the outermost reported element, none for its descendants
  // or for the one inside a skipped element.
  ASSERT_EQ(ctx.lines.size(), 1u);
  EXPECT_EQ(ctx.lines[0].level, trov::log_level_debug);
  EXPECT_EQ(ctx.lines[0].text, "XML parser ignoring element warn at line 3 col 2");
}

TEST(xml_parser, reported_elements_are_quiet_below_debug_level)
{
  for(int level : { trov::log_level_info, trov::log_level_trace })
  {
    event_log_t log;
    logging_context_t ctx(level);
    xml_parser_t parser(&ctx.context,
                        std::make_unique<selective_parser>(&log), false);
    parser(selective_document.data(),
           selective_document.data() + selective_document.size(), true);
    EXPECT_EQ(ctx.lines.size(), level >= trov::log_level_debug ? 1u : 0u);
  }
}

// ---------------------------------------------------------------------------
// Namespaces
// ---------------------------------------------------------------------------

// Records the name and length of the document element and checks the match.
struct name_probe : xml_element_parser
{
  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t length, char const**) override
  {
    names.emplace_back(name, length);
    return std::make_unique<xml_element_parser>();
  }
  std::vector<std::string> names;
};

TEST(xml_parser, prefixed_name_arrives_as_a_triplet)
{
  auto probe = std::make_unique<name_probe>();
  name_probe* p = probe.get();
  xml_parser_t parser(nullptr, std::move(probe), true);
  std::string const doc =
    "<cpix:ContentKey xmlns:cpix=\"urn:dashif:org:cpix\"/>";
  parser(doc.data(), doc.data() + doc.size(), true);
  ASSERT_EQ(p->names.size(), 1u);
  EXPECT_EQ(p->names[0], "urn:dashif:org:cpix|ContentKey|cpix");
  EXPECT_EQ(p->names[0].size(), 35u);

  char const* name = p->names[0].c_str();
  uint32_t length = 35;
  static char const uri[] = "urn:dashif:org:cpix";
  ASSERT_TRUE(trov::xml_match_namespace(name, length, uri, sizeof uri - 1));
  EXPECT_EQ(std::string(name, length), "ContentKey");
  EXPECT_EQ(length, 10u);
}

TEST(xml_parser, namespace_map_keeps_the_last_prefix)
{
  std::string const doc =
    "<a xmlns=\"urn:one\" xmlns:t=\"urn:two\">"
    "<b xmlns:p=\"urn:one\"/>"
    "<c xmlns=\"urn:two\"/>"
    "<d xmlns:q=\"urn:three\"><e xmlns:r=\"urn:three\"/></d>"
    "</a>";
  xml_parser_t parser(nullptr, std::make_unique<xml_element_parser>(), true);
  EXPECT_EQ(parser.namespaces_.size(), 1u);
  EXPECT_EQ(parser.namespaces_.at(trov::xml_namespace_uri), "xml");
  parser(doc.data(), doc.data() + doc.size(), true);
  trov::xml_namespaces_t const expected = {
    { "http://www.w3.org/XML/1998/namespace", "xml" },
    { "urn:one", "p" },   // default first, then a prefix: the prefix
    { "urn:two", "t" },   // a prefix first, then default: kept
    { "urn:three", "r" }, // two prefixes: the last
  };
  EXPECT_EQ(parser.namespaces_, expected);
}

TEST(xml_parser, namespace_map_is_empty_without_namespaces)
{
  std::string const doc = "<a xmlns=\"urn:one\" xmlns:t=\"urn:two\"/>";
  xml_parser_t parser(nullptr, std::make_unique<xml_element_parser>(), false);
  parser(doc.data(), doc.data() + doc.size(), true);
  EXPECT_TRUE(parser.namespaces_.empty());
}

// ---------------------------------------------------------------------------
// Bucket chains
// ---------------------------------------------------------------------------

TEST(xml_parser, feed_buckets_reads_every_link_in_order)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  // One link per piece: min block size 0 and a slice of another chain per
  // piece keep the pieces apart.
  std::size_t const cuts[] = { 0, 1, 5, 40, 41, 200, sample_document.size() };
  std::vector<trov::unique_buckets_ptr> sources;
  {
    trov::bucket_writer writer(buckets.get(), 0);
    for(std::size_t i = 0; i + 1 < std::size(cuts); ++i)
    {
      sources.push_back(trov::buckets_create());
      trov::bucket_writer piece(sources.back().get(), 0);
      piece.write_chars(sample_document.data() + cuts[i],
                        cuts[i + 1] - cuts[i]);
      writer.write(sources.back().get(), 0, cuts[i + 1] - cuts[i]);
    }
  }
  std::size_t links = 0;
  for(bucket_t* b = buckets->head_->next(); b != buckets->head_; b = b->next())
    ++links;
  EXPECT_EQ(links, std::size(cuts) - 1);

  event_log_t log;
  xml_parser_t parser(nullptr, std::make_unique<recording_parser>(&log), true);
  parser.feed_buckets(buckets.get(), true);
  EXPECT_EQ(log.dump(), parse_text(sample_document, true));
  EXPECT_EQ(buckets_size(buckets.get()), sample_document.size());
}

TEST(xml_parser, feed_buckets_without_final_flag_leaves_the_document_open)
{
  trov::unique_buckets_ptr first = trov::buckets_create();
  trov::unique_buckets_ptr second = trov::buckets_create();
  trov::bucket_writer(first.get(), 0).write_string("<a><b>te");
  trov::bucket_writer(second.get(), 0).write_string("xt</b></a>");

  event_log_t log;
  xml_parser_t parser(nullptr, std::make_unique<recording_parser>(&log), false);
  parser.feed_buckets(first.get(), false);
  parser.feed_buckets(second.get(), false);
  EXPECT_EQ(log.events.back(), "1 end a");
  parser.feed_buckets(trov::buckets_create().get(), true);
  EXPECT_EQ(log.dump(), parse_text("<a><b>text</b></a>", false));
}

TEST(xml_parser, feed_buckets_failure_has_the_position)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov::bucket_writer(buckets.get(), 0).write_string("<a>\n</b>");
  xml_parser_t parser(nullptr, std::make_unique<xml_element_parser>(), false);
  try
  {
    parser.feed_buckets(buckets.get(), true);
    FAIL();
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_400);
    EXPECT_STREQ(e.what(), "mismatched tag @ line 2 col 2");
  }
}

// ---------------------------------------------------------------------------
// Helpers for element parsers
// ---------------------------------------------------------------------------

TEST(xml_helpers, match_namespace)
{
  struct match_case
  {
    char const* name;
    char const* uri;
    bool match;
    char const* local;
  };
  match_case const cases[] = {
    { "urn:x|a", "urn:x", true, "a" },
    { "urn:x|a|p", "urn:x", true, "a" },
    { "urn:x|", "urn:x", true, "" },
    { "urn:x", "urn:x", false, "urn:x" },     // not longer than the URI
    { "urn:xy|a", "urn:x", false, "urn:xy|a" }, // no '|' after the URI
    { "urn:y|a", "urn:x", false, "urn:y|a" },
    { "a", "urn:x", false, "a" },
    { "urn:x|a", "", false, "urn:x|a" },
    { "|a", "", true, "a" },
  };
  for(match_case const& c : cases)
  {
    SCOPED_TRACE(c.name);
    char const* name = c.name;
    uint32_t length = static_cast<uint32_t>(std::strlen(name));
    EXPECT_EQ(trov::xml_match_namespace(
                name, length, c.uri, static_cast<uint32_t>(std::strlen(c.uri))),
              c.match);
    EXPECT_EQ(std::string(name, length), c.local);
  }
}

TEST(xml_helpers, get_attribute)
{
  char const* atts[] = { "a",       "1", "urn:x|b|p", "2", "a", "3",
                         "b",       "4", nullptr };
  EXPECT_STREQ(trov::xml_get_attribute(atts, "a"), "1");
  EXPECT_STREQ(trov::xml_get_attribute(atts, "b"), "4");
  EXPECT_STREQ(trov::xml_get_attribute(atts, "urn:x|b|p"), "2");
  EXPECT_EQ(trov::xml_get_attribute(atts, "urn:x|b"), nullptr);
  EXPECT_EQ(trov::xml_get_attribute(atts, "A"), nullptr);
  char const* none[] = { nullptr };
  EXPECT_EQ(trov::xml_get_attribute(none, "a"), nullptr);
}

TEST(xml_helpers, attribute_numbers)
{
  EXPECT_EQ(trov::xml_attribute_to_uint32("4294967295", 10), 4294967295u);
  EXPECT_EQ(trov::xml_attribute_to_uint32("123456", 3), 123u);
  EXPECT_EQ(trov::xml_attribute_to_uint64("18446744073709551615", 20),
            UINT64_MAX);
  try
  {
    trov::xml_attribute_to_uint32("12a", 3);
    FAIL();
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
    EXPECT_STREQ(e.what(), "Invalid character conversion (12a)");
  }
  try
  {
    trov::xml_attribute_to_uint32("4294967296", 10);
    FAIL();
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
    EXPECT_STREQ(e.what(), "Positive integer overflow (4294967296)");
  }
  trov_test::expect_failure([] { trov::xml_attribute_to_uint64("-1", 2); },
                             TROV_415, "Invalid character conversion (-1)");
}

TEST(xml_helpers, attribute_bool)
{
  struct bool_case
  {
    char const* value;
    bool result;
  };
  bool_case const cases[] = {
    { "true", true },  { "TRUE", true },   { "1", true },
    { "True", false }, { "false", false }, { "0", false },
    { "yes", false },  { "", false },      { "true ", false },
    { "10", false },
  };
  for(bool_case const& c : cases)
    EXPECT_EQ(trov::xml_attribute_to_bool(c.value, std::strlen(c.value)),
              c.result)
      << c.value;
  // Only the given length counts.
  EXPECT_TRUE(trov::xml_attribute_to_bool("truex", 4));
}

TEST(xml_helpers, split_name)
{
  struct split_case
  {
    char const* name;
    char const* uri;
    char const* local;
    char const* prefix;
  };
  split_case const cases[] = {
    { "a", "", "a", "" },
    { "p:a", "", "p:a", "" },
    { "urn:x|a", "urn:x", "a", "" },
    { "urn:x|a|p", "urn:x", "a", "p" },
    { "", "", "", "" },
  };
  for(split_case const& c : cases)
  {
    trov::xml_name_parts_t const parts =
      trov::xml_split_name(c.name, std::strlen(c.name));
    EXPECT_EQ(parts.namespace_uri_, c.uri) << c.name;
    EXPECT_EQ(parts.local_name_, c.local) << c.name;
    EXPECT_EQ(parts.prefix_, c.prefix) << c.name;
  }
}

TEST(xml_helpers, unique_prefix)
{
  trov::xml_namespaces_t namespaces = { { trov::xml_namespace_uri, "xml" } };
  EXPECT_FALSE(trov::xml_prefix_in_use(namespaces, "ttm"));
  EXPECT_TRUE(trov::xml_prefix_in_use(namespaces, "xml"));
  EXPECT_EQ(trov::xml_make_unique_prefix(namespaces, "ttm"), "ttm");

  namespaces["urn:a"] = "ttm";
  EXPECT_EQ(trov::xml_make_unique_prefix(namespaces, "ttm"), "ttm0");
  namespaces["urn:b"] = "ttm0";
  EXPECT_EQ(trov::xml_make_unique_prefix(namespaces, "ttm"), "ttm1");

  // The first free digit, not the count.
  namespaces["urn:b"] = "ttm1";
  EXPECT_EQ(trov::xml_make_unique_prefix(namespaces, "ttm"), "ttm0");

  // All ten digits taken: the numbering goes on.
  for(int i = 0; i < 10; ++i)
    namespaces["urn:d" + std::to_string(i)] = "ttm" + std::to_string(i);
  EXPECT_EQ(trov::xml_make_unique_prefix(namespaces, "ttm"), "ttm10");

  // The empty prefix of a default declaration counts as in use too.
  namespaces["urn:e"] = "";
  EXPECT_TRUE(trov::xml_prefix_in_use(namespaces, ""));
}

} // namespace
