#ifndef QUILLON_TRANSCODE_MFX_HW_DISPATCHER_H
#define QUILLON_TRANSCODE_MFX_HW_DISPATCHER_H

// The SDK's own dispatcher (Debian's libmfx1), loaded at run time for a
// session that asks for hardware. The dispatcher finds the hardware runtime
// itself; on a machine without one its MFXInitEx fails, and so does the
// session: there is no fallback to software.

#include "transcode/mfx_api.h"

namespace trov {

/// The dispatcher's file, fixed here: never taken from configuration.
constexpr char const mfx_dispatcher_library_name[] = "libmfx.so.1";

/// Loads the dispatcher and binds every entry of the table by name; owner_
/// keeps the library loaded. Fails as dynamic_library_t fails.
mfx_api_t load_mfx_dispatcher();

} // namespace trov

#endif
