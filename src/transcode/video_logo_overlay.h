#ifndef QUILLON_TRANSCODE_VIDEO_LOGO_OVERLAY_H
#define QUILLON_TRANSCODE_VIDEO_LOGO_OVERLAY_H

// Draws a grayscale logo into the luma plane of every picture of a stream,
// in software.

#include "transcode/video_frame_source.h"

#include <cstdint>

namespace trov {
namespace video {

/// Adds the brightness of one logo luma value `t` to a frame luma value `v`
/// in full range and saturates: both are expanded from 16..235 to 0..255,
/// summed, and the sum brought back to video range (255 at most).
uint8_t add_logo_luma(uint8_t v, uint8_t t);

/// A source of the input's frames with the luma plane of `logo` drawn in at
/// column x, row y (cut off at the right and bottom edges; the chroma of
/// neither picture is used). Logo pixels whose luma lies in [luma_key_min,
/// luma_key_max] are transparent; a range above 255 keys out nothing. End
/// frames pass untouched. Fails with TROV_500 for a missing input
/// ("input"), a logo without data ("!logo_.empty()"), a key range whose
/// minimum exceeds its maximum ("luma_key_min_ <= luma_key_max_") or a logo
/// whose bytes do not cover its size.
frame_source_ptr create_logo_filter(frame_source_ptr input, frame_t logo,
                                    uint32_t x, uint32_t y,
                                    uint16_t luma_key_min,
                                    uint16_t luma_key_max);

} // namespace video
} // namespace trov

#endif
