#ifndef QUILLON_XML_MP4_XML_WRITER_H
#define QUILLON_XML_MP4_XML_WRITER_H

// The XML writer: streams XML text into a bucket chain element by element,
// keeping only the indentation and the line state.

#include "io/bucket_writer.h"
#include "io/output_buckets.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace trov {

/// Writes XML text through a bucket writer. Not compact: every start tag,
/// attribute and comment begins on a new line indented by 2 spaces per open
/// element, unless same_line_ is set before it. Compact: no line feed and no
/// indentation at all.
///
/// An element is written as start_element, its attributes, then either
/// end_element_no_data or close_start_tag, the content and end_element
/// (inline when the content was text alone). Names are not checked: the
/// caller is responsible for well-formedness.
struct indent_writer_t
{
  /// A writer at indentation 0 on `writer` (not owned).
  explicit indent_writer_t(bucket_writer& writer, bool compact = false);

  /// Line step, "<" and the name; the indentation grows by 2.
  void start_element(std::string_view name);

  /// ">".
  void close_start_tag();

  /// One space (same line) or the line step, then name="value" with the
  /// value escaped.
  void write_attribute(std::string_view name, std::string_view value);

  /// write_attribute with a text.
  void write_attribute_string(std::string_view name, std::string const& text);

  /// The value in decimal.
  void write_attribute_uint32(std::string_view name, uint32_t value);
  void write_attribute_uint64(std::string_view name, uint64_t value);
  void write_attribute_int64(std::string_view name, int64_t value);

  /// Two lower-case hexadecimal digits per byte.
  void write_attribute_hex(std::string_view name, uint8_t const* first,
                           uint8_t const* last);
  void write_attribute_hex(std::string_view name,
                           std::vector<uint8_t> const& bytes);

  /// Base64 (standard alphabet, '=' padding).
  void write_attribute_base64(std::string_view name, uint8_t const* first,
                              uint8_t const* last);
  void write_attribute_base64(std::string_view name,
                              std::vector<uint8_t> const& bytes);

  /// "true" or "false".
  void write_attribute_bool(std::string_view name, bool value);

  /// The indentation shrinks by 2 (failing "indent_ >= 2" when no element
  /// is open); unless `inline_data`, the line step; then "</name>".
  void end_element(std::string_view name, bool inline_data = false);

  /// " />"; the indentation shrinks by 2 (failing "indent_ >= 2" when no
  /// element is open, after " />" was written).
  void end_element_no_data(std::string_view name);

  /// Line step, "<name>", the escaped text, "</name>".
  void write_element(std::string_view name, std::string_view text);

  /// write_element with a text.
  void write_element_string(std::string_view name, std::string const& text);

  /// Line step, "<!-- ", the text as it is, " -->".
  void write_comment(std::string_view text);

  /// The escaped text.
  void write_text(std::string_view text);

  /// The bytes as they are.
  void write_raw(std::string_view text);
  void write_raw(char const* first, char const* last);

  /// Lower-case hexadecimal text of the bytes.
  void write_hex(uint8_t const* first, uint8_t const* last);

  /// Base64 text of the bytes.
  void write_base64(uint8_t const* first, uint8_t const* last);

  /// The bytes as they are, each line feed replaced by the line step so that
  /// following lines start at the current indentation (dropped when
  /// compact). The text before the first line feed continues the line.
  void write_raw_lines(std::string_view text);

  /// The output; not owned.
  bucket_writer* writer_;
  /// No line breaks and no indentation.
  bool compact_;
  /// Current indentation in spaces.
  int32_t indent_;
  /// The next element, attribute or comment continues the current line.
  bool same_line_;

private:
  // "\n" and indent_ spaces unless same_line_.
  void line_step();

  // The escaped text into the bucket writer.
  void write_escaped(std::string_view text);

  // The start of an attribute: separator, name, '=' and '"'.
  void begin_attribute(std::string_view name);

  // The end of an attribute: '"', and the line state.
  void end_attribute();
};

/// "<?xml version=\"1.0\" encoding=\"utf-8\"?>" (no line feed).
std::string get_xml_declaration();

/// "<!-- Created with " + text + " -->".
std::string create_generator_comment(std::string const& text);

/// The start of every document the server writes: the XML declaration, a
/// line feed and the generator comment of `created_with`, with no line feed
/// after it (the root element's writer starts its own line).
void write_xml_prologue(bucket_writer& out, std::string const& created_with);

/// The escaped text onto a character stream: '"' "&quot;", '&' "&amp;",
/// '\'' "&apos;", '<' "&lt;", '>' "&gt;"; every other byte unchanged.
void write_xml_escaped(std::ostream& os, std::string const& text);

/// The escaped range [first, last) onto a character stream.
void write_xml_escaped_range(std::ostream& os, char const* first,
                             char const* last);

/// The length of the escaped text of [first, last).
std::size_t xml_escaped_size(char const* first, char const* last);

/// Writes the escaped text of [first, last) to `out`, which holds
/// xml_escaped_size(first, last) characters; returns the end.
char* xml_escape_into(char const* first, char const* last, char* out);

/// Builds XML text in memory: a new chain, a bucket writer on it (no
/// minimum block size) and an indenting (not compact) writer on that.
/// Copies share the chain and the bucket writer; each copy keeps its own
/// indentation and line state.
struct xml_text_builder_t
{
  xml_text_builder_t();

  std::shared_ptr<buckets_t> buckets_;
  std::shared_ptr<bucket_writer> bucket_writer_;
  indent_writer_t writer_;
};

/// The whole content of the chain (made contiguous with buckets_flatten)
/// copied into a new vector.
std::vector<uint8_t> buckets_flatten_to_vector(buckets_t* buckets);

} // namespace trov

#endif
