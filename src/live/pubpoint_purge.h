#ifndef QUILLON_LIVE_PUBPOINT_PURGE_H
#define QUILLON_LIVE_PUBPOINT_PURGE_H

// Purging the archive of a live publishing point.

#include "core/mp4_process_context.h"

namespace trov {

/// Purges the time range of the request's options from the publishing
/// point named by the context's file name. Returns an HTTP status: 200, or
/// another with the code and text stored in the context.
int pubpoint_purge(mp4_process_context_t& context);

} // namespace trov

#endif
