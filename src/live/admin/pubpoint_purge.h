#ifndef QUILLON_LIVE_ADMIN_PUBPOINT_PURGE_H
#define QUILLON_LIVE_ADMIN_PUBPOINT_PURGE_H

// Purging the archive of a live publishing point: the fragment rows of a
// time range and the archive segment files that lie wholly inside it.

#include "core/mp4_process_context.h"
#include "io/db.h"
#include "manifest/ism.h"

#include <cstdint>
#include <string>

namespace trov {

/// Purges the time range of the request's options from the publishing
/// point named by the context's file name. Returns an HTTP status: 200, or
/// another with the code and text stored in the context.
///
/// The range: `vbegin`/`vend` or `t` (see purge_request_range): a begin
/// and an end purge [begin, end); a begin alone keeps that much archive
/// before the end of the longest stream; a begin 0 alone purges all. The
/// database must exist (else 404); it keeps its journal (write-ahead log).
/// The purge holds the append locks of every stream name of the database
/// (pubpoint_locks.h) while it collects, deletes and removes, waiting at
/// most `append_lock_wait_ms` for them: TROV_503 "Publishing point busy".
int pubpoint_purge(mp4_process_context_t& context);
int pubpoint_purge(mp4_process_context_t& context, uint32_t append_lock_wait_ms);

/// The purge of ingest: for every track of `stream_name`, the fragments
/// older than the archive the manifest keeps (get_max_archive_length
/// before the track's end, the cut rounded down to a whole archive
/// segment) and the files of the segments wholly before the cut, but never
/// segment `writing_segment` or a later one. The caller holds the stream's
/// append lock.
void purge_stream_archive(db_t& db, ism_t const& ism, std::string const& stream_name,
                          uint32_t writing_segment);

} // namespace trov

#endif
