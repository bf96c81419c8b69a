#ifndef QUILLON_IO_ANSWER_SOURCES_H
#define QUILLON_IO_ANSWER_SOURCES_H

// What a generated answer was made from, noted while a request runs so that
// a kept copy of the answer can later be told current or stale by looking
// at the files alone: every local file the request opened (its path and the
// version it had), every local file it looked for and did not find, and
// whether anything else went in that a later request may not see the same
// way -- a remote resource, a request variable, the clock. Such an answer
// is not repeatable and is never kept. A database read through a kept
// read connection (a live publishing point's) is noted by its change mark
// (io/db_change_mark.h), taken before the request read it.
//
// A live publishing point's segment is kept otherwise
// (request/kept_live_segment.h): its stored fragments never change until
// purged, so it is told current by a read that repeats what the request
// found stored (a source check), not by the database's change mark, and
// the media files that the check stands for are not looked at by their
// versions, which move with every append. An answer made from the state of a point that is
// due to change without anything it read changing (the live edge, a
// look-ahead not yet complete) is provisional: never kept by its checks.
//
// An answer may carry the time of its own making (a dynamic MPD's direct
// UTCTiming): that text is noted, and a kept copy of the answer writes the
// time afresh in its place each time it is sent; every other use of the
// clock makes the answer unrepeatable.
//
// The list is noted only while the context points to one (its
// answer_sources_ field); otherwise the functions below do nothing.

#include "io/db_change_mark.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct mp4_process_context_t;
class trov_handler_io_t;

namespace trov {

struct url_t;

/// A read that a kept answer repeats to tell whether what it was made from
/// is still stored as it was. What it stands for never changes once noted
/// (it may remember what spares it a read).
class source_check_i
{
public:
  virtual ~source_check_i();

  /// True while what was found is still there, unchanged.
  virtual bool holds() const = 0;

  /// The bytes held, roughly.
  virtual std::size_t memory_size() const = 0;
};

struct answer_sources_t
{
  /// Path and version (core/mp4_platform.h get_path_version) of each local
  /// file opened, in the order of opening; an empty version for a file that
  /// was looked for and not found.
  std::vector<std::pair<std::string, std::string>> files_;

  /// Path and change mark of each database read, the mark taken at the
  /// first read of the request.
  std::vector<std::pair<std::string, db_change_mark_t>> databases_;

  /// Something that is not a local file went in.
  bool unrepeatable_ = false;

  /// The source checks of what the answer was made from, and the files
  /// whose contents they stand for (their versions are not compared).
  std::vector<std::shared_ptr<source_check_i const>> checks_;
  std::vector<std::string> checked_files_;

  /// Made from a state that is due to change without its sources changing:
  /// not kept by its checks.
  bool provisional_ = false;

  /// Made from the state of a live point that has ended, which the clock no
  /// longer moves: kept while its databases show no commit, however long.
  bool settled_ = false;
  /// The time of the answer's making as to_iso8601 (core/mp4_time.h)
  /// wrote it into the answer; empty for none.
  std::string clock_text_;

  /// Where each path stands in files_ (a presentation may list thousands).
  std::unordered_map<std::string, std::size_t> index_;
};

/// Notes the resource of `url` that `handler` has just opened for the
/// context's request: a local file by its version; a data URL not at all
/// (its bytes are its name); anything else, or a file opened for writing,
/// makes the answer unrepeatable.
void note_opened_resource(mp4_process_context_t* context, url_t const& url,
                          trov_handler_io_t& handler, bool read_only);

/// Notes that the resource of `url` could not be opened: a local file as
/// absent (an answer made without it is stale once it appears), anything
/// else as unrepeatable.
void note_missing_resource(mp4_process_context_t* context, url_t const& url);

/// Notes that the request is about to read `db`, a connection borrowed from
/// the process's read pool (io/db_read_pool.h): the first mark of each
/// database is kept. Call it before the first statement of the request on
/// the connection.
void note_database_read(mp4_process_context_t const& context, db_t& db);

/// Notes `check` and the local files it stands for.
void note_source_check(mp4_process_context_t const& context,
                       std::shared_ptr<source_check_i const> check,
                       std::vector<std::string> files);

/// Notes that the answer is provisional (see answer_sources_t).
void note_provisional(mp4_process_context_t const& context);

/// Notes that the answer describes a live point that has ended and says so
/// (see answer_sources_t): only a commit can change it now. Such an answer
/// tells no time of its making (a finished MPD drops its UTCTiming): a
/// time noted while it was written is forgotten.
void note_settled(mp4_process_context_t const& context);

/// Notes that the answer carries `text`, the time of its making as
/// to_iso8601 wrote it, once: a kept copy sends the time of its sending
/// there instead. A second time noted makes the answer unrepeatable.
void note_clock_text(mp4_process_context_t const& context, std::string text);

/// Notes that the answer depends on something besides its files.
void note_unrepeatable(mp4_process_context_t const& context);

/// True when every file of `sources` still has the version noted (and every
/// absent one is still absent), and every database noted still shows its
/// mark on whichever connection the pool lends (a database gone counts as
/// changed).
bool are_sources_unchanged(answer_sources_t const& sources);

} // namespace trov

#endif
