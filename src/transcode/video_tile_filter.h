#ifndef QUILLON_TRANSCODE_VIDEO_TILE_FILTER_H
#define QUILLON_TRANSCODE_VIDEO_TILE_FILTER_H

// Joins a grid of consecutive pictures into one mosaic picture (thumbnail
// tiles).

#include "transcode/video_frame_source.h"

#include <cstdint>

namespace trov {
namespace video {

/// A source of mosaics of `columns` x `rows` consecutive input frames,
/// filled row by row and carrying the time and key flag of their first
/// tile; tiles left over at the end of the input stay black. Fails with
/// TROV_500 for a missing input or an empty grid, with TROV_415 when a
/// mosaic would exceed the picture size bound, and with TROV_500 "Size of
/// next frame does not match size of first frame" when the frames of a
/// mosaic differ in size.
frame_source_ptr create_tile_filter(frame_source_ptr input, uint32_t columns,
                                    uint32_t rows);

} // namespace video
} // namespace trov

#endif
