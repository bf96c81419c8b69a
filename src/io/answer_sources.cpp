/*
 * Fills and later tests the record of what an answer was made from. While a request runs, the
 * note_ functions write into the answer_sources_t that the context points to, and return at once
 * when it points to none. Local files pass through note_file, which keeps one entry per path, and
 * databases keep their first mark; inputs that cannot be compared later set unrepeatable_, which
 * nothing here clears. are_sources_unchanged afterwards compares the noted versions and marks with
 * the present ones.
 */
#include "io/answer_sources.h"

#include "core/mp4_platform.h"
#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "io/db_read_pool.h"
#include "io/mp4_handler_io.h"

#include <exception>

namespace trov {

namespace {

// A relative path does not count as local, so both resource functions mark the answer unrepeatable
// for it.
bool is_local_file(url_t const& url)
{
  return (url.scheme_.empty() || url.is_file()) && url.is_path_absolute();
}

// An empty version stands for an absent file, so a path first missed and then opened in the same
// request also differs here and makes the answer unrepeatable.
void note_file(answer_sources_t& sources, std::string path, std::string version)
{
  auto const found = sources.index_.find(path);
  if(found != sources.index_.end())
  {
    // Opened twice in one request and changed in between: no version of
    // the answer is the file's.
    if(sources.files_[found->second].second != version)
      sources.unrepeatable_ = true;
    return;
  }
  // The index takes the position before files_ grows: the third path gets 2, the slot it is about
  // to fill. It also copies the path, which the next line moves away.
  sources.index_.emplace(path, sources.files_.size());
  sources.files_.emplace_back(std::move(path), std::move(version));
}

bool is_database_unchanged(std::string const& path, db_change_mark_t const& mark)
{
  try
  {
    // Borrowing or reading may throw; the handler below turns that into "changed", so the caller
    // sees only true or false.
    db_lease_t const db = db_read_pool().borrow_path(path);
    return read_change_mark(*db) == mark;
  }
  catch(std::exception const&)
  {
    // Gone, or unreadable now: whatever the answer was made from is not
    // what a new one would be made from.
    return false;
  }
}

} // namespace

void note_opened_resource(mp4_process_context_t* context, url_t const& url,
                          trov_handler_io_t& handler, bool read_only)
{
  if(context == nullptr || context->answer_sources_ == nullptr || url.is_data())
    return;
  answer_sources_t& sources = *context->answer_sources_;
  if(!read_only || !is_local_file(url))
  {
    sources.unrepeatable_ = true;
    return;
  }
  std::string version;
  if(handler.stat("version", version) != TROV_OK ||
     version.empty())
  {
    // A device or a pipe: what it gives cannot be told again.
    sources.unrepeatable_ = true;
    return;
  }
  note_file(sources, create_path_from_url(url), std::move(version));
}

void note_missing_resource(mp4_process_context_t* context, url_t const& url)
{
  if(context == nullptr || context->answer_sources_ == nullptr || url.is_data())
    return;
  answer_sources_t& sources = *context->answer_sources_;
  if(!is_local_file(url))
  {
    sources.unrepeatable_ = true;
    return;
  }
  // The empty version matches only while get_path_version gives an empty string for the path, so
  // the file's appearance makes the answer stale.
  note_file(sources, create_path_from_url(url), std::string());
}

void note_database_read(mp4_process_context_t const& context, db_t& db)
{
  if(context.answer_sources_ == nullptr)
    return;
  answer_sources_t& sources = *context.answer_sources_;
  for(auto const& noted : sources.databases_)
  {
    // The first mark predates every read of the request.
    if(noted.first == db.path())
      return;
  }
  // Reached only for a path not yet noted, so the mark is read once per database and request.
  sources.databases_.emplace_back(db.path(), read_change_mark(db));
}

source_check_i::~source_check_i() = default;

void note_source_check(mp4_process_context_t const& context,
                       std::shared_ptr<source_check_i const> check,
                       std::vector<std::string> files)
{
  if(context.answer_sources_ == nullptr)
    return;
  answer_sources_t& sources = *context.answer_sources_;
  sources.checks_.push_back(std::move(check));
  // The paths are added as given, without looking for duplicates, and stay out of files_, so
  // are_sources_unchanged does not compare their versions.
  for(std::string& file : files)
    sources.checked_files_.push_back(std::move(file));
}

void note_provisional(mp4_process_context_t const& context)
{
  if(context.answer_sources_ != nullptr)
    context.answer_sources_->provisional_ = true;
}

void note_settled(mp4_process_context_t const& context)
{
  if(context.answer_sources_ == nullptr)
    return;
  context.answer_sources_->settled_ = true;
  // Clearing the text also lets a later note_clock_text count as the first again; an unrepeatable_
  // already set by a second time stays set.
  context.answer_sources_->clock_text_.clear();
}

void note_clock_text(mp4_process_context_t const& context, std::string text)
{
  if(context.answer_sources_ == nullptr)
    return;
  answer_sources_t& sources = *context.answer_sources_;
  // A copy could not tell which of two stamps to write afresh.
  if(!sources.clock_text_.empty() || text.empty())
    sources.unrepeatable_ = true;
  else
    sources.clock_text_ = std::move(text);
}

void note_unrepeatable(mp4_process_context_t const& context)
{
  if(context.answer_sources_ != nullptr)
    context.answer_sources_->unrepeatable_ = true;
}

// Looks at files_, databases_ and unrepeatable_ only: the source checks are not run here, and
// provisional_ and settled_ have no say in the result.
bool are_sources_unchanged(answer_sources_t const& sources)
{
  for(auto const& file : sources.files_)
  {
    if(get_path_version(file.first.c_str()) != file.second)
      return false;
  }
  for(auto const& database : sources.databases_)
  {
    if(!is_database_unchanged(database.first, database.second))
      return false;
  }
  return !sources.unrepeatable_;
}

} // namespace trov
