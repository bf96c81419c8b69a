/*
 * Turns an edit's start time into smaller composition offsets. The folding function bounds the
 * media time, lets the shift function subtract it from each sample, and then drops the edits.
 */
#include "mp4/model/fold_edit.h"

#include "core/mp4_exception.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <string>

namespace trov {

void shift_composition_offsets(fragment_samples_t& samples, int64_t shift)
{
  if(shift == 0)
    return;
  for(sample_t& s : samples)
  {
    // Computed in 64 bits so the range test sees the true result: offset 0 with shift 1024 gives
    // -1024.
    int64_t const cto = int64_t(s.cto_) - shift;
    if(cto < INT32_MIN || cto > INT32_MAX)
      throw exception(TROV_415, "Invalid ctts box: composition offset below the edit");
    s.cto_ = static_cast<int32_t>(cto);
  }
}

void fold_edit_into_offsets(trak_t& trak, fragment_samples_t& samples)
{
  uint64_t const media_time = trak.edts_.get_media_time();
  if(media_time > uint64_t(INT32_MAX))
    throw exception(TROV_415, "Invalid elst box: media time " + std::to_string(media_time) +
                                " beyond the composition offsets");
  shift_composition_offsets(samples, static_cast<int64_t>(media_time));
  // Cleared once the offsets carry the shift; edits left in place would apply it twice.
  trak.edts_.edits_.clear();
}

} // namespace trov
