// Feeds arbitrary bytes to the text decoders and parsers of the core
// utilities. Only trov::exception may leave them.
#include "fuzz_util.h"

#include "core/hex16_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_util.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

using trov::fuzz::guarded;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  char const* first = reinterpret_cast<char const*>(data);
  char const* last = first + size;

  guarded([&] {
    std::vector<uint8_t> bytes;
    trov::base64_decode(first, last, std::back_inserter(bytes));
    // Whatever decodes must encode to a text that decodes to the same bytes.
    std::string const text = trov::base64_encode_to_string(bytes);
    std::vector<uint8_t> again;
    trov::base64_decode_to_vector(text.data(), text.data() + text.size(),
                                  again);
    if(again != bytes)
      __builtin_trap();
  });
  guarded([&] { trov::parse_uint32(first, last); });
  guarded([&] {
    uint64_t const value = trov::parse_uint64(first, last);
    if(trov::parse_uint64(trov::to_decimal_u64(value)) != value)
      __builtin_trap();
  });
  guarded([&] {
    std::vector<uint8_t> out(size / 2);
    trov::hex16_decode(first, last, out.data());
  });
  guarded([&] { trov::fourcc_from_string(first, last); });
  guarded([&] { trov::split_path_segments(first, last); });
  guarded([&] {
    std::size_t length = size;
    trov::get_format_by_extension(first, length);
    if(length > size)
      __builtin_trap();
  });
  return 0;
}
