#ifndef QUILLON_TRANSCODE_MFX_STATUS_H
#define QUILLON_TRANSCODE_MFX_STATUS_H

// The text of every media-SDK status and the two checks that turn a
// failing status into a trov::exception.

#include "transcode/mfx_api.h"

#include <string>

namespace trov {

/// The status's text; an unknown value is "invalid error code (" + the
/// value in signed decimal + ")".
std::string mfx_status_string(mfxStatus status);

/// The level at which a status is logged: -1 for MFX_ERR_NONE (nothing),
/// 4 for MFX_WRN_DEVICE_BUSY and MFX_ERR_MORE_SURFACE, 5 for
/// MFX_ERR_MORE_DATA, 0 for other errors, 1 for other warnings.
int mfx_status_log_level(mfxStatus status);

/// The strict check: any status but MFX_ERR_NONE (warnings too) throws
/// TROV_500 with message + ": " + the status's text.
void mfx_check_status(mfxStatus status, char const* message);

/// The error-only check: negative statuses throw as mfx_check_status does;
/// warnings pass.
void mfx_check_error(mfxStatus status, char const* message);

} // namespace trov

#endif
