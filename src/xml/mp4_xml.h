#ifndef QUILLON_XML_MP4_XML_H
#define QUILLON_XML_MP4_XML_H

// The XML reader: a thin event layer over Expat that hands every parse event
// to a stack of element parsers, one per open element. A document format is
// read by writing one element-parser class per element kind.

#include "core/mp4_exception.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <string>

struct mp4_process_context_t;
struct buckets_t;
struct XML_ParserStruct;

namespace trov {

/// The base of every element parser. The base accepts any child and skips it
/// silently together with everything inside it.
///
/// Names arrive as Expat delivers them. With namespace processing a name in
/// a namespace is the URI, '|', the local name and, when the document wrote
/// a prefix, another '|' and the prefix; a name in no namespace is bare.
/// Without namespace processing names arrive as written ("p:name").
struct xml_element_parser
{
  virtual ~xml_element_parser();

  /// A namespace declaration on the next child element (they arrive before
  /// that element's start). `prefix` is empty for a default declaration.
  virtual void start_namespace(std::string const& prefix,
                               std::string const& uri);

  /// Returns the parser of the child element `name` (`length` bytes, also
  /// NUL-terminated) with the Expat attribute list `atts` (name, value, ...,
  /// null). The base returns a plain xml_element_parser. A parser that must
  /// refuse the child throws a trov::exception.
  virtual std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t length, char const** atts);

  /// A piece of the element's text [first, last). One run of text may come
  /// in several pieces: parsers append.
  virtual void characters(char const* first, char const* last);

  /// The element `name` ends; a null name for the root parser at the end of
  /// the document, where it checks that the document held what it needs.
  virtual void end_element(char const* name);

  /// Whether the reader logs this element as ignored.
  virtual bool is_warning() const;

  /// The end of the scope of a namespace declaration (`prefix` empty for a
  /// default declaration).
  virtual void end_namespace(std::string const& prefix);
};

/// The parser for an unknown element that the operator should hear about:
/// the reader logs it at debug level; its children are skipped silently.
struct xml_warning_element_parser : xml_element_parser
{
  bool is_warning() const override;
};

/// Namespace URI to the prefix it was last declared with.
using xml_namespaces_t = std::map<std::string, std::string>;

/// The namespace of the "xml" prefix, known to every namespaced document.
constexpr char xml_namespace_uri[] = "http://www.w3.org/XML/1998/namespace";

/// Reads one XML document, fed in one or more pieces, into the element
/// parsers. Failures are trov::exception: TROV_400 with Expat's message and
/// position for malformed input, or the code and message of the first
/// failure of an element parser followed by ". parsing aborted" and the
/// position. A document that declares an external entity (one that names a
/// file or URL, general or parameter) or refers to an entity whose
/// declaration was not read fails the same way with TROV_415: what it
/// names is never fetched, and its text is never silently left out.
class xml_parser_t
{
public:
  /// `root` sees the document element as its child. With `namespaces` the
  /// reader processes namespaces ('|' separator, name triplets) and keeps
  /// namespaces_. `context` is only used to log ignored elements (may be
  /// null: nothing is logged).
  xml_parser_t(mp4_process_context_t* context,
               std::unique_ptr<xml_element_parser> root, bool namespaces);

  /// Frees the Expat parser, then every element parser still open.
  ~xml_parser_t();

  xml_parser_t(xml_parser_t const&) = delete;
  xml_parser_t& operator=(xml_parser_t const&) = delete;

  /// Parses the next piece [first, last) of the document; the last piece
  /// has `final` set (it may be empty). After the final piece the root
  /// parser's end_element is called with a null name; what it throws
  /// reaches the caller unchanged.
  void operator()(char const* first, char const* last, bool final);

  /// The same for a byte range.
  void operator()(uint8_t const* first, uint8_t const* last, bool final);

  /// Parses every link of the chain in order, then, with `final`, finishes
  /// the document. The chain keeps its links.
  void feed_buckets(buckets_t const* buckets, bool final);

  /// With namespace processing: every URI declared in the document with the
  /// prefix it was last declared with, and the XML namespace with "xml".
  xml_namespaces_t namespaces_;

  // The Expat callbacks; they reach the private state through the user data.
  friend void startElement(void* data, char const* name, char const** atts);
  friend void endElement(void* data, char const* name);
  friend void characterData(void* data, char const* first, int length);
  friend void startNamespaceDecl(void* data, char const* prefix,
                                 char const* uri);
  friend void endNamespaceDecl(void* data, char const* prefix);
  friend void entityDecl(void* data, char const* name, int is_parameter_entity,
                         char const* value, int value_length, char const* base,
                         char const* system_id, char const* public_id,
                         char const* notation);
  friend void skippedEntity(void* data, char const* name, int is_parameter_entity);

private:
  // One Expat call over at most INT_MAX bytes; throws on failure.
  void parse_piece(char const* first, std::size_t size, bool final);

  // Throws the failure of the last Expat call.
  [[noreturn]] void throw_parse_error();

  // Inside a catch handler: records the first trov::exception of the parse
  // and stops Expat. Anything else is kept and rethrown unchanged once
  // Expat has returned, so that no exception unwinds through the C library.
  void record_failure();

  // Records an exception to rethrow as it is and stops Expat.
  void abort_with(std::exception_ptr e);

  // A failure stopped the parse: later events are ignored.
  bool stopped() const { return error_code_ != 0 || pending_; }

  // Runs `event` on this reader unless a failure stopped it, and says
  // whether it ran. A failure of the event is recorded: nothing may leave
  // an Expat callback by an exception.
  template<typename Event>
  bool run_event(Event event);

  XML_ParserStruct* parser_;
  mp4_process_context_t* context_;
  std::deque<std::unique_ptr<xml_element_parser>> xml_stack_;
  int32_t error_code_;
  std::string error_text_;
  std::exception_ptr pending_;
};

/// True when `name` is in the namespace [uri, uri + uri_length): the name is
/// longer than the URI, begins with it and has '|' right after it. Then
/// `name` and `length` are left selecting exactly the local name (without a
/// trailing "|prefix"). Otherwise false and the name is untouched.
bool xml_match_namespace(char const*& name, uint32_t& length, char const* uri,
                         uint32_t uri_length);

/// The value of the first attribute named exactly `name` (byte comparison;
/// a namespaced attribute in its full Expat form); null when there is none.
char const* xml_get_attribute(char const** atts, char const* name);

/// The value of the attribute `name` (as xml_get_attribute finds it), or
/// `default_value` when the element has none.
std::string get_attribute_or(char const** atts, char const* name,
                             std::string const& default_value);

/// Whether [first, last), without leading and trailing white space, is one
/// well-formed element that stays well-formed wherever it is put inside
/// another document: it parses as a document with namespace processing
/// (every prefix it uses is declared in it) and it begins with the element
/// itself, not with an XML declaration, a document type, a processing
/// instruction or a comment.
bool xml_is_one_element(char const* first, char const* last);

/// trov::parse_uint32 of the value; its failures pass through.
uint32_t xml_attribute_to_uint32(char const* value, std::size_t length);

/// trov::parse_uint64 of the value; its failures pass through.
uint64_t xml_attribute_to_uint64(char const* value, std::size_t length);

/// The same of a zero-terminated value (an Expat attribute's).
uint32_t xml_attribute_to_uint32(char const* value);
uint64_t xml_attribute_to_uint64(char const* value);

/// True exactly for "true", "TRUE" and "1"; false for anything else.
bool xml_attribute_to_bool(char const* value, std::size_t length);

/// A parser that skips an element with its content silently: for content
/// that is known but not read.
std::unique_ptr<xml_element_parser> skip_element();

/// A parser that skips an element with its content and is logged as a
/// warning: for elements the reader does not know.
std::unique_ptr<xml_element_parser> warn_element();

/// The parts of an Expat name.
struct xml_name_parts_t
{
  std::string namespace_uri_;
  std::string local_name_;
  std::string prefix_;
};

/// Splits an Expat name: no '|' gives the whole name as local name; one
/// '|' the URI and the local name; two the URI, local name and prefix.
xml_name_parts_t xml_split_name(char const* name, std::size_t length);

/// Whether some URI of the map is mapped to exactly `prefix`.
bool xml_prefix_in_use(xml_namespaces_t const& namespaces,
                       std::string const& prefix);

/// `wanted` when no URI uses it; otherwise `wanted` followed by the first of
/// the digits 0 to 9 that gives a prefix not in use; when all ten are taken
/// the first free one of `wanted` followed by 10, 11, ...
std::string xml_make_unique_prefix(xml_namespaces_t const& namespaces,
                                   char const* wanted);

} // namespace trov

#endif
