#ifndef QUILLON_DRM_PSSH_BOX_H
#define QUILLON_DRM_PSSH_BOX_H

// A protection-system record as the bytes of one complete pssh box, the
// form in which MPD and HLS signalling carry it.

#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <vector>

namespace trov {
namespace cpix {

/// The pssh box of `pssh`: version 1 with the key-id list when it has key
/// ids, else version 0 without the list.
std::vector<uint8_t> pssh_box_bytes(pssh_t const& pssh);

} // namespace cpix
} // namespace trov

#endif
