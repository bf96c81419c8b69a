#ifndef QUILLON_REQUEST_ANSWER_CACHE_H
#define QUILLON_REQUEST_ANSWER_CACHE_H

// Finished manifests and playlists of stored presentations, kept in the
// process's cache (mp4/track_index_cache.h, under its one bound) so that
// asking again costs what looking at the files costs. An answer is kept
// with the versions of every local file it was made from (the server
// manifest, its sources, key and metadata files; io/answer_sources.h) and
// served again only while each is unchanged -- replaced, rewritten in
// place, appeared or gone, it is made afresh. A live publishing point's
// answer is kept as well, with the change mark of the point's database
// (io/db_change_mark.h): any commit (a fragment stored, a stream started or
// ended, a purge) makes it stale, and it is served for at most a second and
// never past its own expiry; the time of its making that it may carry (a
// dynamic MPD's direct UTCTiming) is written afresh each time it is sent,
// and its tag is that of the bytes sent. An answer that anything else went
// into (a remote resource, a request variable, the clock) is never kept,
// nor is a failure.

#include "core/mp4_process_context.h"
#include "io/answer_sources.h"
#include "mp4/track_index_cache.h"

#include <string>

namespace trov {

/// The key under which this request's answer may be kept, made of
/// everything besides the files that decides it (the resource, the
/// options, the settings of the context); empty when it may not be kept:
/// not a manifest or playlist, not a read, a signed remote source.
std::string get_answer_key(mp4_process_context_t const& context);

/// Fills the context's response from the answer kept under `key` when the
/// files it was made from are unchanged, and returns true; otherwise false
/// (a stale answer is dropped).
bool send_kept_answer(mp4_process_context_t& context, std::string const& key);

/// Keeps the context's finished response under `key` when the request
/// succeeded, `sources` names only unchanged files and the body is small
/// bytes in memory (not file ranges, not a transform).
void keep_answer(mp4_process_context_t const& context, std::string const& key,
                 answer_sources_t const& sources);

/// The key under which this request's progressive answer of a stored
/// file may be kept: what get_answer_key puts in (the resource, the
/// options, the settings) under a key of its own; empty when it may not be
/// kept: not a read, a live publishing point, a signed remote source, keys
/// to apply.
std::string get_progressive_answer_key(mp4_process_context_t const& context);

/// What is kept of a progressive answer.
enum class progressive_keeping_t
{
  /// The kept answer fills the response.
  sent,
  /// The answer, made from the files as they are, is not sent from them
  /// alone (a remote resource, a transform): it is made afresh each time,
  /// and nobody need wait for another request to make it.
  afresh,
  /// Nothing is kept for the files as they are.
  missing,
};

/// Fills the context's response from the progressive answer kept under
/// `key` when the files it was made from are unchanged (`sent`): the kept
/// head (ftyp, moov and the mdat header), shared, then the media data as the
/// runs of the stored files that they were, opened again through the
/// context's handlers, short runs read in groups as mov_group_payload_reads
/// makes them. A stale record is dropped (`missing`).
progressive_keeping_t send_kept_progressive_answer(mp4_process_context_t& context,
                                                   std::string const& key);

/// Keeps the context's finished progressive response under `key` when the
/// request succeeded and `sources` names only unchanged files: when the
/// body is a head of bytes in memory followed by unread ranges of stored
/// local files (one range for an answer that keeps the stored layout, a
/// run of neighbouring samples each for one laid out afresh), the head and
/// where the runs lie, once per version of the files, so that answering
/// again neither loads the samples nor builds the tables; for any other
/// body (or more than a million runs), only that it is made afresh.
void keep_progressive_answer(mp4_process_context_t const& context, std::string const& key,
                             answer_sources_t const& sources);

/// The key under which this request's segment or fragment of a stored
/// presentation may be kept: what get_answer_key puts in, under a key of
/// its own; empty when it may not be kept: a manifest or playlist, a live
/// point, not a read, a signed remote source, keys to apply.
std::string get_stored_segment_key(mp4_process_context_t const& context);

/// Fills the context's response from the segment kept under `key` when the
/// files it was made from are unchanged, as send_kept_progressive_answer
/// does (the kept head shared, then the runs of the stored files opened
/// again and short runs read in groups), and returns true; otherwise false
/// (a stale one is dropped).
bool send_kept_stored_segment(mp4_process_context_t& context, std::string const& key);

/// Keeps the context's finished segment under `key` when the request
/// succeeded, `sources` names only unchanged local files (no database, no
/// remote resource, nothing besides the files) and the body is a head of
/// bytes in memory followed by unread ranges of stored local files: the
/// head and where the runs lie, as keep_progressive_answer keeps them.
/// Nothing is kept of any other body (bytes made for every answer, such as
/// a TS segment's packets, or a transform such as encryption), of one with
/// an expiry or a weak tag.
void keep_stored_segment(mp4_process_context_t const& context, std::string const& key,
                         answer_sources_t const& sources);

/// Whether the context's finished segment may be kept under `key`, made
/// from `sources`, as keep_stored_segment keeps one: the request succeeded,
/// `sources` names only unchanged local files (no database, no remote
/// resource, nothing besides the files), and the answer has no redirect,
/// weak tag or expiry of its own.
bool may_keep_stored_segment(mp4_process_context_t const& context, std::string const& key,
                             answer_sources_t const& sources);

/// The header values of a response that a kept answer gives again: all
/// but Location, which none has.
void copy_answer_header(buckets_t const& from, buckets_t& to);

/// The key under which this request's segment or fragment of a live
/// point may be kept: what get_answer_key puts in, under a key of its own;
/// empty when it may not be kept: not a live point, a manifest or
/// playlist, not a read, a signed remote source, keys to apply.
std::string get_live_segment_key(mp4_process_context_t const& context);

/// Fills the context's response from the live segment kept under `key`
/// when its point still stores each fragment it was made from as it was
/// (one indexed read per track on a kept connection of the same database
/// file, io/answer_sources.h source checks) and its other files are
/// unchanged, and returns true; otherwise false (a stale one is dropped).
bool send_kept_live_segment(mp4_process_context_t& context, std::string const& key);

/// Keeps the context's finished live segment under `key`, its bytes and
/// headers as made, when the request succeeded and every fragment it was
/// made from is checked: never a provisional answer (the live edge, a
/// look-ahead not yet full), one with an expiry, or one over 16 MiB. Its
/// Last-Modified and Sunset stay those of the first answer: the bytes
/// they date have not changed since.
void keep_live_segment(mp4_process_context_t const& context, std::string const& key,
                       answer_sources_t const& sources);

/// Where live segments are kept: apart from the stored presentations'
/// records (mp4/track_index_cache.h instance()), under a bound of its own,
/// so that a busy point's window of segments never pushes a stored
/// presentation's indexes out.
track_index_cache_t& live_segment_cache();

/// Where the segments of stored presentations are kept. A segment costs
/// more to make (the manifest, the sample tables, the track's boxes) than
/// to send; kept apart from the presentations' records, so that many
/// segments asked once each never push a presentation's indexes out.
track_index_cache_t& stored_segment_cache();

/// The bound of one of the caches of kept segments above (0 keeps none);
/// the server gives each a quarter of KvxCacheSize, on top of it.
void set_segment_cache_limit(track_index_cache_t& cache, std::size_t max_bytes);

} // namespace trov

#endif
