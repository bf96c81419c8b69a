#include "xml/mp4_xml_util.h"

#include "core/hex16_util.h"
#include "core/mp4_util.h"
#include "io/bucket_writer.h"

#include <cstring>
#include <set>
#include <utility>

namespace trov {

// ---------------------------------------------------------------------------
// Leaf values
// ---------------------------------------------------------------------------

xml_element_string::xml_element_string(std::string* target) : target_(target)
{
}

void xml_element_string::characters(char const* first, char const* last)
{
  target_->append(first, last);
}

xml_element_vector::xml_element_vector(std::vector<uint8_t>* target)
  : target_(target)
{
}

void xml_element_vector::characters(char const* first, char const* last)
{
  target_->insert(target_->end(), first, last);
}

xml_element_url::xml_element_url(url_t* target) : target_(target)
{
  text_.reserve(32);
}

void xml_element_url::characters(char const* first, char const* last)
{
  text_.append(first, last);
}

void xml_element_url::end_element(char const* /* name */)
{
  *target_ = url_t(text_);
}

xml_element_base16::xml_element_base16(std::vector<uint8_t>* target)
  : target_(target)
{
  text_.reserve(64);
}

void xml_element_base16::characters(char const* first, char const* last)
{
  text_.append(first, last);
}

void xml_element_base16::end_element(char const* /* name */)
{
  // A leftover character that is no digit at all (a line feed after the
  // digits) is refused like any other bad character; only a leftover digit
  // is reported as trailing.
  if(text_.size() % 2 != 0)
    hex_digit_value(text_.back());
  std::size_t const old_size = target_->size();
  target_->resize(old_size + text_.size() / 2);
  try
  {
    hex16_decode(text_.data(), text_.data() + text_.size(),
                 target_->data() + old_size);
  }
  catch(...)
  {
    target_->resize(old_size);
    throw;
  }
}

namespace {

// Decodes Base64 text, appending to a vector reserved for all of it.
void decode_base64_text(std::string const& text, std::vector<uint8_t>& out)
{
  std::size_t const wanted = out.size() + text.size() / 4 * 3 + 3;
  if(out.capacity() < wanted)
    out.reserve(wanted);
  base64_decode_to_vector(text, out);
}

} // namespace

xml_element_base64::xml_element_base64(std::vector<uint8_t>* target)
  : target_(target)
{
  text_.reserve(64);
}

void xml_element_base64::characters(char const* first, char const* last)
{
  text_.append(first, last);
}

void xml_element_base64::end_element(char const* /* name */)
{
  decode_base64_text(text_, *target_);
}

xml_element_base64_to_buckets::xml_element_base64_to_buckets(
  buckets_t* target)
  : target_(target)
{
}

void xml_element_base64_to_buckets::characters(char const* first,
                                                char const* last)
{
  text_.append(first, last);
}

void xml_element_base64_to_buckets::end_element(char const* /* name */)
{
  std::vector<uint8_t> bytes;
  decode_base64_text(text_, bytes);
  bucket_writer writer(target_, 0);
  writer.write_vector(bytes);
}

// ---------------------------------------------------------------------------
// Serializer
// ---------------------------------------------------------------------------

xml_element_serializer::xml_element_serializer(
  indent_writer_t* writer, char const* name, uint32_t length,
  char const** atts, std::string const& enclosing_namespace)
  : writer_(writer), has_child_(false), has_text_(false)
{
  xml_name_parts_t element = xml_split_name(name, length);
  local_name_ = std::move(element.local_name_);
  namespace_uri_ = std::move(element.namespace_uri_);

  writer_->start_element(local_name_);
  if(namespace_uri_ != enclosing_namespace)
    writer_->write_attribute_string("xmlns", namespace_uri_);

  std::vector<xml_name_parts_t> names;
  for(char const** att = atts; att[0] != nullptr; att += 2)
    names.push_back(xml_split_name(att[0], std::strlen(att[0])));

  std::set<std::string> declared;
  for(xml_name_parts_t const& parts : names)
  {
    if(!parts.prefix_.empty() && declared.insert(parts.prefix_).second)
      writer_->write_attribute_string("xmlns:" + parts.prefix_,
                                      parts.namespace_uri_);
  }

  for(std::size_t i = 0; i != names.size(); ++i)
  {
    xml_name_parts_t const& parts = names[i];
    std::string const qualified = parts.prefix_.empty()
                                    ? parts.local_name_
                                    : parts.prefix_ + ":" + parts.local_name_;
    writer_->write_attribute(qualified, atts[2 * i + 1]);
  }
}

void xml_element_serializer::begin_content()
{
  if(!has_child_ && !has_text_)
    writer_->close_start_tag();
}

void xml_element_serializer::flush_text()
{
  char const* first = pending_text_.data();
  char const* last = first + pending_text_.size();
  first = trim_left(first, last);
  last = trim_right(first, last);
  if(first != last)
  {
    begin_content();
    has_text_ = true;
    writer_->write_text(std::string_view(first, last - first));
  }
  pending_text_.clear();
}

std::unique_ptr<xml_element_parser>
xml_element_serializer::on_child_element(char const* name, uint32_t length,
                                         char const** atts)
{
  flush_text();
  begin_content();
  has_child_ = true;
  return std::make_unique<xml_element_serializer>(writer_, name, length, atts,
                                                  namespace_uri_);
}

void xml_element_serializer::characters(char const* first, char const* last)
{
  pending_text_.append(first, last);
}

void xml_element_serializer::end_element(char const* /* name */)
{
  flush_text();
  if(has_child_)
    writer_->end_element(local_name_, false);
  else if(has_text_)
    writer_->end_element(local_name_, true);
  else
    writer_->end_element_no_data(local_name_);
}

} // namespace trov
