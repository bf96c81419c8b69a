/*
 * Turns element, attribute and text calls into XML bytes that go straight into a bucket writer,
 * carrying just two pieces of state from call to call: the indentation and whether the next item
 * stays on the current line. Elements, attributes and comments reset same_line_ to compact_ as
 * they are written, so a caller's request to stay on the line lasts for one item. Escaping
 * measures first and fills second, which lets the output be allocated at its exact size. Open
 * element names are not remembered, so the caller pairs each start_element with one end call and
 * passes the name again.
 */
#include "xml/mp4_xml_writer.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"

#include <cstring>
#include <new>

namespace trov {

namespace {

// The entity of a byte that needs one; null for a plain byte.
char const* xml_entity(char c, std::size_t& length)
{
  switch(c)
  {
  case '"':
    length = 6;
    return "&quot;";
  case '&':
    length = 5;
    return "&amp;";
  case '\'':
    length = 6;
    return "&apos;";
  case '<':
    length = 4;
    return "&lt;";
  case '>':
    length = 4;
    return "&gt;";
  default:
    // A plain byte counts as one, so xml_escaped_size can add up the lengths without looking at
    // the returned pointer.
    length = 1;
    return nullptr;
  }
}

char* as_chars(uint8_t* p)
{
  return reinterpret_cast<char*>(p);
}

} // namespace

// ---------------------------------------------------------------------------
// Escaping
// ---------------------------------------------------------------------------

std::size_t xml_escaped_size(char const* first, char const* last)
{
  std::size_t size = 0;
  for(; first != last; ++first)
  {
    std::size_t length;
    xml_entity(*first, length);
    size += length;
  }
  return size;
}

char* xml_escape_into(char const* first, char const* last, char* out)
{
  for(; first != last; ++first)
  {
    std::size_t length;
    char const* entity = xml_entity(*first, length);
    if(entity == nullptr)
    {
      *out++ = *first;
    }
    else
    {
      // Copies the entity without a terminator; the caller learns the end of the text from the
      // returned pointer alone.
      std::memcpy(out, entity, length);
      out += length;
    }
  }
  return out;
}

void write_xml_escaped_range(std::ostream& os, char const* first,
                             char const* last)
{
  // Plain bytes are gathered into a run and written together when an entity interrupts them. For
  // a<b the stream gets "a", then "&lt;", and the final write after the loop adds "b". Two special
  // characters in a row just give an empty run between them.
  char const* run = first;
  for(; first != last; ++first)
  {
    std::size_t length;
    char const* entity = xml_entity(*first, length);
    if(entity == nullptr)
      continue;
    os.write(run, first - run);
    os.write(entity, static_cast<std::streamsize>(length));
    run = first + 1;
  }
  os.write(run, first - run);
}

void write_xml_escaped(std::ostream& os, std::string const& text)
{
  write_xml_escaped_range(os, text.data(), text.data() + text.size());
}

std::string get_xml_declaration()
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
}

std::string create_generator_comment(std::string const& text)
{
  return "<!-- Created with " + text + " -->";
}

void write_xml_prologue(bucket_writer& out, std::string const& created_with)
{
  out.write_string(get_xml_declaration());
  out.write_string("\n");
  out.write_string(create_generator_comment(created_with));
}

// ---------------------------------------------------------------------------
// indent_writer_t
// ---------------------------------------------------------------------------

indent_writer_t::indent_writer_t(bucket_writer& writer, bool compact)
  : writer_(&writer), compact_(compact), indent_(0), same_line_(compact)
{
}

void indent_writer_t::line_step()
{
  if(same_line_)
    return;
  // One line feed plus the indentation in a single allocation: 5 bytes at indentation 4, and the
  // line feed alone at indentation 0.
  std::size_t const size = 1 + static_cast<std::size_t>(indent_);
  char* out = as_chars(writer_->allocate(size));
  out[0] = '\n';
  std::memset(out + 1, ' ', size - 1);
}

void indent_writer_t::write_escaped(std::string_view text)
{
  char const* first = text.data();
  char const* last = first + text.size();
  std::size_t const size = xml_escaped_size(first, last);
  // Every entity is longer than the byte it replaces, so equal sizes prove that nothing needs
  // escaping and the text can go out unchanged. The text a&b measures 7 against 3 and takes the
  // other path, which fills exactly the 7 bytes allocated.
  if(size == text.size())
  {
    writer_->write_chars(first, size);
    return;
  }
  xml_escape_into(first, last, as_chars(writer_->allocate(size)));
}

void indent_writer_t::start_element(std::string_view name)
{
  // The line step comes before the indentation grows, so the tag sits at its parent's content
  // level while its own attributes and children land 2 spaces deeper.
  line_step();
  indent_ += 2;
  writer_->write_chars("<", 1);
  writer_->write_chars(name.data(), name.size());
  same_line_ = compact_;
}

void indent_writer_t::close_start_tag()
{
  writer_->write_chars(">", 1);
}

void indent_writer_t::begin_attribute(std::string_view name)
{
  // Both branches put white space before the name, which XML requires between attributes. In
  // compact mode line_step would write nothing, hence the explicit space.
  if(same_line_)
    writer_->write_chars(" ", 1);
  else
    line_step();
  writer_->write_chars(name.data(), name.size());
  writer_->write_chars("=\"", 2);
}

void indent_writer_t::end_attribute()
{
  writer_->write_chars("\"", 1);
  same_line_ = compact_;
}

void indent_writer_t::write_attribute(std::string_view name,
                                      std::string_view value)
{
  begin_attribute(name);
  write_escaped(value);
  end_attribute();
}

void indent_writer_t::write_attribute_string(std::string_view name,
                                             std::string const& text)
{
  write_attribute(name, text);
}

void indent_writer_t::write_attribute_uint32(std::string_view name,
                                             uint32_t value)
{
  // The same digits in either width.
  write_attribute_uint64(name, value);
}

void indent_writer_t::write_attribute_uint64(std::string_view name,
                                             uint64_t value)
{
  // The digits are right-aligned in the buffer: 42 takes its last two places, and the length is
  // the distance from the returned pointer to the buffer's end.
  char buffer[decimal_chars_u64];
  char const* first = to_decimal_chars_u64(value, buffer);
  write_attribute(name,
                  std::string_view(first, buffer + decimal_chars_u64 - first));
}

void indent_writer_t::write_attribute_int64(std::string_view name,
                                            int64_t value)
{
  // The magnitude in unsigned arithmetic, so that the smallest value has one.
  uint64_t const magnitude =
    value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // For -5 the cast gives 2^64 - 5, and subtracting that from 0 wraps round to 5. The smallest
  // value gives 2^63, which int64_t itself cannot hold.
  char buffer[decimal_chars_u64];
  char const* first = to_decimal_chars_u64(magnitude, buffer);
  begin_attribute(name);
  if(value < 0)
    writer_->write_chars("-", 1);
  writer_->write_chars(first,
                       static_cast<std::size_t>(buffer + decimal_chars_u64 - first));
  end_attribute();
}

void indent_writer_t::write_attribute_hex(std::string_view name,
                                          uint8_t const* first,
                                          uint8_t const* last)
{
  // Hexadecimal digits never need an entity, so they bypass write_escaped; the same holds for the
  // Base64 alphabet below.
  begin_attribute(name);
  write_hex(first, last);
  end_attribute();
}

void indent_writer_t::write_attribute_hex(std::string_view name,
                                          std::vector<uint8_t> const& bytes)
{
  write_attribute_hex(name, bytes.data(), bytes.data() + bytes.size());
}

void indent_writer_t::write_attribute_base64(std::string_view name,
                                             uint8_t const* first,
                                             uint8_t const* last)
{
  begin_attribute(name);
  write_base64(first, last);
  end_attribute();
}

void indent_writer_t::write_attribute_base64(std::string_view name,
                                             std::vector<uint8_t> const& bytes)
{
  write_attribute_base64(name, bytes.data(), bytes.data() + bytes.size());
}

void indent_writer_t::write_attribute_bool(std::string_view name, bool value)
{
  write_attribute(name, value ? "true" : "false");
}

void indent_writer_t::end_element(std::string_view name, bool inline_data)
{
  TROV_ASSERT(indent_ >= 2);
  // Shrinks before the line step so that the end tag lines up with its start tag.
  indent_ -= 2;
  if(!inline_data)
    line_step();
  writer_->write_chars("</", 2);
  writer_->write_chars(name.data(), name.size());
  writer_->write_chars(">", 1);
  // An inline end leaves the flag alone, so a same_line_ set inside the element and not yet used
  // up still applies to whatever follows.
  if(!inline_data)
    same_line_ = compact_;
}

void indent_writer_t::end_element_no_data(std::string_view /* name */)
{
  writer_->write_chars(" />", 3);
  TROV_ASSERT(indent_ >= 2);
  indent_ -= 2;
}

void indent_writer_t::write_element(std::string_view name,
                                    std::string_view text)
{
  // The element opens and closes within this call, so indent_ stays unchanged, and no line step
  // touches the text, where it would become content.
  line_step();
  writer_->write_chars("<", 1);
  writer_->write_chars(name.data(), name.size());
  writer_->write_chars(">", 1);
  write_escaped(text);
  writer_->write_chars("</", 2);
  writer_->write_chars(name.data(), name.size());
  writer_->write_chars(">", 1);
  same_line_ = compact_;
}

void indent_writer_t::write_element_string(std::string_view name,
                                           std::string const& text)
{
  write_element(name, text);
}

void indent_writer_t::write_comment(std::string_view text)
{
  line_step();
  writer_->write_chars("<!-- ", 5);
  // Not escaped, because entities are not recognised inside a comment. The caller must keep "--"
  // out of the text, since XML forbids it there.
  writer_->write_chars(text.data(), text.size());
  writer_->write_chars(" -->", 4);
  same_line_ = compact_;
}

void indent_writer_t::write_text(std::string_view text)
{
  // Takes no line step and leaves same_line_ as it was. A child element written after text
  // therefore starts on a new line, adding white space to the content, unless the caller sets
  // same_line_ first.
  write_escaped(text);
}

void indent_writer_t::write_raw(std::string_view text)
{
  writer_->write_chars(text.data(), text.size());
}

void indent_writer_t::write_raw(char const* first, char const* last)
{
  writer_->write_chars(first, static_cast<std::size_t>(last - first));
}

void indent_writer_t::write_hex(uint8_t const* first, uint8_t const* last)
{
  std::size_t const size = 2 * static_cast<std::size_t>(last - first);
  if(size == 0)
    return;
  encode_into(first, last, encode_lower_case,
              as_chars(writer_->allocate(size)));
}

void indent_writer_t::write_base64(uint8_t const* first, uint8_t const* last)
{
  std::size_t const size =
    base64_encoded_size(static_cast<std::size_t>(last - first));
  if(size == 0)
    return;
  base64_encode(first, last, as_chars(writer_->allocate(size)));
}

void indent_writer_t::write_raw_lines(std::string_view text)
{
  char const* first = text.data();
  char const* last = first + text.size();
  // At indentation 2, "a\nb" becomes "a", a line feed with 2 spaces, then "b"; compact output is
  // "ab", with nothing in place of the line feed. Only '\n' is looked for, so a carriage return
  // before it is copied like any other byte.
  for(;;)
  {
    char const* lf = static_cast<char const*>(
      std::memchr(first, '\n', static_cast<std::size_t>(last - first)));
    if(lf == nullptr)
      break;
    writer_->write_chars(first, static_cast<std::size_t>(lf - first));
    // Every line feed starts a new line at the current indentation, even
    // when the caller kept the first line on the line before.
    same_line_ = compact_;
    line_step();
    first = lf + 1;
  }
  writer_->write_chars(first, static_cast<std::size_t>(last - first));
}

// ---------------------------------------------------------------------------
// In-memory XML text
// ---------------------------------------------------------------------------

namespace {

std::shared_ptr<buckets_t> new_shared_buckets()
{
  buckets_t* buckets = buckets_new();
  if(buckets == nullptr)
    throw std::bad_alloc();
  // The last owner releases the chain through buckets_deleter_t, which also runs if the shared_ptr
  // cannot allocate its own bookkeeping.
  return std::shared_ptr<buckets_t>(buckets, buckets_deleter_t());
}

} // namespace

// Each member is built from the one before it, so their declaration order in the struct matters.
// writer_ holds a plain pointer to the bucket writer, which stays valid in copies because each
// copy also shares ownership of that bucket writer and its chain.
xml_text_builder_t::xml_text_builder_t()
  : buckets_(new_shared_buckets())
  , bucket_writer_(std::make_shared<bucket_writer>(buckets_.get(), 0))
  , writer_(*bucket_writer_, false)
{
}

std::vector<uint8_t> buckets_flatten_to_vector(buckets_t* buckets)
{
  uint8_t const* data = buckets_flatten(buckets);
  // A null result is returned as an empty vector, before the size is asked for.
  if(data == nullptr)
    return std::vector<uint8_t>();
  uint64_t const size = buckets_size(buckets);
  return std::vector<uint8_t>(data, data + size);
}

} // namespace trov
