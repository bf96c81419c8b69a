#ifndef QUILLON_REQUEST_KEPT_RUNS_H
#define QUILLON_REQUEST_KEPT_RUNS_H

// An answer over stored files kept as its head and where the rest of it
// lies: the head (a progressive answer's ftyp, moov and mdat header, a
// segment's moof and mdat header) shared by every answer that sends it,
// then the media data as the runs of the stored files that they were,
// opened again through the request's handlers and short runs read in
// groups as mov_group_payload_reads makes them. Kept once per version of
// the files, so that answering again neither loads the samples nor builds
// the tables.

#include "core/mp4_process_context.h"
#include "io/answer_sources.h"
#include "mp4/cache/track_index_cache.h"
#include "request/kept_kind.h"

#include <string>

namespace trov {

/// The answer kept under `key` in `cache` as the response when the files
/// it was made from are unchanged (sent); afresh when what is kept says it
/// is made afresh; missing when nothing is kept or a file changed (a stale
/// record is dropped).
kept_sending_t send_kept_runs(mp4_process_context_t& context, track_index_cache_t& cache,
                              std::string const& key);

/// Whether the context's finished answer over stored files may be kept:
/// `key` is not empty, it succeeded, can be made again, names a file, and
/// has no redirect, weak tag or expiry of its own.
bool may_keep_runs(mp4_process_context_t const& context, std::string const& key,
                   answer_sources_t const& sources);

/// What keep_runs found of the answer.
enum class runs_keeping_t
{
  /// Kept as its head and runs.
  kept,
  /// Not a head of bytes in memory followed by unread ranges of stored
  /// local files (bytes made for every answer, a transform, a remote
  /// resource, more than a million runs): nothing kept.
  other_body,
  /// A run lies in a file whose version was not noted (opened before the
  /// noting began): nothing kept, since the answer could not tell when it
  /// changes.
  unnoted_file,
};

/// Keeps the context's finished answer (may_keep_runs) under `key` in
/// `cache` as its head and runs, with the versions of the files it was made
/// from and the response's header.
runs_keeping_t keep_runs(track_index_cache_t& cache, std::string const& key,
                         mp4_process_context_t const& context, answer_sources_t const& sources);

/// Keeps under `key` in `cache` only that the context's finished answer,
/// made from the files as `sources` names them, is made afresh.
void keep_made_afresh(track_index_cache_t& cache, std::string const& key,
                      mp4_process_context_t const& context, answer_sources_t const& sources);

} // namespace trov

#endif
