#ifndef QUILLON_PROGRESSIVE_MP4_FRAGMENT_FILE_H
#define QUILLON_PROGRESSIVE_MP4_FRAGMENT_FILE_H

// A whole fragmented MP4 file of a presentation's tracks.

#include "core/mp4_process_context.h"
#include "drm/cpix_drm.h"
#include "manifest/ism.h"
#include "mp4/mp4_writer_options.h"

#include <cstdint>

namespace trov {

/// Writes a fragmented MP4 file of the manifest's tracks into the
/// context's response buckets, encrypted for `playout_format` when keys are
/// configured; `companion` asks for the companion DRM systems. Failures are
/// thrown.
void mp4_fragment_file(mp4_process_context_t& context, ism_t& ism,
                       mp4_writer_options_t const& options,
                       playout_format_t playout_format, bool companion);

} // namespace trov

#endif
