#ifndef QUILLON_MP4_LOAD_HDS_STORED_FRAGMENT_H
#define QUILLON_MP4_LOAD_HDS_STORED_FRAGMENT_H

// HDS fragments packaged in advance: a segment's fragments stored back to
// back in a ".f4f" data file, found through the `afra` box of its ".f4x"
// index file, whose global entries give each fragment's byte offset.

#include "core/mp4_uri.h"
#include "mp4/mp4_records.h"

#include <cstdint>

struct mp4_process_context_t;

namespace trov {

/// Adds the data reference and the item extent of fragment `fragment` of
/// segment `segment` of the stored segment at `url`, whose extension
/// becomes ".f4f". The index is read from the ".f4x" file beside it.
/// A missing entry fails with TROV_404 "Missing segment <s> fragment <f>";
/// an empty or damaged index, or an entry whose bytes leave the data file,
/// with TROV_415 naming the file.
void read_adobe_frag(mp4_process_context_t& context, url_t& url, uint32_t segment,
                     uint32_t fragment, dref_t& dref, iloc_t& iloc);

} // namespace trov

#endif
