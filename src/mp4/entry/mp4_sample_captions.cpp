/*
 * Decides by dynamic type whether a sample can hold captions, then hands a video entry's original
 * code and NAL length size to the overload that walks the bytes.
 */
#include "mp4/entry/mp4_sample_captions.h"

#include "codec/sei_util.h"

namespace trov {

bool sample_has_captions(sample_entry_t const& entry, uint8_t const* first,
                         uint8_t const* last)
{
  auto const* const video = dynamic_cast<video_sample_entry_t const*>(&entry);
  if(video == nullptr)
    return false;
  uint32_t const code = entry.get_original_fourcc();
  uint32_t const nal_unit_length = video->get_nal_unit_length_size();
  return sample_has_captions(code, nal_unit_length, first, last);
}

} // namespace trov
