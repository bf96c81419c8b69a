#ifndef QUILLON_MP4_MODEL_MP4_TRACK_OPS_H
#define QUILLON_MP4_MODEL_MP4_TRACK_OPS_H

// Operations on the track model that are not construction: edit-list
// arithmetic, preparing a track for output, the image track of thumbnails,
// sample-entry lookups, kinds, and the bitrates of runs of samples.

#include "mp4/model/mp4_track.h"

#include "core/mp4_exception.h"
#include "core/mp4_types.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

namespace trov {

/// The track ready for output: volume 0 unless sound, a video track's
/// header size from its first entry (display size) and that entry's
/// compressor name by codec, no edits, media times and duration 0.
trak_t normalize_trak(trak_t&& trak);

/// A one-sample-entry 'jpeg' video track of track ID 1 and timescale 1.
trak_t create_jpeg_trak(uint32_t width, uint32_t height,
                        frac32_t pixel_aspect_ratio);

/// The entry of a 1-based sample description index. Fails with
/// "sample_description_index && \"Invalid sample_description_index\"" or
/// "stsd.sample_entries_.size() >= sample_description_index".
sample_entry_t const& get_sample_entry(trak_t const& trak,
                                       uint32_t sample_description_index);

/// Whether every sample entry of a track of `handler_type` has `format`:
/// false for another handler, no entries or none with it; a mix fails with
/// "count == mdia.minf_.stbl_.stsd_.sample_entries_.size()".
bool is_format(trak_t const& trak, uint32_t handler_type, uint32_t format);

/// One of the track's kinds has this scheme id URI, whatever its value.
bool has_kind_scheme_id(trak_t const& trak, std::string const& scheme_id_uri);

/// Removes the kinds of a scheme; returns how many there were.
std::size_t erase_kinds(kinds_t& kinds, std::string const& scheme_id_uri);

/// The average bitrate of samples [first, last) (fields dts_, duration_,
/// size_): 8 * floor(timescale * bytes / span); 0 without samples or span.
template<class It>
uint32_t get_average_bitrate(It first, It last, uint32_t timescale)
{
  if(first == last)
    return 0;
  uint64_t bytes = 0;
  It back = first;
  for(It it = first; it != last; ++it)
  {
    bytes += it->size_;
    back = it;
  }
  uint64_t const span = back->dts_ + back->duration_ - first->dts_;
  if(span == 0)
    return 0;
  using wide = unsigned __int128;
  return static_cast<uint32_t>(8 * (static_cast<wide>(timescale) * bytes / span));
}

/// The largest bitrate over windows of consecutive samples lasting at
/// least one second; 0 when the samples never span one second.
template<class It>
uint32_t trak_max_bitrate(It first, It last, uint32_t timescale)
{
  TROV_ASSERT(timescale >= 1);
  using wide = unsigned __int128;
  wide best = 0;
  It front = first;
  uint64_t bytes = 0;
  for(It it = first; it != last; ++it)
  {
    bytes += it->size_;
    uint64_t const end = it->dts_ + it->duration_;
    uint64_t const duration = end - front->dts_;
    if(duration < timescale)
      continue;
    best = std::max(best, 8 * (static_cast<wide>(timescale) * bytes / duration));
    // Shrink below one second, then grow again.
    It const next = std::next(it);
    while(front != next && end - front->dts_ >= timescale)
    {
      bytes -= front->size_;
      ++front;
    }
  }
  return static_cast<uint32_t>(best);
}

} // namespace trov

#endif
