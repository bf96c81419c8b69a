/*
 * Ties an answer made from stored fragments to the database rows behind it, so that a later
 * request can tell whether those rows still stand. stamp_fragments condenses the rows of a time
 * span into a few aggregates before the load, and note_fragment_check hands that stamp to the
 * request's context with the media files the loaded recipe refers to. Later, holds borrows a
 * pooled connection to the same path and compares first the file identity, then the change mark,
 * then a freshly read stamp. Threads share one check, so its remembered mark is touched only under
 * the lock.
 */
#include "live/read/pubpoint_fragment_check.h"

#include "core/mp4_uri.h"
#include "io/db_statement.h"

#include <exception>
#include <utility>
#include <vector>

namespace trov {

namespace {

// By the fragments_time index over the span; the stream's state as
// load_stream_status picks the stream (a point has a handful of rows).
char const* const stamp_select =
  "select (select state from streams where track_name=?1 and system_bitrate=?2 "
  "order by duration desc limit 1), count(*), coalesce(min(fragments.id), 0), "
  "coalesce(max(fragments.id), 0), coalesce(sum(fragments.id), 0), "
  "coalesce(sum(fragments.offset + fragments.moof_size + fragments.mdat_size), 0) "
  "from fragments inner join streams on streams.id = fragments.stream_id "
  "where fragments.time>=?3 and fragments.time<?4 and streams.track_name=?1 "
  "and streams.system_bitrate=?2";

// A default-constructed identity stands for no file, and a stamp without one could not be tied to
// a database later.
bool is_known(db_file_identity_t const& identity)
{
  return !(identity == db_file_identity_t());
}

} // namespace

bool fragment_stamp_t::operator==(fragment_stamp_t const& other) const
{
  return state_ == other.state_ && count_ == other.count_ && min_id_ == other.min_id_ &&
         max_id_ == other.max_id_ && id_sum_ == other.id_sum_ && byte_sum_ == other.byte_sum_;
}

// url_ is built from the member path_, not the moved-from parameter, so path_ must stay declared
// before url_.
fragment_check_t::fragment_check_t(std::string path, db_file_identity_t identity,
                                   std::string track_name, uint32_t system_bitrate,
                                   uint64_t from, uint64_t to, fragment_stamp_t stamp)
  : path_(std::move(path)), url_(create_url_from_path(path_)), identity_(identity), track_name_(std::move(track_name)),
    system_bitrate_(system_bitrate), from_(from), to_(to), stamp_(stamp)
{
}

bool fragment_check_t::holds() const
{
  try
  {
    db_lease_t const db = db_read_pool().borrow(url_);
    // The pool looked at the path now: another file under it is another
    // point, whatever its rows say.
    if(!(db.get_deleter().identity_ == identity_))
      return false;
    // Taken before the rows are read: a commit after it moves the mark
    // past the one remembered.
    db_change_mark_t const mark = read_change_mark(*db);
    {
      // The lock covers just the comparison and is released before the query, so no thread waits
      // for another's read; two threads may both read the rows, which costs time but not
      // correctness.
      std::lock_guard<std::mutex> const lock(held_lock_);
      if(mark == held_at_)
        return true;
    }
    if(!(read_fragment_stamp(*db, track_name_, system_bitrate_, from_, to_) == stamp_))
      return false;
    std::lock_guard<std::mutex> const lock(held_lock_);
    // Stored only after the stamp matched, so an equal mark next time stands for a comparison that
    // succeeded.
    held_at_ = mark;
    return true;
  }
  catch(std::exception const&)
  {
    // Gone or unreadable: asked afresh, the request tells what it is.
    return false;
  }
}

std::size_t fragment_check_t::memory_size() const
{
  return sizeof(*this) + path_.capacity() + track_name_.capacity();
}

fragment_stamp_t read_fragment_stamp(db_t& db, std::string const& track_name,
                                     uint32_t system_bitrate, uint64_t from, uint64_t to)
{
  db_statement_t select(db, stamp_select);
  select << track_name << system_bitrate << from << to;
  fragment_stamp_t stamp;
  // The aggregates give one row even for an empty span, with count 0 and the coalesced values 0; a
  // fragment added to that span later changes the count and fails the check.
  if(select.step())
    select >> stamp.state_ >> stamp.count_ >> stamp.min_id_ >> stamp.max_id_ >> stamp.id_sum_ >>
      stamp.byte_sum_;
  return stamp;
}

std::shared_ptr<fragment_check_t const> stamp_fragments(pubpoint_t& pubpoint, uint64_t from,
                                                        uint64_t to)
{
  if(pubpoint.context_->answer_sources_ == nullptr)
    return nullptr;
  db_file_identity_t const identity = pubpoint.db_.get_deleter().identity_;
  if(!is_known(identity))
    return nullptr;
  stream_row_t const& stream = pubpoint.stream_;
  fragment_stamp_t const stamp =
    read_fragment_stamp(*pubpoint.db_, stream.track_name_, stream.system_bitrate_, from, to);
  return std::make_shared<fragment_check_t const>(pubpoint.db_->path(), identity,
                                                  stream.track_name_, stream.system_bitrate_,
                                                  from, to, stamp);
}

void note_fragment_check(pubpoint_t const& pubpoint,
                         std::shared_ptr<fragment_check_t const> check, traf_t const& recipe)
{
  if(check == nullptr || !recipe.opt_meta_.has_value())
    return;
  meta_t const& meta = *recipe.opt_meta_;
  std::vector<std::string> files;
  for(iloc_t::item_t const& item : meta.iloc_.items_)
  {
    // Only adjacent repeats are dropped: items in files a, a, b, a give the list a, b, a.
    std::string path = create_path_from_url(meta.dref_[item.data_reference_index_].location_);
    if(files.empty() || files.back() != path)
      files.push_back(std::move(path));
  }
  note_source_check(*pubpoint.context_, std::move(check), std::move(files));
}

} // namespace trov
