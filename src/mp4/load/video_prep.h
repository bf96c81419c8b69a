#ifndef QUILLON_MP4_LOAD_VIDEO_PREP_H
#define QUILLON_MP4_LOAD_VIDEO_PREP_H

// The one way in for a loaded track to the codec-specific cleaning of its
// samples: AVC and HEVC (also Dolby Vision over HEVC) tracks are cleaned,
// every other track comes back as it went in.

#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_writer_options.h"

struct mp4_process_context_t;

namespace trov {

/// The cleaned track, or `sample_table` itself when its first sample entry
/// is not AVC or HEVC (protected entries are not cleaned). `options` are
/// handed on to the cleaning.
sample_table_t preprocess_video_samples(mp4_process_context_t& context,
                                        sample_table_t sample_table,
                                        mp4_writer_options_t const& options);

} // namespace trov

#endif
