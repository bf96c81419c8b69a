#ifndef QUILLON_TRANSCODE_VIDEO_RANGE_FILTER_H
#define QUILLON_TRANSCODE_VIDEO_RANGE_FILTER_H

// Video carries its samples in the limited range (luma 16-235, chroma
// 16-240) unless its stream says otherwise, while a JPEG picture's samples
// are full range (0-255) by definition. Encoded without conversion, a
// thumbnail of limited-range video shows grey blacks and dim whites; this
// stage stretches the samples first.

#include "transcode/video_frame_source.h"

#include <cstdint>
#include <vector>

namespace trov {
namespace video {

/// Stretches every sample of an NV12 picture (`width` x `height`, planes
/// back to back) from the limited to the full range in place, rounding to
/// the nearest value and clamping what lies outside the limited range.
void expand_to_full_range(std::vector<uint8_t>& nv12, uint32_t width, uint32_t height);

/// A stage that passes every frame of `input` with its samples stretched
/// to the full range; the end of the stream passes unchanged.
frame_source_ptr create_full_range_filter(frame_source_ptr input);

} // namespace video
} // namespace trov

#endif
