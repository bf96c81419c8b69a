#ifndef QUILLON_TIMED_TEXT_TTML_READER_H
#define QUILLON_TIMED_TEXT_TTML_READER_H

// Reading one TTML document (TTML, DFXP, SMPTE-TT) into a ttml_t.

#include "io/output_buckets.h"
#include "timed_text/ttml_util.h"

#include <cstdint>

struct mp4_process_context_t;

namespace trov {

/// The largest TTML document the reader accepts, in bytes.
constexpr uint64_t ttml_max_document_size = 16 * 1024 * 1024;

/// The deepest element nesting the reader accepts.
constexpr uint32_t ttml_max_depth = 100;

/// The document in `buckets` (consumed, also on failure) at timescale
/// 1000000. The context receives the XML reader's warnings. With
/// `add_region` every cue gets a region (add_default_region).
///
/// Damaged documents fail with TROV_415; malformed XML, a root element
/// other than tt and a frameRate not above 0 with TROV_400.
ttml_t load_ttml_document(mp4_process_context_t& context,
                          unique_buckets_ptr buckets, bool add_region);

/// Gives every cue without an unqualified region attribute the id of the
/// first region, or "speaker" (adding that region when there is none).
void add_default_region(ttml_t& ttml);

/// Renames every image (each must have an xml:id) to a hash of its bytes,
/// so that samples that carry the same picture agree on its name, and
/// points the cues' background images at the new names.
void update_image_ids(ttml_t& ttml);

} // namespace trov

#endif
