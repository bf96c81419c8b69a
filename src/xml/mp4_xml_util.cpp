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

void xml_element_text::characters(char const* first, char const* last)
{
  text_.append(first, last);
}

xml_element_url::xml_element_url(url_t* target) : target_(target)
{
  text_.reserve(32);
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

void xml_element_base64::end_element(char const* /* name */)
{
  decode_base64_text(text_, *target_);
}

std::unique_ptr<xml_element_base64>
make_xml_element_base64(std::vector<uint8_t>& target)
{
  return std::make_unique<xml_element_base64>(&target);
}

xml_element_base64_to_buckets::xml_element_base64_to_buckets(
  buckets_t* target)
  : target_(target)
{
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

struct xml_copy_node_t
{
  xml_copy_node_t() = default;
  xml_copy_node_t(xml_copy_node_t const&) = delete;
  xml_copy_node_t& operator=(xml_copy_node_t const&) = delete;
  ~xml_copy_node_t();

  std::string local_name_;
  std::string namespace_uri_;
  // Qualified name and value, namespace declarations first.
  std::vector<std::pair<std::string, std::string>> attributes_;
  std::vector<std::unique_ptr<xml_copy_node_t>> children_;
  // texts_[i] is the text before children_[i]; the last one follows the
  // last child.
  std::vector<std::string> texts_;
};

// A document nested as deep as its size allows must not take the stack
// with it: the subtree is taken apart without recursion.
xml_copy_node_t::~xml_copy_node_t()
{
  std::vector<std::unique_ptr<xml_copy_node_t>> pending = std::move(children_);
  while(!pending.empty())
  {
    std::unique_ptr<xml_copy_node_t> node = std::move(pending.back());
    pending.pop_back();
    for(std::unique_ptr<xml_copy_node_t>& child : node->children_)
      pending.push_back(std::move(child));
    node->children_.clear();
  }
}

namespace {

std::unique_ptr<xml_copy_node_t>
create_copy_node(char const* name, uint32_t length, char const** atts,
                 std::string const& enclosing_namespace)
{
  auto node = std::make_unique<xml_copy_node_t>();
  xml_name_parts_t element = xml_split_name(name, length);
  node->local_name_ = std::move(element.local_name_);
  node->namespace_uri_ = std::move(element.namespace_uri_);
  node->texts_.emplace_back();

  if(node->namespace_uri_ != enclosing_namespace)
    node->attributes_.emplace_back("xmlns", node->namespace_uri_);

  std::vector<xml_name_parts_t> names;
  for(char const** att = atts; att[0] != nullptr; att += 2)
    names.push_back(xml_split_name(att[0], std::strlen(att[0])));

  std::set<std::string> declared;
  for(xml_name_parts_t const& parts : names)
  {
    if(!parts.prefix_.empty() && declared.insert(parts.prefix_).second)
      node->attributes_.emplace_back("xmlns:" + parts.prefix_,
                                     parts.namespace_uri_);
  }

  for(std::size_t i = 0; i != names.size(); ++i)
  {
    xml_name_parts_t const& parts = names[i];
    std::string qualified = parts.prefix_.empty()
                              ? parts.local_name_
                              : parts.prefix_ + ":" + parts.local_name_;
    node->attributes_.emplace_back(std::move(qualified), atts[2 * i + 1]);
  }
  return node;
}

// Child elements and not a single character of text: the only content
// where line breaks and indentation between the tags change nothing.
bool holds_element_content(xml_copy_node_t const& node)
{
  if(node.children_.empty())
    return false;
  for(std::string const& text : node.texts_)
  {
    if(!text.empty())
      return false;
  }
  return true;
}

// An element whose content is being written.
struct copy_frame_t
{
  xml_copy_node_t const* node_;
  // The content is written exactly: no layout between its tags.
  bool exact_;
  // The next child to write.
  std::size_t next_;
};

// Writes the start of the element, and the whole element when it is empty;
// otherwise pushes it to have its content written. `exact` inside content
// that holds text, where the writer must not add a single character of
// layout between tags.
void open_copy_node(indent_writer_t& writer, xml_copy_node_t const& node,
                    bool exact, std::vector<copy_frame_t>& stack)
{
  if(exact)
    writer.same_line_ = true;
  writer.start_element(node.local_name_);
  for(auto const& attribute : node.attributes_)
    writer.write_attribute(attribute.first, attribute.second);

  if(node.children_.empty() && node.texts_.front().empty())
  {
    writer.end_element_no_data(node.local_name_);
    return;
  }

  writer.close_start_tag();
  bool const laid_out = !exact && holds_element_content(node);
  stack.push_back(copy_frame_t{ &node, !laid_out, 0 });
}

// Writes the copy with a stack of its own rather than recursion, so that
// the nesting depth of the document costs no call stack.
void write_copy(indent_writer_t& writer, xml_copy_node_t const& root)
{
  std::vector<copy_frame_t> stack;
  open_copy_node(writer, root, false, stack);
  while(!stack.empty())
  {
    copy_frame_t& frame = stack.back();
    xml_copy_node_t const& node = *frame.node_;
    bool const exact = frame.exact_;
    // Laid-out content has no text to write.
    if(exact)
      writer.write_text(node.texts_[frame.next_]);
    if(frame.next_ == node.children_.size())
    {
      writer.end_element(node.local_name_, exact);
      stack.pop_back();
      continue;
    }
    xml_copy_node_t const& child = *node.children_[frame.next_++];
    open_copy_node(writer, child, exact, stack);
  }
}

} // namespace

xml_element_serializer::xml_element_serializer(
  indent_writer_t* writer, char const* name, uint32_t length,
  char const** atts, std::string const& enclosing_namespace)
  : writer_(writer)
  , root_(create_copy_node(name, length, atts, enclosing_namespace))
  , node_(root_.get())
{
}

xml_element_serializer::xml_element_serializer(xml_copy_node_t* node)
  : writer_(nullptr), node_(node)
{
}

xml_element_serializer::~xml_element_serializer() = default;

std::unique_ptr<xml_element_parser>
xml_element_serializer::on_child_element(char const* name, uint32_t length,
                                         char const** atts)
{
  node_->children_.push_back(
    create_copy_node(name, length, atts, node_->namespace_uri_));
  node_->texts_.emplace_back();
  // The constructor is private: make_unique cannot reach it.
  return std::unique_ptr<xml_element_parser>(
    new xml_element_serializer(node_->children_.back().get()));
}

void xml_element_serializer::characters(char const* first, char const* last)
{
  node_->texts_.back().append(first, last);
}

void xml_element_serializer::end_element(char const* /* name */)
{
  if(writer_ != nullptr)
    write_copy(*writer_, *root_);
}

} // namespace trov
