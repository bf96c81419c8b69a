// The stream's side of where a request's fragments go (the policy is
// encoder_placement_t's): its stored tail read from the database and the
// media file, the decision applied to each moof (its times moved, the
// session's shift kept beside the stream's boxes, a refusal thrown).
#include "live/ingest/pubpoint_stream_impl.h"

#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "io/mp4_handler_io.h"
#include "live/ingest/ingest_moof_shift.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace trov {

namespace {

// The shift of a stream's encoder session is kept beside its boxes, as a
// note ("<track>=<ticks> ..."): no stream id begins with '#', and no box
// has type 0.
std::string kept_shift_name(std::string const& stream_name)
{
  return "#restart-shift:" + stream_name;
}

constexpr int32_t kept_shift_type = 0;

std::vector<placement_fragment_t> placement_fragments(std::vector<ingest_traf_t> const& trafs,
                                                      std::vector<uint8_t> const& mdat)
{
  std::vector<placement_fragment_t> fragments;
  // Every traf gets the range of the whole mdat, not of its own samples. The pointers borrow from
  // `mdat`, which must outlive the result and stay unchanged meanwhile.
  for(ingest_traf_t const& traf : trafs)
    fragments.push_back({traf.track_id_, traf.time_, traf.duration_, traf.before_zero_,
                         mdat.data(), mdat.data() + mdat.size()});
  return fragments;
}

tail_track_t stored_track(stream_row_t const& row)
{
  return {row.track_id_, row.timescale_, row.duration_, row.state_ != 0};
}

} // namespace

void pubpoint_stream_t::prepare_restart_statements()
{
  // Both statements are prepared once and reused, so each use has to end with a reset. With
  // fragments starting at 0 and 100, this one finds 100 for time 150 and 0 for time 99; it does
  // not check that the fragment found reaches the time.
  select_covering_ = std::make_unique<db_statement_t>(
    *db_, "select time, duration, offset, moof_size, mdat_size from fragments "
          "where stream_id=? and time<=? order by time desc limit 1");
  select_following_ = std::make_unique<db_statement_t>(
    *db_, "select time from fragments where stream_id=? and time>? order by time asc "
          "limit 1");
}

stream_row_t const& pubpoint_stream_t::current_row(stream_row_t const& row) const
{
  // Rows are matched by address, so `row` has to be the cached row itself and not a copy. The
  // search runs from the back so that the latest entry wins when a row has several. The reference
  // returned may point into uncommitted_rows_ and lasts only until that vector changes.
  for(auto it = uncommitted_rows_.rbegin(); it != uncommitted_rows_.rend(); ++it)
    if(it->first == &row)
      return it->second;
  return row;
}

bool pubpoint_stream_t::stored_mdat_equals(stream_row_t const& row, uint64_t time,
                                           uint64_t offset, uint64_t size,
                                           uint8_t const* mdat_first,
                                           uint8_t const* mdat_last)
{
  // Differing sizes settle the question before any file is opened.
  if(size != static_cast<uint64_t>(mdat_last - mdat_first))
    return false;
  try
  {
    // The media file is chosen by the fragment's time, so `time` has to be the stored start that
    // belongs to `offset`.
    url_t const url = media_url(segment_of_time(row, time));
    std::unique_ptr<trov_handler_io_t> handler(context_.open_handler_callback_(
      &context_, url.to_string().c_str(), io_mode_read));
    TROV_ASSERT(handler != nullptr);
    io_buf_ptr const stored = handler->get_io_buf(offset, size);
    // An empty mdat equals an empty one without memcmp, which must not be given null pointers even
    // for a length of zero.
    return size == 0 || std::memcmp(stored->data(), mdat_first, size) == 0;
  }
  catch(exception const&)
  {
    return false; // bytes that cannot be read back are no proof of a repeat
  }
}

std::optional<tail_track_t> pubpoint_stream_t::track(uint32_t track_id)
{
  stream_row_t const* const row = find_stream(track_id);
  if(row == nullptr)
    return std::nullopt;
  return stored_track(current_row(*row));
}

std::vector<tail_track_t> pubpoint_stream_t::tracks()
{
  std::vector<tail_track_t> tracks;
  // stream_tracks has already resolved each row against the open batch, so current_row is not
  // needed again here.
  for(stream_row_t const* row : stream_tracks())
    tracks.push_back(stored_track(*row));
  return tracks;
}

std::optional<pubpoint_stream_t::stored_fragment_t>
pubpoint_stream_t::stored_fragment(uint32_t track_id, uint64_t time)
{
  stream_row_t const& row = current_row(get_stream(get_stream_id(track_id)));
  *select_covering_ << row.id_ << time;
  std::optional<stored_fragment_t> found;
  if(select_covering_->step())
  {
    stored_fragment_t stored;
    int32_t moof_size = 0;
    int32_t mdat_size = 0;
    *select_covering_ >> stored.span_.time_ >> stored.span_.duration_ >> stored.offset_ >>
      moof_size >> mdat_size;
    stored.moof_size_ = uint32_t(moof_size);
    stored.mdat_size_ = uint32_t(mdat_size);
    found = stored;
  }
  // The values were copied out above; the reset ends the read and readies the kept statement for
  // the next call, whether or not a row was found.
  select_covering_->reset();
  return found;
}

std::optional<tail_span_t> pubpoint_stream_t::covering(uint32_t track_id, uint64_t time)
{
  std::optional<stored_fragment_t> const stored = stored_fragment(track_id, time);
  if(!stored)
    return std::nullopt;
  return stored->span_;
}

std::optional<uint64_t> pubpoint_stream_t::next_after(uint32_t track_id, uint64_t time)
{
  stream_row_t const& row = current_row(get_stream(get_stream_id(track_id)));
  *select_following_ << row.id_ << time;
  // The comparison is strict: a fragment that starts exactly at `time` is not its own successor.
  // Nothing stored later gives an empty result.
  std::optional<uint64_t> next;
  if(select_following_->step())
  {
    uint64_t next_time = 0;
    *select_following_ >> next_time;
    next = next_time;
  }
  select_following_->reset();
  return next;
}

bool pubpoint_stream_t::same_mdat(uint32_t track_id, uint64_t time,
                                  placement_fragment_t const& fragment)
{
  std::optional<stored_fragment_t> const stored = stored_fragment(track_id, time);
  // stored_fragment may return an earlier start, and only an exact one can be a repeat: with a
  // fragment stored at 0, a question about time 50 ends here.
  if(!stored || stored->span_.time_ != time)
    return false;
  stream_row_t const& row = current_row(get_stream(get_stream_id(track_id)));
  // The mdat lies directly behind its moof: a fragment at offset 1000 with a moof of 200 bytes has
  // its mdat at 1200.
  return stored_mdat_equals(row, time, stored->offset_ + stored->moof_size_, stored->mdat_size_,
                            fragment.mdat_first_, fragment.mdat_last_);
}

std::map<uint32_t, uint64_t> pubpoint_stream_t::kept_shift()
{
  return query_kept_shift();
}

std::map<uint32_t, uint64_t> pubpoint_stream_t::query_kept_shift()
{
  std::map<uint32_t, uint64_t> ticks;
  db_statement_t select(*db_, "select data from boxes where name=? and type=?");
  select << kept_shift_name(stream_name_) << kept_shift_type;
  if(!select.step())
    return ticks;
  std::string text;
  select >> text;
  std::istringstream in(text);
  uint32_t track_id = 0;
  uint64_t shift = 0;
  char equals = 0;
  // A note "1=9000 2=4800 " gives track 1 a shift of 9000 and track 2 one of 4800. Reading stops
  // at the first item that does not parse and keeps those before it; an empty note gives an empty
  // map.
  while(in >> track_id >> equals >> shift && equals == '=')
    ticks[track_id] = shift;
  return ticks;
}

void pubpoint_stream_t::keep_shift(std::map<uint32_t, uint64_t> const& shift)
{
  // The text has to stay in the form that query_kept_shift parses; the space after the last item
  // does no harm there.
  std::string text;
  for(auto const& track : shift)
    text += std::to_string(track.first) + "=" + std::to_string(track.second) + " ";
  db_statement_t replace(*db_, "insert or replace into boxes (name, type, data) values(?,?,?)");
  replace << kept_shift_name(stream_name_) << kept_shift_type << text;
  replace.execute();
}

void pubpoint_stream_t::forget_kept_shift()
{
  db_statement_t forget(*db_, "delete from boxes where name=? and type=?");
  forget << kept_shift_name(stream_name_) << kept_shift_type;
  forget.execute();
}

std::vector<stream_row_t const*> pubpoint_stream_t::stream_tracks()
{
  // The ids are collected first and the select closed with its block, so that no read is still
  // open while find_stream looks up the rows.
  std::vector<uint32_t> track_ids;
  {
    db_statement_t select(*db_, "select track_id from streams where name=?");
    select << stream_name_;
    while(select.step())
    {
      int32_t track_id = 0;
      select >> track_id;
      track_ids.push_back(static_cast<uint32_t>(track_id));
    }
  }
  std::vector<stream_row_t const*> rows;
  // A track that find_stream does not know is left out. The pointers collected are borrowed from
  // the cached rows or the open batch, so they should be used before either changes.
  for(uint32_t track_id : track_ids)
    if(stream_row_t const* const row = find_stream(track_id))
      rows.push_back(&current_row(*row));
  return rows;
}

void pubpoint_stream_t::apply_placement(placement_t const& placement)
{
  // The order matters: the warning is logged first so that a refusal does not swallow it, and the
  // refusal is thrown before the kept shift is touched, so a refused placement leaves the stream's
  // note as it was.
  if(!placement.warning_.empty() && log_enabled(&context_, log_level_warning))
    context_.log_warning(placement.warning_);
  if(placement.kind_ == placement_t::kind_t::refusal)
    throw exception(placement.result_, placement.text_);
  if(placement.kept_ == placement_t::kept_t::keep)
    keep_shift(placement.shift_);
  else if(placement.kept_ == placement_t::kept_t::forget)
    forget_kept_shift();
}

encoder_placement_t& pubpoint_stream_t::placement()
{
  // Made on first use and then kept, so all fragments of the request share one decision and one
  // shift. The manifest must have been read by then; its restart option is copied here, and a
  // later change of the manifest does not reach the placement.
  if(placement_ == nullptr)
  {
    placement_options_t options;
    options.restart_on_encoder_reconnect_ = ism_->restart_on_encoder_reconnect;
    placement_ = std::make_unique<encoder_placement_t>(stream_name_, options);
  }
  return *placement_;
}

void pubpoint_stream_t::decide_placement(std::vector<ingest_traf_t> const& trafs,
                                         std::vector<uint8_t> const& mdat)
{
  // The stream passes itself as the stored tail, so the decision reads tracks, covering fragments
  // and the kept shift back through the methods above. Once decided, later moofs skip this step
  // and only go through place_moof.
  if(!placement().decided())
    apply_placement(placement().decide(placement_fragments(trafs, mdat), *this));
}

std::vector<uint8_t> pubpoint_stream_t::place_moof(std::vector<uint8_t> moof,
                                                   std::vector<ingest_traf_t>& trafs,
                                                   std::vector<uint8_t> const& mdat)
{
  // Each round applies the whole shift to the original times, so the untouched records are kept
  // here. If the shift grows from 100 to 150, a media time of 1000 becomes 1100 and then 1150;
  // adding to the moved record would give 1250. `moof` stays unmodified for the same reason.
  std::vector<prft_t> const prfts = prfts_;
  // Each round either places every traf or moves the shift on so that one
  // more traf starts at its track's end; the placement bounds the rounds.
  for(;;)
  {
    std::map<uint32_t, uint64_t> const& shift = placement().shift();
    // When every shift is zero the moof is not rewritten and its bytes are stored as they came.
    bool const shifted = std::any_of(shift.begin(), shift.end(),
                                     [](auto const& track) { return track.second != 0; });
    std::vector<uint8_t> moved;
    if(shifted)
    {
      auto const ticks = [&shift](uint32_t track_id) {
        auto const it = shift.find(track_id);
        // A track without an entry in the shift keeps its times.
        return it == shift.end() ? uint64_t(0) : it->second;
      };
      moved = shift_moof_times(moof.data(), moof.data() + moof.size(), ticks);
      // Read again from the moved bytes, so that the placement judges the times that will be
      // stored. The caller's `trafs` are left with these times too, matching the moof returned.
      trafs = read_ingest_trafs(moved.data(), moved.data() + moved.size());
      prfts_ = prfts;
      for(prft_t& prft : prfts_)
        prft.media_time_ += ticks(prft.reference_track_id_);
    }
    // The placement may move its own shift on in this call, which is why the shift is fetched anew
    // at the top of each round.
    placement_t const placed = placement().place(placement_fragments(trafs, mdat), *this);
    apply_placement(placed);
    // A refusal has already been thrown by apply_placement, so any kind but a shift means the moof
    // stands as this round built it. After a shift, the grown value has been applied to the kept
    // note if the placement asked for that, and the moof is moved again.
    if(placed.kind_ != placement_t::kind_t::shift)
      return shifted ? moved : moof;
  }
}

uint32_t pubpoint_stream_t::segment_of_time(stream_row_t const& row, uint64_t time) const
{
  // Both factors are widened first so that the product is not cut to 32 bits. A length of 60 at
  // timescale 90000 gives 5400000 ticks: time 5399999 falls in segment 0, 5400000 in segment 1 and
  // 12000000 in segment 2.
  uint64_t const length =
    uint64_t(ism_->archive_segment_length) * uint64_t(row.timescale_);
  // Without a segment length, or with timescale 0, everything belongs to segment 0; this also
  // keeps the division below from dividing by zero.
  if(length == 0)
    return 0;
  return static_cast<uint32_t>(time / length);
}

} // namespace trov
