#ifndef QUILLON_PROGRESSIVE_DREFS_RELATIVE_H
#define QUILLON_PROGRESSIVE_DREFS_RELATIVE_H

// A file that keeps its media in other files (reference mode) must name
// them from where the file itself will lie, so that it still works when the
// whole tree is moved.

#include "core/mp4_process_context.h"
#include "mp4/model/mp4_track.h"

namespace trov {

/// Rewrites every external data reference of `trak` relative to the
/// directory of the context's output URL (which must be set: assertion
/// "context.output_url_"); self-contained references stay. A local
/// reference that cannot be written relatively (one outside that
/// directory) fails with TROV_400 "Cannot create relative path down from
/// <base> to <reference>"; HTTP(S) references that cannot stay absolute.
void make_drefs_relative(mp4_process_context_t const& context, trak_t& trak);

} // namespace trov

#endif
