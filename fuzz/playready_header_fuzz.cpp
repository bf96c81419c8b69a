// Reads arbitrary bytes as a PlayReady header object. Only trov::exception
// may escape the reader; an object it accepts writes back to a header object
// that reads as the same records, no longer than the input.
#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "fuzz_util.h"
#include "mp4/playready_header.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  trov::playready_header_object_t object;
  bool read = false;
  trov::fuzz::guarded([&] {
    trov::playready_header_object_read(object, data, data + size);
    read = true;
  });
  if(!read)
    return 0;

  uint64_t const written_size = trov::playready_header_object_size(object);
  if(written_size > size)
    std::abort();
  std::vector<uint8_t> out(written_size);
  trov::memory_writer writer(out.data(), out.size());
  trov::playready_header_object_write(object, writer);

  trov::playready_header_object_t again;
  trov::playready_header_object_read(again, out.data(), out.data() + out.size());
  if(again.records_.size() != object.records_.size())
    std::abort();
  for(std::size_t i = 0; i != again.records_.size(); ++i)
    if(again.records_[i].type_ != object.records_[i].type_ ||
       again.records_[i].value_ != object.records_[i].value_)
      std::abort();
  return 0;
}
