// Runs every text decoder and converter over arbitrary bytes. Only
// trov::exception may escape a reader; what the readers return must be
// well-formed UTF-8, and a text that converts to UTF-16LE must read back as
// the same lines.
#include "core/mp4_exception.h"
#include "core/mp4_utf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

template<typename F>
bool no_trov_exception(F f)
{
  try
  {
    f();
    return true;
  }
  catch(trov::exception const&)
  {
    return false;
  }
}

// Every line of [first, last) in the encoding, or false on malformed input.
bool read_all_lines(uint8_t const* first, uint8_t const* last,
                    trov::text_encoding_t encoding,
                    std::vector<std::string>& lines)
{
  lines.clear();
  return no_trov_exception([&] {
    while(first != last)
    {
      uint8_t const* before = first;
      lines.push_back(trov::read_text_line(first, last, encoding));
      if(first <= before || first > last)
        std::abort();
    }
  });
}

void check_well_formed_utf8(std::string const& text)
{
  uint8_t const* first = reinterpret_cast<uint8_t const*>(text.data());
  if(!no_trov_exception([&] { trov::utf8_to_utf16le(first, first + text.size()); }))
    std::abort();
}

std::string join_lines(std::vector<std::string> const& lines)
{
  std::string text;
  for(std::size_t i = 0; i != lines.size(); ++i)
  {
    if(i != 0)
      text += '\n';
    text += lines[i];
  }
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  uint8_t const* last = data + size;

  uint8_t const* cursor = data;
  trov::text_encoding_t bom = trov::detect_utf_bom(cursor, last);
  if(cursor < data || cursor > last || bom > trov::text_encoding_utf16le)
    std::abort();
  std::vector<std::string> lines;
  read_all_lines(cursor, last, bom, lines);

  // Each decoder over the whole input; its output must be valid UTF-8.
  for(uint32_t e = 0; e != 5; ++e)
  {
    auto encoding = static_cast<trov::text_encoding_t>(e);
    bool ok = read_all_lines(data, last, encoding, lines);
    if(e == trov::text_encoding_latin1 && !ok)
      std::abort(); // every byte is a Latin-1 character
    if(e == 4 && ok && size != 0)
      std::abort(); // not an encoding
    for(std::string const& line : lines)
      check_well_formed_utf8(line);
  }

  std::string be_text;
  no_trov_exception([&] {
    uint8_t const* first = data;
    while(first != last)
      trov::read_utf16be_line(be_text, first, last);
  });
  check_well_formed_utf8(be_text);

  no_trov_exception([&] {
    for(uint8_t const* first = data; first != last;)
      if(trov::read_utf8_code_point(first, last) > 0x10FFFF)
        std::abort();
  });
  no_trov_exception([&] {
    for(uint8_t const* first = data; first != last;)
      if(trov::read_utf16le_code_point(first, last) > 0x10FFFF)
        std::abort();
  });

  // Valid UTF-8 converted to UTF-16LE reads back as the same lines.
  std::vector<uint8_t> utf16;
  if(no_trov_exception([&] { utf16 = trov::utf8_to_utf16le(data, last); }))
  {
    std::vector<std::string> utf8_lines;
    std::vector<std::string> utf16_lines;
    if(!read_all_lines(data, last, trov::text_encoding_utf8, utf8_lines) ||
       !read_all_lines(utf16.data(), utf16.data() + utf16.size(),
                       trov::text_encoding_utf16le, utf16_lines) ||
       utf8_lines != utf16_lines)
      std::abort();

    std::string expected;
    for(std::size_t i = 0; i != size; ++i)
    {
      if(data[i] != '\r')
        expected += static_cast<char>(data[i]);
    }
    std::string joined = join_lines(utf8_lines);
    if(size != 0 && data[size - 1] == '\n')
      joined += '\n';
    if(joined != expected)
      std::abort();
  }
  return 0;
}
