// Purging a publishing point: collect the fragment rows of a time range and
// the archive segment files wholly inside it, delete the rows in batches,
// then remove the files.
#include "live/admin/pubpoint_purge.h"

#include "core/mp4_exception.h"
#include "core/mp4_named_mutex.h"
#include "core/mp4_options.h"
#include "core/mp4_platform.h"
#include "core/mp4_url_file.h"
#include "io/db_statement.h"
#include "io/db_transaction.h"
#include "io/mp4_handler_io.h"
#include "live/read/pubpoint.h"
#include "live/pubpoint_locks.h"
#include "live/pubpoint_media_path.h"
#include "live/admin/purge_range.h"
#include "live/stream_row.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace trov {

namespace {

constexpr uint32_t no_segment = UINT32_MAX;
/// Parameters of the statement that deletes isolated ids.
constexpr std::size_t purge_list_size = 32;
/// Ids that extend a run, at most, in one transaction.
constexpr uint32_t purge_run_ids_per_batch = 65536;
/// The pause between two deletion batches, for the other writers.
constexpr uint32_t purge_batch_pause_ms = 200;

constexpr char const purge_delete_range_sql[] =
  "delete from fragments where id between ? and ?";
constexpr char const purge_delete_list_sql[] =
  "delete from fragments where id in "
  "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

/// The segments of a stream name's file that may go: [lowest_, end_). A
/// segment holding a fragment that stays, of any track of the name, stays.
struct removable_segments_t
{
  uint64_t lowest_ = 0;
  uint64_t end_ = no_segment;
};

/// One purge: collect (stream, once per track), then delete_fragments and
/// remove_files.
class purge_t
{
public:
  purge_t(db_t& db, ism_t const& ism)
    : db_(db), ism_(ism), layout_(query_media_layout(db))
  {
  }

  /// Segments from `segment` on are never removed (the one being written).
  void keep_segments_from(uint32_t segment) { keep_from_ = segment; }

  /// Collects every track of `rows`, then deletes and removes.
  void all_streams(purge_range_t const& range, std::vector<stream_row_t> const& rows)
  {
    TROV_ASSERT(range.end_ == purge_time_unset || range.end_ >= range.begin_);
    for(stream_row_t const& row : rows)
      stream(row.id_, row.name_, row.timescale_, range);
    delete_fragments();
    remove_files();
  }

  /// Collects the fragment ids of track `id` in the range and the archive
  /// segments of `name` that its fragments in the range lie in; records
  /// the segments that must stay because they hold fragments outside it.
  void stream(uint32_t id, std::string const& name, uint32_t timescale,
              purge_range_t const& range)
  {
    TROV_ASSERT(range.begin_ != purge_time_unset);
    uint64_t const begin = purge_ticks(range.begin_, timescale);
    bool const bounded = range.end_ != purge_time_unset;
    uint64_t const end = bounded ? purge_ticks(range.end_, timescale) : 0;

    removable_segments_t& removable = removable_[name];
    removable.end_ = std::min<uint64_t>(removable.end_, keep_from_);
    uint32_t const before = last_segment_before(id, begin, timescale);
    if(before != no_segment)
      removable.lowest_ = std::max<uint64_t>(removable.lowest_, uint64_t(before) + 1);
    if(bounded)
    {
      uint32_t const after = first_segment_from(id, end, timescale);
      removable.end_ = std::min<uint64_t>(removable.end_, after);
    }

    if(first_segment_from(id, begin, timescale) == no_segment || (bounded && end <= begin))
      return; // nothing of this track in the range
    collect_fragments(id, name, timescale, begin, bounded ? &end : nullptr);
  }

  /// Deletes the collected ids: one range statement per run of consecutive
  /// ids, one list statement per 32 isolated ids, in transactions of at
  /// most purge_run_ids_per_batch run ids with a pause between them.
  void delete_fragments()
  {
    std::vector<int64_t> ids(ids_.begin(), ids_.end());
    ids_.clear();
    std::sort(ids.begin(), ids.end());
    db_statement_t range(db_, purge_delete_range_sql, sizeof purge_delete_range_sql - 1);
    db_statement_t list(db_, purge_delete_list_sql, sizeof purge_delete_list_sql - 1);
    std::size_t at = 0;
    while(at < ids.size())
    {
      db_transaction_t transaction(db_, db_transaction_t::deferred);
      at = delete_batch(ids, at, range, list);
      transaction.commit();
      if(at < ids.size())
        sleep_ms(purge_batch_pause_ms);
    }
  }

  /// Removes the collected files that no fragment outside the range keeps.
  void remove_files()
  {
    std::set<url_t> files;
    for(auto const& [name, segment] : segments_)
    {
      removable_segments_t const& removable = removable_.at(name);
      if(segment >= removable.lowest_ && segment < removable.end_)
        files.insert(archive_file(name, segment));
    }
    segments_.clear();
    for(url_t const& file : files)
      remove(file);
  }

private:
  uint32_t segment_of(uint64_t time, uint32_t timescale) const
  {
    return purge_segment_of(time, timescale, ism_.archive_segment_length);
  }

  /// The segment of the first fragment of track `id` at or after `time`.
  uint32_t first_segment_from(uint32_t id, uint64_t time, uint32_t timescale)
  {
    db_statement_t select(
      db_, "select time from fragments where time>=? and stream_id=? order by time asc limit 1");
    return segment_of_found(select, id, time, timescale);
  }

  /// The segment of the last fragment of track `id` before `time`.
  uint32_t last_segment_before(uint32_t id, uint64_t time, uint32_t timescale)
  {
    db_statement_t select(
      db_, "select time from fragments where time<? and stream_id=? order by time desc limit 1");
    return segment_of_found(select, id, time, timescale);
  }

  uint32_t segment_of_found(db_statement_t& select, uint32_t id, uint64_t time,
                            uint32_t timescale)
  {
    select << time << id;
    if(!select.step())
      return no_segment;
    uint64_t found = 0;
    select >> found;
    return segment_of(found, timescale);
  }

  void collect_fragments(uint32_t id, std::string const& name, uint32_t timescale,
                         uint64_t begin, uint64_t const* end)
  {
    db_statement_t select(db_, end != nullptr
                                 ? "select id, time from fragments where time>=? and "
                                   "time<? and stream_id=? order by time asc"
                                 : "select id, time from fragments where time>=? and "
                                   "stream_id=? order by time asc");
    select << begin;
    if(end != nullptr)
      select << *end;
    select << id;
    uint32_t previous = no_segment;
    while(select.step())
    {
      int64_t fragment = 0;
      uint64_t time = 0;
      select >> fragment >> time;
      ids_.push_back(fragment);
      uint32_t const segment = segment_of(time, timescale);
      if(segment != previous)
        segments_.insert({name, segment});
      previous = segment;
    }
  }

  /// One transaction's share of `ids` from `at`; returns where the next
  /// batch starts.
  static std::size_t delete_batch(std::vector<int64_t> const& ids, std::size_t at,
                                  db_statement_t& range, db_statement_t& list)
  {
    uint32_t run_ids = 0;
    std::size_t listed = 0;
    bool full = false;
    while(at < ids.size() && !full)
    {
      std::size_t last = at;
      while(!full && last + 1 < ids.size() && ids[last + 1] == ids[last] + 1)
      {
        ++last;
        full = ++run_ids == purge_run_ids_per_batch;
      }
      if(last == at)
      {
        list << ids[at];
        if(++listed == purge_list_size)
        {
          list.execute();
          list.reset();
          listed = 0;
        }
      }
      else
      {
        range << ids[at] << ids[last];
        range.execute();
        range.reset();
      }
      at = last + 1;
    }
    if(listed != 0)
    {
      for(; listed != purge_list_size; ++listed)
        list << db_null;
      list.execute();
      list.reset();
    }
    return at;
  }

  url_t archive_file(std::string const& name, uint32_t segment) const
  {
    return pubpoint_media_url(ism_, layout_, name, segment);
  }

  db_t& db_;
  ism_t const& ism_;
  media_layout_t const layout_;
  std::deque<int64_t> ids_;
  /// (stream name, segment) of the collected fragments.
  std::set<std::pair<std::string, uint32_t>> segments_;
  std::map<std::string, removable_segments_t> removable_;
  uint32_t keep_from_ = no_segment;
};

/// The server manifest of the request, read under its named mutex.
std::unique_ptr<ism_t> read_purge_manifest(mp4_process_context_t& context)
{
  TROV_ASSERT(context.filename_ != nullptr);
  url_t const url = pubpoint_manifest_url(context.filename_);
  auto ism = std::make_unique<ism_t>(url);
  std::string const text = url.to_string();
  named_mutex_t mutex(text);
  mutex.lock();
  std::unique_ptr<trov_handler_io_t> handler(
    context.open_handler_callback_(&context, text.c_str(), io_mode_read));
  TROV_ASSERT(handler != nullptr);
  ism->open(&context, *handler);
  return ism;
}

/// The length of the longest stream in whole seconds; none without streams.
std::optional<uint64_t> longest_stream_seconds(db_t& db)
{
  db_statement_t select(
    db, "select duration/timescale from streams order by duration/timescale desc limit 1");
  if(!select.step())
    return std::nullopt;
  int64_t seconds = 0;
  select >> seconds;
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

} // namespace

int pubpoint_purge(mp4_process_context_t& context)
{
  return pubpoint_purge(context, default_append_lock_wait_ms);
}

int pubpoint_purge(mp4_process_context_t& context, uint32_t append_lock_wait_ms)
{
  try
  {
    std::unique_ptr<ism_t> const ism = read_purge_manifest(context);
    url_t const database_url = ism->get_database_url();
    db_t db(database_url, db_mode_write);

    request_selection_t const selection = get_request_selection(context);
    purge_range_t const range = purge_request_range(
      selection.begin_, selection.end_, [&db] { return longest_stream_seconds(db); });

    std::vector<stream_row_t> const rows = load_streams(db);
    std::set<std::string> names;
    for(stream_row_t const& row : rows)
      names.insert(row.name_);
    auto const locks = lock_stream_appends(database_url, names, append_lock_wait_ms);

    purge_t purge(db, *ism);
    purge.all_streams(range, rows);
    return 200;
  }
  catch(...)
  {
    return static_cast<int>(store_exception_result(context));
  }
}

void purge_stream_archive(db_t& db, ism_t const& ism, std::string const& stream_name,
                          uint32_t writing_segment)
{
  std::vector<stream_row_t> tracks;
  {
    db_statement_t select(db, std::string(stream_row_select) + " where name=?");
    select << stream_name;
    while(select.step())
      tracks.push_back(read_stream_row(select));
  }

  purge_t purge(db, ism);
  purge.keep_segments_from(writing_segment);
  for(stream_row_t const& track : tracks)
  {
    if(track.timescale_ == 0)
      continue;
    std::optional<uint64_t> const end = purge_archive_end(
      track.duration_ / track.timescale_, ism.get_max_archive_length(),
      ism.archive_segment_length, writing_segment);
    if(end)
      purge.stream(track.id_, stream_name, track.timescale_, purge_range_t{0, *end});
  }
  purge.delete_fragments();
  purge.remove_files();
}

} // namespace trov
