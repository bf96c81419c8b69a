// Feeds arbitrary text to the SCTE 35 2016 Signal reader. It may only
// refuse with a trov::exception; a section it makes from a
// SpliceInfoSection must read with the binary views and write back as
// Signal XML that reads to the same bytes.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "metadata/scte35_section.h"
#include "metadata/scte35_xml.h"
#include "xml/mp4_xml_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Cues are event messages of a few hundred bytes; a document of this size
// already holds every element of the vocabulary many times.
constexpr std::size_t max_input = 16 * 1024;

bool is_binary_signal(char const* first, char const* last)
{
  std::string const text(first, last);
  return text.find("Binary") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  char const* const first = reinterpret_cast<char const*>(data);
  char const* const last = first + size;
  trov::fuzz::guarded([&] {
    std::vector<uint8_t> const bytes =
      trov::scte::xml_to_bin(trov::fuzz::context(), first, last);
    if(is_binary_signal(first, last))
      return;
    // A section of our own writing is one our views read, and its XML
    // reads back to it.
    trov::scte::splice_info_section_i const section(bytes.data(), bytes.size());
    section.get_descriptors();
    trov::xml_text_builder_t builder;
    trov::scte::write_signal(builder.writer_, "urn:scte:scte35:2013:xml",
                             bytes.data(), bytes.data() + bytes.size());
    std::vector<uint8_t> const text = trov::buckets_flatten_to_vector(builder.buckets_.get());
    char const* const xml = reinterpret_cast<char const*>(text.data());
    if(trov::scte::xml_to_bin(trov::fuzz::context(), xml, xml + text.size()) != bytes)
      std::abort();
  });
  return 0;
}
