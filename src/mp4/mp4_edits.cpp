/*
 * Loads a track's edit list into plain values and shifts, rescales or shortens it. A media time of
 * -1 marks an empty edit, which delays the track; add_edit_offset(), get_media_time() and a
 * collapsing prune() look past a leading one, while apply_edits() needs it removed beforehand.
 * get_leading_empty_edit_ticks() measures that delay straight from the stored boxes, without an
 * edts_t.
 */
#include "mp4/mp4_edits.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_movie.h"

#include <ostream>

namespace trov {

namespace {

// floor(d x m / M), one tick more of d when the media timescale is the
// finer one, so that an empty edit never ends a tick early.
uint64_t empty_edit_ticks(uint64_t d, uint32_t m, uint32_t M)
{
  TROV_PARSE_ASSERT(M != 0 && "Invalid mvhd.timescale");
  // The extra tick is added when m is below M: d = 33, m = 30, M = 1000 gives 34 * 30 / 1000 = 1,
  // where plain rounding down gives 0. The product can need 96 bits, hence the wide type.
  unsigned __int128 const v = m < M ? (static_cast<unsigned __int128>(d) + 1) * m / M
                                    : static_cast<unsigned __int128>(d) * m / M;
  if(v > UINT64_MAX)
    throw exception(TROV_415, "Invalid elst box: empty edit too long");
  return static_cast<uint64_t>(v);
}

// The first edit after a leading empty edit; end() when there is none.
std::vector<edit_t>::const_iterator first_media_edit(edts_t const& edts)
{
  // One empty edit is passed over, so the result may be another one; callers check for a negative
  // media time.
  auto it = edts.edits_.begin();
  if(it != edts.edits_.end() && it->media_time_ == -1)
    ++it;
  return it;
}

} // namespace

// ---------------------------------------------------------------------------
// edts

edts_t::edts_t(edts_i const& edts)
{
  if(edts.elst_ == edts.end())
    return;
  elst_i const elst(*edts.elst_);
  for(elst_entry_t const& entry : elst.entries())
    edits_.push_back(edit_t{entry.segment_duration_, entry.media_time_,
                            entry.media_rate_integer_,
                            entry.media_rate_fraction_});
}

// ---------------------------------------------------------------------------
// Edit lists

time_range_t apply_edits(edts_t const& edts, time_range_t range)
{
  if(edts.edits_.empty())
    return range;
  int64_t const media_time = edts.edits_.front().media_time_;
  TROV_ASSERT(media_time >= 0);
  uint64_t const offset = static_cast<uint64_t>(media_time);
  // Comparing first avoids unsigned wrap. With a media time of 1024, [500, 5000) becomes [0,
  // 3976).
  range.start_ = range.start_ > offset ? range.start_ - offset : 0;
  range.end_ = range.end_ > offset ? range.end_ - offset : 0;
  return range;
}

time_range_t add_edit_offset(time_range_t range, edts_t const& edts)
{
  auto const it = first_media_edit(edts);
  if(it == edts.edits_.end() || it->media_time_ < 0)
    return range;
  uint64_t const offset = static_cast<uint64_t>(it->media_time_);
  // A start of 0 stays, so a range from the beginning also covers media before the edit. With an
  // offset of 1024, [0, 5000) becomes [0, 6024) and [500, 5000) becomes [1524, 6024).
  if(range.start_ != 0)
    range.start_ += offset;
  // Adding to UINT64_MAX would wrap the open end round to a small time.
  if(range.end_ != UINT64_MAX)
    range.end_ += offset;
  return range;
}

uint64_t edts_t::get_media_time() const
{
  auto const it = first_media_edit(*this);
  if(it == edits_.end() || it->media_time_ < 0)
    return 0;
  return static_cast<uint64_t>(it->media_time_);
}

uint64_t prune(edts_t& edts, uint32_t source_timescale,
               uint32_t target_timescale, bool collapse)
{
  std::vector<edit_t>& edits = edts.edits_;
  uint64_t total = 0;
  for(edit_t& edit : edits)
  {
    // Scaling down rounds so that a duration ending inside a coarser tick
    // keeps that tick.
    edit.segment_duration_ = rescale_end_time(edit.segment_duration_,
                                              target_timescale,
                                              source_timescale);
    // Summed before anything is dropped, so the total includes edits removed below.
    total += edit.segment_duration_;
  }

  if(!edits.empty() && edits.back().media_time_ == -1)
    edits.pop_back();

  if(collapse)
  {
    // A leading empty edit is kept, so the track's delay survives the collapse; a second one in a
    // row fails the assertion.
    auto first = edits.begin();
    if(first != edits.end() && first->media_time_ == -1)
      ++first;
    if(first != edits.end())
    {
      TROV_ASSERT(first->media_time_ >= 0);
      first->segment_duration_ = 0;
      edits.erase(first + 1, edits.end());
    }
  }

  // Comes last because the steps above can leave a single edit: media times 0 and -1 shrink to 0
  // and then to an empty list. Such an edit shifts nothing.
  if(edits.size() == 1 && edits.front().media_time_ == 0)
    edits.clear();
  return total;
}

void print_edits(std::ostream& os, edts_t const& edts)
{
  if(edts.edits_.empty())
  {
    os << "<empty>\n";
    return;
  }
  std::size_t index = 0;
  for(edit_t const& edit : edts.edits_)
    os << "[" << index++ << "] edit_duration=" << edit.segment_duration_
       << " media_time=" << edit.media_time_ << "\n";
}

uint64_t get_leading_empty_edit_ticks(moov_i const& moov, trak_i const& trak)
{
  if(trak.edts_ == trak.end())
    return 0;
  edts_i const edts(*trak.edts_);
  if(edts.elst_ == edts.end())
    return 0;
  elst_i const elst(*edts.elst_);
  auto const entries = elst.entries();
  if(entries.empty() || entries[0].media_time_ != -1)
    return 0;
  // Both timescales are read after an empty edit was found, so a zero mvhd timescale fails only
  // tracks that have one.
  uint32_t const m = mdhd_i(*mdia_i(*trak.mdia_).mdhd_).get_timescale();
  return empty_edit_ticks(entries[0].segment_duration_, m, mvhd_i(*moov.mvhd_).timescale());
}

} // namespace trov
