#ifndef QUILLON_AAC_LIBRARY_INFO_H
#define QUILLON_AAC_LIBRARY_INFO_H

#include "transcode/aac_library_api.h"

namespace quillon_aac {

/// Describes one part of the library in the first record of `info` (an
/// array of trov::aac_lib_info_count) whose title is null; false when
/// `info` is null.
bool fill_lib_info(trov::LIB_INFO* info, char const* title);

} // namespace quillon_aac

#endif
