// Announcing an ingest stream's tracks: one `streams` row per track of the
// stream name, and the track and protection records merged into the
// publishing point's server manifest.
#include "live/ingest/pubpoint_stream_impl.h"

#include "core/mp4_language.h"
#include "core/mp4_named_mutex.h"
#include "core/mp4_time.h"
#include "io/db_transaction.h"
#include "mp4/entry/mp4_protection.h"

namespace trov {

namespace {

// A track announced again takes the new announcement's values, but keeps
// what an operator may have set in the manifest meanwhile: its bitrate,
// language and names. Its name and bitrate stay those its `streams` row
// was made with, by which every output finds its fragments: an encoder
// that names its tracks in a stream box (or declares a bitrate) where an
// earlier one of the stream did not would otherwise leave every track
// without fragments.
void merge_announced_track(smil_switch_t& stored, smil_switch_t const& announced)
{
  std::string const name = get_track_name(stored);
  uint32_t const bitrate = get_bitrate(stored);
  smil_switch_t merged = announced;
  if(stored.system_bitrate != 0)
    merged.system_bitrate = stored.system_bitrate;
  if(!is_undetermined_language(stored.trak_.mdia_.get_language()))
  {
    merged.trak_.mdia_.mdhd_.language_ = stored.trak_.mdia_.mdhd_.language_;
    merged.trak_.mdia_.extended_language_ = stored.trak_.mdia_.extended_language_;
  }
  if(!stored.track_name.empty())
    merged.track_name = stored.track_name;
  if(!stored.parent_track_name.empty())
    merged.parent_track_name = stored.parent_track_name;
  if(!stored.description.empty())
    merged.description = stored.description;
  if(!stored.subtype.empty())
    merged.subtype = stored.subtype;
  if(get_track_name(merged) != name)
    merged.track_name = name;
  if(get_bitrate(merged) != bitrate)
    merged.system_bitrate = bitrate;
  // A bitrate of 0 is the track's own: its stored track keeps it.
  if(get_bitrate(merged) != bitrate)
    merged.trak_ = stored.trak_;
  stored = std::move(merged);
}

} // namespace

void pubpoint_stream_t::announce_tracks(ism_t& announcement)
{
  stream_row_t row;
  row.name_ = stream_name_;
  row.updated_at_ = get_current_time_us();
  row.expires_at_ = static_cast<int64_t>(row.updated_at_);

  db_statement_t insert(
    *db_, "insert or ignore into streams ( name, state, duration, "
          "system_bitrate, track_id, track_name, timescale, updated_at, "
          "expires_at) values(?,?,?,?,?,?,?,?,?)");
  db_statement_t update_timescale(
    *db_, "update streams set timescale=? where name=? and track_id=?");

  // The manifest's read, merge and write hold its named mutex throughout, so
  // that no other writer's update of it falls between them and is lost.
  named_mutex_t mutex(manifest_url_text_);
  mutex.lock();
  db_transaction_t transaction(*db_, db_transaction_t::immediate);
  std::unique_ptr<ism_t> merged = read_current_manifest();

  for(smil_switch_t const& track : announcement.tracks_)
  {
    row.system_bitrate_ = get_bitrate(track);
    row.track_id_ = track.trak_.tkhd_.track_id_;
    row.track_name_ = get_track_name(track);
    row.timescale_ = track.trak_.mdia_.mdhd_.timescale_;
    insert << row.name_ << row.state_ << row.duration_ << row.system_bitrate_
           << row.track_id_ << row.track_name_ << row.timescale_
           << row.updated_at_ << row.expires_at_;
    insert.execute();
    insert.reset();
    if(db_->changes() != 0)
    {
      merged->tracks_.push_back(track);
      continue;
    }
    smil_switch_t* const stored = merged->find_track_for_stream(row.track_id_, row.name_);
    if(stored == nullptr)
      row.not_found("announce_tracks");
    if(stored->trak_.mdia_.mdhd_.timescale_ != row.timescale_)
    {
      update_timescale << row.timescale_ << row.name_ << row.track_id_;
      update_timescale.execute();
      update_timescale.reset();
    }
    merge_announced_track(*stored, track);
  }

  bool protection_changed = false;
  for(pssh_t const& pssh : announcement.drm_.pssh)
  {
    // end(): the list held the record already.
    std::vector<pssh_t>& list = merged->drm_.pssh;
    if(insert_pssh(list, pssh) != list.end())
      protection_changed = true;
  }

  if(!announcement.tracks_.empty() || protection_changed)
    replace_manifest(std::move(merged));
  transaction.commit();
}

} // namespace trov
