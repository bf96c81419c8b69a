// Feeds arbitrary bytes, as an image input of a presentation (a poster or a
// thumbnail), to the reading of its signature bytes that names the image's
// format. Only trov::exception may leave; an image that is taken becomes one
// video track, "png " only for bytes that begin with the PNG signature,
// "jpeg" only for bytes that begin with a JPEG start-of-image marker and end
// with its end-of-image marker.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "io/mp4_data_url.h"
#include "manifest/ism.h"
#include "manifest/ism_add_input.h"
#include "manifest/ism_input.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t max_input = 64 * 1024;

constexpr uint8_t png_signature[8] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a};

uint32_t expected_format(uint8_t const* data, std::size_t size)
{
  if(size >= sizeof png_signature && std::memcmp(data, png_signature, sizeof png_signature) == 0)
    return trov::make_fourcc("png ");
  if(size >= 2 && data[0] == 0xff && data[1] == 0xd8 && data[size - 2] == 0xff &&
     data[size - 1] == 0xd9)
    return trov::make_fourcc("jpeg");
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  // One run's context: its handler cache keeps the image's handler.
  trov::fuzz::run_context_t run;
  trov::ism_t ism{trov::url_t()};
  trov::ism_input_t const input{trov::smil_attributes_t(trov::create_data_url(data, data + size))};
  bool taken = false;
  trov::fuzz::guarded([&] {
    trov::ism_add_img(run.get(), ism, input);
    taken = true;
  });
  uint32_t const expected = expected_format(data, size);
  if(!taken)
  {
    if(expected != 0)
      std::abort();
    return 0;
  }
  if(ism.tracks_.size() != 1)
    std::abort();
  auto const& entries = ism.tracks_.front().trak_.mdia_.minf_.stbl_.stsd_.sample_entries_;
  if(entries.size() != 1 || entries.front()->get_original_fourcc() != expected)
    std::abort();
  return 0;
}
