#ifndef QUILLON_PROGRESSIVE_MOV_PAYLOAD_READS_H
#define QUILLON_PROGRESSIVE_MOV_PAYLOAD_READS_H

// How the media data of an interleaved progressive answer are read. A long
// run of stored bytes goes out from the file itself (with sendfile where
// httpd may); the short pieces between (the samples of a track taken from
// a file that interleaves it with others) are read through, and pieces that
// follow each other in the answer and lie close in the file are fetched
// together, in one read that holds little besides them. No read takes the
// bytes of a long run, nor of another track far from what is sent.

#include "io/output_buckets.h"

#include <cstdint>

namespace trov {

/// A run of stored bytes at least this long is sent from the file, not read
/// through (what the web-server glue does with such runs).
constexpr uint64_t mov_min_file_run = 65536;

/// The most bytes between two pieces that one read may take along.
constexpr uint64_t mov_max_read_gap = 8192;

/// The most bytes one read takes. Each download holds one such read while
/// it writes it out, and a read this small is still in the core's cache
/// when it is written (a 4 MiB read cost about a tenth more CPU per
/// answer, and 4 MiB of memory per download).
constexpr uint64_t mov_max_read_span = 0x40000;

/// True when a short piece of `size` bytes at `position` of a file joins a
/// group of that file's short pieces that spans [start, end): it lies at or
/// after the group's end, at most mov_max_read_gap past it, and the group
/// then spans at most mov_max_read_span bytes.
bool mov_read_joins(uint64_t start, uint64_t end, uint64_t position, uint64_t size);

/// True when `link` is an unread range of a local file: then its handler
/// and the file position of its first byte. False for anything else (bytes
/// in memory, a transform, a stream, a remote resource).
bool mov_stored_piece(bucket_t const* link, trov_handler_io_t*& handler, uint64_t& position);

/// True when every link of `buckets` is an unread range of a local file.
bool mov_all_stored(buckets_t const* buckets);

/// Groups the short pieces of `payload` (unread ranges of local files of
/// less than mov_min_file_run bytes) that follow each other in the chain,
/// over one file, each at or after the end of the one before and at most
/// mov_max_read_gap past it, the group spanning at most mov_max_read_span
/// bytes: each group's links are re-pointed to one range of their own,
/// fetched once when the first of them is read. Long pieces and other links
/// stay as they are and end a group.
void mov_group_payload_reads(buckets_t* payload);

} // namespace trov

#endif
