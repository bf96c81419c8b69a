#include "xml/mp4_xml.h"

#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "io/output_buckets.h"

#include <expat.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace trov {

namespace {

constexpr char namespace_separator = '|';

// Element parsers are allocated with operator new, which aligns to the
// largest fundamental alignment.
constexpr std::size_t biggest_alignment = alignof(std::max_align_t);

bool is_aligned(void const* p, std::size_t alignment)
{
  return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

uint32_t name_length(char const* name)
{
  std::size_t const length = std::strlen(name);
  TROV_ASSERT(length <= UINT32_MAX);
  return static_cast<uint32_t>(length);
}

xml_parser_t& reader_of(void* data)
{
  return *static_cast<xml_parser_t*>(data);
}

} // namespace

// ---------------------------------------------------------------------------
// Element parsers
// ---------------------------------------------------------------------------

xml_element_parser::~xml_element_parser() = default;

void xml_element_parser::start_namespace(std::string const& /* prefix */,
                                         std::string const& /* uri */)
{
}

std::unique_ptr<xml_element_parser>
xml_element_parser::on_child_element(char const* /* name */,
                                     uint32_t /* length */,
                                     char const** /* atts */)
{
  return std::make_unique<xml_element_parser>();
}

void xml_element_parser::characters(char const* /* first */,
                                    char const* /* last */)
{
}

void xml_element_parser::end_element(char const* /* name */)
{
}

bool xml_element_parser::is_warning() const
{
  return false;
}

void xml_element_parser::end_namespace(std::string const& /* prefix */)
{
}

bool xml_warning_element_parser::is_warning() const
{
  return true;
}

// ---------------------------------------------------------------------------
// Expat callbacks
// ---------------------------------------------------------------------------

void xml_parser_t::record_failure()
{
  try
  {
    throw;
  }
  catch(exception const& e)
  {
    // Only the first failure of a parse is reported.
    if(error_code_ == 0)
    {
      error_code_ = e.get_result();
      error_text_ = e.what();
    }
    XML_StopParser(parser_, XML_FALSE);
  }
  catch(...)
  {
    abort_with(std::current_exception());
  }
}

void xml_parser_t::abort_with(std::exception_ptr e)
{
  if(!pending_)
    pending_ = std::move(e);
  XML_StopParser(parser_, XML_FALSE);
}

// Once a failure stopped Expat, it may still report the end of an empty
// element whose start failed; such late events are ignored, so that the
// stack is never popped below the element that failed.

template<typename Event>
bool xml_parser_t::run_event(Event event)
{
  if(stopped())
    return false;
  try
  {
    event(*this);
  }
  catch(...)
  {
    record_failure();
  }
  return true;
}

void startElement(void* data, char const* name, char const** atts)
{
  xml_parser_t& reader = reader_of(data);
  if(reader.stopped())
    return;

  xml_element_parser* element_parser = reader.xml_stack_.back().get();
  // A misplaced parser is a fault of the program, not of the document: it
  // reaches the caller as it is rather than as a parse failure.
  try
  {
    TROV_ASSERT(is_aligned(element_parser, biggest_alignment));
  }
  catch(...)
  {
    reader.abort_with(std::current_exception());
    return;
  }

  try
  {
    uint32_t const length = name_length(name);
    std::unique_ptr<xml_element_parser> p =
      element_parser->on_child_element(name, length, atts);
    TROV_ASSERT(p);
    mp4_process_context_t const* context = reader.context_;
    if(p->is_warning() && log_enabled(context, log_level_debug))
    {
      std::string text = "XML parser ignoring element ";
      text += name;
      text += " at line ";
      text += std::to_string(XML_GetCurrentLineNumber(reader.parser_));
      text += " col ";
      text += std::to_string(XML_GetCurrentColumnNumber(reader.parser_));
      context->log_debug(text);
    }
    reader.xml_stack_.push_back(std::move(p));
  }
  catch(...)
  {
    reader.record_failure();
  }
}

void endElement(void* data, char const* name)
{
  xml_parser_t& reader = reader_of(data);
  bool const ran = reader.run_event(
    [&](xml_parser_t& parser) { parser.xml_stack_.back()->end_element(name); });
  // Popped even when end_element failed, so the stack stays matched to the
  // document.
  if(ran && reader.xml_stack_.size() > 1)
    reader.xml_stack_.pop_back();
}

void characterData(void* data, char const* first, int length)
{
  reader_of(data).run_event([&](xml_parser_t& reader) {
    reader.xml_stack_.back()->characters(first, first + length);
  });
}

void startNamespaceDecl(void* data, char const* prefix, char const* uri)
{
  reader_of(data).run_event([&](xml_parser_t& reader) {
    std::string const declared = prefix != nullptr ? prefix : "";
    if(uri != nullptr)
    {
      auto const result = reader.namespaces_.emplace(uri, declared);
      // A known URI takes a new prefix, but a default declaration does not
      // take its recorded prefix away.
      if(!result.second && prefix != nullptr)
        result.first->second = declared;
    }
    reader.xml_stack_.back()->start_namespace(declared, uri != nullptr ? uri : "");
  });
}

void endNamespaceDecl(void* data, char const* prefix)
{
  reader_of(data).run_event([&](xml_parser_t& reader) {
    reader.xml_stack_.back()->end_namespace(prefix != nullptr ? prefix : "");
  });
}

// A document's entities stay inside it: one that names another resource
// is refused at its declaration, before anything could refer to it.
void entityDecl(void* data, char const* name, int is_parameter_entity,
                char const* /* value */, int /* value_length */,
                char const* /* base */, char const* system_id,
                char const* /* public_id */, char const* /* notation */)
{
  if(system_id == nullptr)
    return;
  reader_of(data).run_event([&](xml_parser_t&) {
    throw exception(TROV_415, std::string("External ") +
                                (is_parameter_entity ? "parameter " : "") +
                                "entity '" + name + "' refused");
  });
}

// An entity whose declaration was not read (it may sit in an external
// subset, which is never read): its text would be left out unseen.
void skippedEntity(void* data, char const* name, int /* is_parameter_entity */)
{
  reader_of(data).run_event([&](xml_parser_t&) {
    throw exception(TROV_415, std::string("Undeclared entity '") + name + "' refused");
  });
}

// ---------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------

xml_parser_t::xml_parser_t(mp4_process_context_t* context,
                           std::unique_ptr<xml_element_parser> root,
                           bool namespaces)
  : parser_(nullptr), context_(context), error_code_(0)
{
  TROV_ASSERT(root);
  // No encoding is forced: Expat reads the byte-order mark and the XML
  // declaration. External entities are never loaded: no handler is
  // installed, the external subset and parameter entities are not read,
  // and a declaration of one fails the document (entityDecl). Expat's
  // entity-amplification limits stay at their defaults.
  parser_ = namespaces ? XML_ParserCreateNS(nullptr, namespace_separator)
                       : XML_ParserCreate(nullptr);
  if(parser_ == nullptr)
    throw std::bad_alloc();

  xml_stack_.push_back(std::move(root));
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, startElement, endElement);
  XML_SetCharacterDataHandler(parser_, characterData);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetEntityDeclHandler(parser_, entityDecl);
  XML_SetSkippedEntityHandler(parser_, skippedEntity);
  if(namespaces)
  {
    XML_SetNamespaceDeclHandler(parser_, startNamespaceDecl, endNamespaceDecl);
    namespaces_.emplace(xml_namespace_uri, "xml");
    XML_SetReturnNSTriplet(parser_, XML_TRUE);
  }
}

xml_parser_t::~xml_parser_t()
{
  XML_ParserFree(parser_);
}

void xml_parser_t::throw_parse_error()
{
  if(pending_)
    std::rethrow_exception(pending_);

  std::string text;
  if(!error_text_.empty())
  {
    text = error_text_;
    text += ". ";
  }
  char const* message = XML_ErrorString(XML_GetErrorCode(parser_));
  text += message != nullptr ? message : "unknown error";
  text += " @ line ";
  text += std::to_string(XML_GetCurrentLineNumber(parser_));
  text += " col ";
  text += std::to_string(XML_GetCurrentColumnNumber(parser_));

  trov_result const code =
    error_code_ != 0 ? static_cast<trov_result>(error_code_) : TROV_400;
  throw exception(code, text);
}

void xml_parser_t::parse_piece(char const* first, std::size_t size,
                               bool final)
{
  // Expat takes an int length: larger pieces are fed in parts, the final
  // flag only with the last one.
  do
  {
    std::size_t const part = size < INT_MAX ? size : INT_MAX;
    bool const last_part = part == size;
    if(XML_Parse(parser_, first, static_cast<int>(part),
                 final && last_part) != XML_STATUS_OK)
      throw_parse_error();
    // A failure of the callbacks that Expat did not report.
    if(stopped())
      throw_parse_error();
    first += part;
    size -= part;
  } while(size != 0);
}

void xml_parser_t::operator()(char const* first, char const* last,
                              bool final)
{
  TROV_ASSERT(first <= last);
  parse_piece(first, static_cast<std::size_t>(last - first), final);
  if(final)
  {
    TROV_ASSERT(xml_stack_.size() == 1);
    xml_stack_.front()->end_element(nullptr);
  }
}

void xml_parser_t::operator()(uint8_t const* first, uint8_t const* last,
                              bool final)
{
  (*this)(reinterpret_cast<char const*>(first),
          reinterpret_cast<char const*>(last), final);
}

void xml_parser_t::feed_buckets(buckets_t const* buckets, bool final)
{
  bucket_t const* head = buckets->head_;
  for(bucket_t* bucket = head->next(); bucket != head;
      bucket = bucket->next())
  {
    uint8_t const* data = nullptr;
    uint64_t size = 0;
    bucket->read(&data, &size);
    if(size != 0)
      parse_piece(reinterpret_cast<char const*>(data),
                  static_cast<std::size_t>(size), false);
  }
  if(final)
    (*this)(static_cast<char const*>(nullptr),
            static_cast<char const*>(nullptr), true);
}

// ---------------------------------------------------------------------------
// Helpers for element parsers
// ---------------------------------------------------------------------------

bool xml_match_namespace(char const*& name, uint32_t& length, char const* uri,
                         uint32_t uri_length)
{
  if(length <= uri_length || name[uri_length] != namespace_separator ||
     std::memcmp(name, uri, uri_length) != 0)
    return false;

  name += uri_length + 1;
  length -= uri_length + 1;
  void const* prefix = std::memchr(name, namespace_separator, length);
  if(prefix != nullptr)
    length = static_cast<uint32_t>(static_cast<char const*>(prefix) - name);
  return true;
}

char const* xml_get_attribute(char const** atts, char const* name)
{
  for(; atts[0] != nullptr; atts += 2)
  {
    if(std::strcmp(atts[0], name) == 0)
      return atts[1];
  }
  return nullptr;
}

std::string get_attribute_or(char const** atts, char const* name,
                             std::string const& default_value)
{
  char const* const value = xml_get_attribute(atts, name);
  return value != nullptr ? std::string(value) : default_value;
}

bool xml_is_one_element(char const* first, char const* last)
{
  auto const is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  };
  while(first != last && is_space(*first))
    ++first;
  while(first != last && is_space(last[-1]))
    --last;
  // What may only stand at the start of a document ("<?xml", "<!DOCTYPE")
  // is refused with the rest of the prolog; comments and processing
  // instructions after the element are allowed anywhere.
  if(last - first < 3 || *first != '<' || first[1] == '?' || first[1] == '!' ||
     last[-1] != '>')
    return false;
  try
  {
    // Expat itself refuses a document with no element or with a second one.
    xml_parser_t parser(nullptr, std::make_unique<xml_element_parser>(), true);
    parser(first, last, true);
    return true;
  }
  catch(exception const&)
  {
    return false;
  }
}

uint32_t xml_attribute_to_uint32(char const* value, std::size_t length)
{
  return parse_uint32(value, value + length);
}

uint64_t xml_attribute_to_uint64(char const* value, std::size_t length)
{
  return parse_uint64(value, value + length);
}

uint32_t xml_attribute_to_uint32(char const* value)
{
  return xml_attribute_to_uint32(value, std::strlen(value));
}

uint64_t xml_attribute_to_uint64(char const* value)
{
  return xml_attribute_to_uint64(value, std::strlen(value));
}

std::unique_ptr<xml_element_parser> skip_element()
{
  return std::make_unique<xml_element_parser>();
}

std::unique_ptr<xml_element_parser> warn_element()
{
  return std::make_unique<xml_warning_element_parser>();
}

bool xml_attribute_to_bool(char const* value, std::size_t length)
{
  std::string const text(value, length);
  return text == "true" || text == "TRUE" || text == "1";
}

xml_name_parts_t xml_split_name(char const* name, std::size_t length)
{
  xml_name_parts_t parts;
  std::string const text(name, length);
  std::size_t const first = text.find(namespace_separator);
  if(first == std::string::npos)
  {
    parts.local_name_ = text;
    return parts;
  }
  parts.namespace_uri_ = text.substr(0, first);
  std::size_t const second = text.find(namespace_separator, first + 1);
  if(second == std::string::npos)
  {
    parts.local_name_ = text.substr(first + 1);
    return parts;
  }
  parts.local_name_ = text.substr(first + 1, second - first - 1);
  parts.prefix_ = text.substr(second + 1);
  return parts;
}

bool xml_prefix_in_use(xml_namespaces_t const& namespaces,
                       std::string const& prefix)
{
  for(auto const& entry : namespaces)
  {
    if(entry.second == prefix)
      return true;
  }
  return false;
}

std::string xml_make_unique_prefix(xml_namespaces_t const& namespaces,
                                   char const* wanted)
{
  std::string const base = wanted;
  if(!xml_prefix_in_use(namespaces, base))
    return base;
  // The map is finite, so some number is free.
  for(uint32_t n = 0;; ++n)
  {
    std::string candidate = base + std::to_string(n);
    if(!xml_prefix_in_use(namespaces, candidate))
      return candidate;
  }
}

} // namespace trov
