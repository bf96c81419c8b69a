/*
 * Builds the movie model and its track-extends records from their key values, and finds a track by
 * a linear search over the IDs in the track headers.
 */
#include "mp4/model/mp4_movie.h"

#include "core/mp4_exception.h"

#include <algorithm>

namespace trov {

trex_t::trex_t(uint32_t track_id) : track_id_(track_id) {}

trep_t::trep_t(uint32_t track_id) : track_id_(track_id) {}

moov_t::moov_t(uint64_t creation_time)
{
  mvhd_.creation_time_ = creation_time;
  mvhd_.modification_time_ = creation_time;
}

namespace {

// Templated on the container so that both find overloads share one search; the decltype passes the
// vector's constness on to the returned reference.
template<class Traks>
auto find_trak(Traks& traks, uint32_t track_id) -> decltype(*traks.begin())
{
  auto const last = traks.end();
  auto const iter = std::find_if(traks.begin(), last, [&](trak_t const& trak) {
    return trak.tkhd_.track_id_ == track_id;
  });
  TROV_ASSERT(iter != last && "trak not found");
  return *iter;
}

} // namespace

trak_t const& moov_t::find(uint32_t track_id) const
{
  return find_trak(traks_, track_id);
}

trak_t& moov_t::find(uint32_t track_id) { return find_trak(traks_, track_id); }

} // namespace trov
