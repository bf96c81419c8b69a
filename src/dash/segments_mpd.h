#ifndef QUILLON_DASH_SEGMENTS_MPD_H
#define QUILLON_DASH_SEGMENTS_MPD_H

// The segment boundaries that a segmenter chose, described as an MPD with
// one segment timeline, for tools that want the boundaries in a standard
// form.

#include "io/output_buckets.h"

struct mp4_process_context_t;

namespace trov {

struct indent_writer_t;
class segmenter_t;

/// Writes the MPD (full profile, one period, adaptation set and
/// representation whose segment timeline holds the segmenter's boundaries
/// in its timescale).
void write_segments_mpd(indent_writer_t& writer, segmenter_t const& segmenter);

/// A new bucket list holding the XML declaration, the generator comment
/// and the MPD of write_segments_mpd.
unique_buckets_ptr create_fragment_file_mpd_bucket(mp4_process_context_t& context,
                                                   segmenter_t const& segmenter);

} // namespace trov

#endif
