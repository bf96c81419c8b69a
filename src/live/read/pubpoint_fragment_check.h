#ifndef QUILLON_LIVE_READ_PUBPOINT_FRAGMENT_CHECK_H
#define QUILLON_LIVE_READ_PUBPOINT_FRAGMENT_CHECK_H

// What a segment of a publishing-point track was made from, noted so that
// a kept copy of the segment (request/answer_cache.h) is told current by one
// indexed read: a stored fragment is never rewritten (ingest appends, and a
// restarted encoder's fragments are stored after the old ones), so a
// segment stays what it was for as long as the rows of its fragments stay
// (ids that SQLite never gives twice), in the same database file (device
// and inode: a point removed and pushed again is another file), and its
// stream keeps the state it had (an ended stream's answers carry no
// sunset). A check that held remembers the change mark of the connection
// it held on (io/db_change_mark.h): on that connection, with no commit since,
// it holds without reading the rows again.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "io/answer_sources.h"
#include "io/db_change_mark.h"
#include "io/db_read_pool.h"
#include "live/read/pubpoint.h"
#include "mp4/mp4_records.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace trov {

/// What the check reads: the stream's state and, of the fragments of the
/// track that start in [from, to), their count, the least, greatest and sum
/// of their ids and the sum of their offsets and sizes.
struct fragment_stamp_t
{
  int64_t state_ = 0;
  int64_t count_ = 0;
  int64_t min_id_ = 0;
  int64_t max_id_ = 0;
  int64_t id_sum_ = 0;
  int64_t byte_sum_ = 0;

  bool operator==(fragment_stamp_t const& other) const;
};

/// The fragments of one track in one span, as found, and the database file
/// they were found in.
class fragment_check_t : public source_check_i
{
public:
  fragment_check_t(std::string path, db_file_identity_t identity, std::string track_name,
                   uint32_t system_bitrate, uint64_t from, uint64_t to, fragment_stamp_t stamp);

  bool holds() const override;
  std::size_t memory_size() const override;

private:
  std::string path_;
  url_t url_;
  db_file_identity_t identity_;
  std::string track_name_;
  uint32_t system_bitrate_;
  uint64_t from_;
  uint64_t to_;
  fragment_stamp_t stamp_;
  // The mark at which the check last held (none at first); the check is
  // shared by the threads that send its segment.
  mutable std::mutex held_lock_;
  mutable db_change_mark_t held_at_;
};

/// The stamp of the fragments of `pubpoint`'s track starting in [from, to)
/// on its connection.
fragment_stamp_t read_fragment_stamp(db_t& db, std::string const& track_name,
                                     uint32_t system_bitrate, uint64_t from, uint64_t to);

/// Taken before the fragments of [from, to) are loaded, when the request's
/// answer may be kept: a purge between the stamp and the load fails the
/// load, so what is kept was never made from fewer rows than its stamp
/// names. Null when nothing is noted (no list, a connection of no kept
/// file).
std::shared_ptr<fragment_check_t const> stamp_fragments(pubpoint_t& pubpoint, uint64_t from,
                                                        uint64_t to);

/// Notes `check` (when not null) with the media files of `recipe`, once its
/// samples are loaded.
void note_fragment_check(pubpoint_t const& pubpoint,
                         std::shared_ptr<fragment_check_t const> check, traf_t const& recipe);

} // namespace trov

#endif
