#ifndef QUILLON_TRANSCODE_MFX_SOFT_ENCODE_UTIL_H
#define QUILLON_TRANSCODE_MFX_SOFT_ENCODE_UTIL_H

// What the software runtime's encoders share: the surface request of an
// encoder that copies each picture before its call returns, the pitch of a
// surface, and the rule for the bytes a caller's bitstream already holds.

#include "transcode/mfx_api.h"

namespace trov {
namespace mfx_soft {

/// One system-memory surface of the frame description: the picture is
/// taken before the encode call returns, so one is enough.
mfxFrameAllocRequest one_surface_encode_request(mfxFrameInfo const& info);

/// The surface's row pitch in bytes (both halves of the field).
mfxU64 surface_pitch(mfxFrameData const& data);

/// A bitstream a picture can be written into, behind its held bytes: a
/// buffer, and held bytes inside it.
mfxStatus check_encode_bitstream(mfxBitstream const& bs);

} // namespace mfx_soft
} // namespace trov

#endif
