/*
 * Chooses the track id and the default protection scheme of a segment from the track's sample
 * entry and the delivery.
 */
#include "dash/dash_segment.h"

#include "core/mp4_exception.h"
#include "drm/cenc_scheme.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <algorithm>

namespace trov {

namespace {

constexpr uint32_t dts_formats[] = {
  make_fourcc("dts+"), make_fourcc("dts-"), make_fourcc("dtsc"),
  make_fourcc("dtse"), make_fourcc("dtsh"), make_fourcc("dtsl"),
};

} // namespace

uint32_t get_dash_track_id(trak_t const& trak)
{
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  // front() needs an entry, so a track without any gets 1, as tracks that are not DTS do.
  if(entries.empty())
    return 1;
  uint32_t const format = entries.front()->get_original_fourcc();
  // The first sample entry alone decides: a dtsh track with id 3 keeps 3, while a track of a
  // format not listed becomes 1.
  bool const dts = std::find(std::begin(dts_formats), std::end(dts_formats),
                             format) != std::end(dts_formats);
  return dts ? trak.tkhd_.track_id_ : 1;
}

uint32_t get_scheme_type(playout_format_t delivery)
{
  switch(delivery)
  {
  case playout_format_mpd:
    return cenc::scheme_cenc;
  case playout_format_hls:
    return cenc::scheme_cbcs;
  default:
    break;
  }
  TROV_ASSERT(!"unexpected playout format");
  return 0;
}

} // namespace trov
