#ifndef QUILLON_TRANSCODE_CHECKED_INPUT_H
#define QUILLON_TRANSCODE_CHECKED_INPUT_H

// The stage a transcoding stage pulls from, checked where the stage's
// members are initialised: a stage is never made without one.

#include "core/mp4_exception.h"

namespace trov {

/// `input`, which must be set (TROV_500 "input").
template<typename source_ptr_t>
source_ptr_t checked_input(source_ptr_t input)
{
  TROV_ASSERT(input);
  return input;
}

} // namespace trov

#endif
