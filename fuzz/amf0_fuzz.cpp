// Reads arbitrary bytes as AMF0 values, prints them, and reads them as the
// onMetaData payload of an FLV script tag. Only trov::exception may escape;
// the cursor never leaves the bytes.
#include "codec/amf0.h"
#include "codec/flv_metadata.h"
#include "fuzz_util.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  trov::fuzz::guarded([&] {
    uint8_t const* first = data;
    uint8_t const* const last = data + size;
    while(first != last)
    {
      uint8_t const* const before = first;
      trov::amf0_ptr_t const value = trov::amf0_read_value(first, last);
      if(first <= before || first > last)
        std::abort();
      std::ostringstream text;
      if(value)
        value->print(text);
    }
  });
  trov::fuzz::guarded([&] {
    trov::flv_metadata_t record;
    trov::read_flv_metadata(data, data + size, record);
  });
  return 0;
}
