#ifndef QUILLON_TRANSCODE_MFX_SOFT_RUNTIME_H
#define QUILLON_TRANSCODE_MFX_SOFT_RUNTIME_H

// The software media runtime behind the SDK's call table: H.264 decoding
// over libavcodec, NV12 scaling over libswscale and baseline JPEG over
// libjpeg, on the SDK's own records. It offers exactly the calls the
// pipeline makes; every other entry answers MFX_ERR_UNSUPPORTED.
//
// How it differs from a hardware runtime: every asynchronous call does its
// work before it returns (the sync point it hands out is already done);
// surfaces belong to the caller and are never left locked; one decode call
// takes one whole access unit; only NV12 surfaces in system memory, picture
// sizes up to 8192 x 8192, and only the AVC decoder, the VPP scaler and the
// JPEG encoder exist. MFXInitEx accepts only MFX_IMPL_SOFTWARE.

#include "transcode/mfx_api.h"

namespace trov {

/// The table of the software runtime. Its owner_ is empty: the runtime is
/// linked in.
mfx_api_t create_soft_mfx_api();

} // namespace trov

#endif
