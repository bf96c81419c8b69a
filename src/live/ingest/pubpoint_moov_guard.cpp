// An encoder that comes back with another moov for a stream that holds
// fragments: a moov that still describes them is taken, the stored one kept
// for the tracks that hold media (the media files keep the header they
// were begun with); one that would make them unreadable is refused, and so are the fragments that follow it
// without a moov of their own, until a moov that matches comes.
#include "live/ingest/pubpoint_stream_impl.h"

#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "live/ingest/ingest_moov_change.h"

namespace trov {

namespace {

constexpr int32_t refused_note_type = 0x6d6f6f76;

// The name of the note that keeps what was refused: no stream id begins
// with '#'.
std::string refused_moov_name(std::string const& stream_name)
{
  return "#moov-refused:" + stream_name;
}

} // namespace

void pubpoint_stream_t::refuse_changed_moov(uint8_t const* first, uint8_t const* last)
{
  std::vector<uint8_t> stored;
  try
  {
    stored = query_moov_box(*db_, stream_name_);
  }
  catch(exception const& e)
  {
    if(e.get_result() != TROV_MISSING_MOOV)
      throw;
    return; // a first moov
  }
  uint32_t track_id = 0;
  std::string change;
  try
  {
    change = moov_change(stored.data(), stored.data() + stored.size(), first, last, track_id);
  }
  catch(exception const&)
  {
    change.clear(); // a malformed moov: its announcement fails and says so
  }
  stream_row_t const* const row = change.empty() ? nullptr : find_stream(track_id);
  bool holds = false;
  if(row != nullptr)
  {
    db_statement_t select(*db_, "select 1 from fragments where stream_id=? limit 1");
    select << row->id_;
    holds = select.step();
  }
  if(!holds)
  {
    db_statement_t forget(*db_, "delete from boxes where name=?");
    forget << refused_moov_name(stream_name_);
    forget.execute();
    return;
  }
  db_statement_t note(*db_, "insert or replace into boxes (name, type, data) values(?,?,?)");
  note << refused_moov_name(stream_name_) << refused_note_type << change;
  note.execute();
  std::string const text = "Streams(" + stream_name_ + "): the moov changes what its stored "
                           "fragments are read through (" + change +
                           "): refused, nothing of it stored, nor the fragments that follow "
                           "it; push other settings into another stream";
  if(log_enabled(&context_, log_level_warning))
    context_.log_warning(text);
  throw exception(TROV_409, text);
}

void pubpoint_stream_t::refuse_after_refused_moov()
{
  refused_moov_checked_ = true;
  db_statement_t select(*db_, "select data from boxes where name=? and type=?");
  select << refused_moov_name(stream_name_) << refused_note_type;
  if(!select.step())
    return;
  std::string change;
  select >> change;
  std::string const text = "Streams(" + stream_name_ + "): the encoder's moov was refused (" +
                           change + "); its fragments are refused until a moov that matches "
                           "the stored one comes";
  if(log_enabled(&context_, log_level_warning))
    context_.log_warning(text);
  throw exception(TROV_409, text);
}

} // namespace trov
