// An image input (a poster or thumbnail) becomes one video track whose
// sample entry names the image's format. Only the signature bytes are read.
#include "manifest/ism_add_input.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <cstring>

namespace trov {

namespace {

constexpr uint8_t png_signature[8] = {0x89, 0x50, 0x4e, 0x47,
                                      0x0d, 0x0a, 0x1a, 0x0a};

// "png " or "jpeg" by the first 8 bytes and, for JPEG, the last 2 (the
// start-of-image and end-of-image markers).
uint32_t sniff_image_format(trov_handler_io_t& handler)
{
  // An empty resource has no range to read.
  if(handler.size_ != trov_handler_io_t::SIZE_UNKNOWN && handler.size_ == 0)
    TROV_ASSERT(!"Unrecognized image type");

  io_buf_ptr const head = handler.get_io_buf(0, sizeof png_signature);
  uint8_t const* const first = head->data();
  uint32_t const size = head->size();
  if(size == sizeof png_signature &&
     std::memcmp(first, png_signature, sizeof png_signature) == 0)
    return make_fourcc("png ");

  if(size >= 2 && first[0] == 0xff && first[1] == 0xd8)
  {
    io_buf_ptr const tail =
      handler.get_io_buf(trov_handler_io_t::OFFSET_END, 2);
    if(tail->size() == 2 && tail->data()[0] == 0xff &&
       tail->data()[1] == 0xd9)
      return make_fourcc("jpeg");
  }
  TROV_ASSERT(!"Unrecognized image type");
  return 0;
}

} // namespace

void ism_add_img(mp4_process_context_t& context, ism_t& ism,
                 ism_input_t const& input)
{
  trak_t trak(0, fourcc::vide);
  trov_handler_io_t& handler =
    context.handler_io_cache_->get_handler_io(input.attributes_.src);
  uint32_t const format = sniff_image_format(handler);
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    create_sample_entry(fourcc::vide, format));
  smil_switch_t record = make_smil_switch(input.attributes_, trak);
  if(input.matches(record))
    ism.tracks_.push_back(std::move(record));
}

} // namespace trov
