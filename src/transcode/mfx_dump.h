#ifndef QUILLON_TRANSCODE_MFX_DUMP_H
#define QUILLON_TRANSCODE_MFX_DUMP_H

// Text dumps of the media SDK's parameter records for the debug log: one
// field per line, labels indented by depth and padded to a fixed width.

#include "transcode/mfx_api.h"

#include <cstdint>
#include <ostream>

namespace trov {

/// Which union member of mfxVideoParam a dump shows.
enum class mfx_param_view_t { codec, vpp };
/// For the codec view: the decoder's or the encoder's fields.
enum class mfx_param_direction_t { decode, encode };

void dump_mfx_video_param(std::ostream& os, mfxVideoParam const& par,
                          mfx_param_view_t view, mfx_param_direction_t direction);
void dump_mfx_frame_info(std::ostream& os, mfxFrameInfo const& info);
void dump_mfx_frame_alloc_request(std::ostream& os, mfxFrameAllocRequest const& request);

/// The set MFX_FRAMETYPE_ flags as words ("I ", "REF ", "IDR ", ...);
/// "unknown " for 0.
void write_mfx_frame_type(std::ostream& os, uint16_t frame_type);

} // namespace trov

#endif
