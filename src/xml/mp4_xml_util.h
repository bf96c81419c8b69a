#ifndef QUILLON_XML_MP4_XML_UTIL_H
#define QUILLON_XML_MP4_XML_UTIL_H

// Ready-made element parsers for leaf elements that hold one value in their
// text, and a parser that copies a foreign element as XML text.
//
// Each is bound to a target that it does not own and that must outlive it.
// Child elements are skipped silently, their text with them (except in the
// serializer). Nothing is trimmed: every character of the element's direct
// text is collected; a target is not cleared first.

#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_writer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trov {

/// Appends the element's text to a text.
struct xml_element_string : xml_element_parser
{
  explicit xml_element_string(std::string* target);
  void characters(char const* first, char const* last) override;

  std::string* target_;
};

/// Appends the element's text to a byte vector.
struct xml_element_vector : xml_element_parser
{
  explicit xml_element_vector(std::vector<uint8_t>* target);
  void characters(char const* first, char const* last) override;

  std::vector<uint8_t>* target_;
};

/// An element whose whole text is taken at its end: the text of every
/// characters() call, collected.
struct xml_element_text : xml_element_parser
{
  void characters(char const* first, char const* last) override;

  std::string text_;
};

/// Replaces the URL with the one parsed from the element's text (failures
/// of url_t's parsing pass through).
struct xml_element_url : xml_element_text
{
  explicit xml_element_url(url_t* target);
  void end_element(char const* name) override;

  url_t* target_;
};

/// Appends the bytes of the element's hexadecimal text, two characters per
/// byte. A character that is not a hexadecimal digit (white space included)
/// fails with TROV_500; an odd count with TROV_415 "Trailing hex16
/// character". The target is unchanged on failure.
struct xml_element_base16 : xml_element_text
{
  explicit xml_element_base16(std::vector<uint8_t>* target);
  void end_element(char const* name) override;

  std::vector<uint8_t>* target_;
};

/// Appends the bytes of the element's Base64 text (trov::base64_decode:
/// white space between groups of four characters is skipped).
struct xml_element_base64 : xml_element_text
{
  explicit xml_element_base64(std::vector<uint8_t>* target);
  void end_element(char const* name) override;

  std::vector<uint8_t>* target_;
};

/// A new xml_element_base64 that appends to `target`.
std::unique_ptr<xml_element_base64>
make_xml_element_base64(std::vector<uint8_t>& target);

/// Appends the bytes of the element's Base64 text to a chain.
struct xml_element_base64_to_buckets : xml_element_text
{
  explicit xml_element_base64_to_buckets(buckets_t* target);
  void end_element(char const* name) override;

  buckets_t* target_;
};

/// One element of a copy: what the serializer collects before it writes.
struct xml_copy_node_t;

/// Copies an element and its whole subtree as XML text into a writer: the
/// same elements, attributes and text in the same order, every element
/// namespace written as a default declaration where it changes, attribute
/// prefixes kept and declared on each element that uses them.
///
/// Text is data and is written exactly as it came, white space included
/// (an original's own indentation is kept as it was). Only an element that
/// holds child elements and no text at all is laid out by the writer, with
/// its line breaks and indentation. Inside an element that holds text and
/// child elements nothing is laid out, down to its deepest descendant,
/// since any line break there would become part of the text.
///
/// Whether an element mixes text and children is known only at its end, so
/// the outermost serializer collects the subtree and writes it when the
/// copied element ends.
struct xml_element_serializer : xml_element_parser
{
  /// Starts the copy of an element. `enclosing_namespace` is the namespace
  /// of the element around it (none for the outermost copy).
  xml_element_serializer(indent_writer_t* writer, char const* name,
                         uint32_t length, char const** atts,
                         std::string const& enclosing_namespace = std::string());

  ~xml_element_serializer() override;

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t length,
                   char const** atts) override;
  void characters(char const* first, char const* last) override;
  void end_element(char const* name) override;

  /// The output; null for the serializer of an element inside the copy.
  indent_writer_t* writer_;
  /// The whole copy, held by the outermost serializer.
  std::unique_ptr<xml_copy_node_t> root_;
  /// The element this serializer collects (in the tree of root_).
  xml_copy_node_t* node_;

private:
  // The serializer of a child element collected into `node`.
  explicit xml_element_serializer(xml_copy_node_t* node);
};

} // namespace trov

#endif
