#ifndef QUILLON_DRM_GUID_KID_H
#define QUILLON_DRM_GUID_KID_H

// Key ids in GUID byte order (trov::guid_byte_order), the order in which
// PlayReady signalling (and the clients that follow it) writes them.

#include "core/mp4_types.h"

#include <string>

namespace trov {
namespace cpix {

/// The 24-character base64 text of the 16 bytes of `kid` in GUID byte
/// order.
std::string guid_kid_base64(uint128_t const& kid);

} // namespace cpix
} // namespace trov

#endif
