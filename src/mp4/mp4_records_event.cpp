#include "mp4/mp4_records_event.h"

#include "core/mp4_math.h"
#include "mp4/mp4_views_event.h"

#include <algorithm>

namespace trov {

namespace {

template<class T>
int three_way(T const& a, T const& b)
{
  return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

int emsg_t::compare(emsg_t const& a, emsg_t const& b)
{
  // Exact across timescales: a.time / a.scale against b.time / b.scale.
  int result = three_way(mul128(a.presentation_time_, b.timescale_),
                         mul128(b.presentation_time_, a.timescale_));
  if(result != 0)
    return result;
  result = three_way(a.event_duration_, b.event_duration_);
  if(result != 0)
    return result;
  result = scheme_id_value_pair_t::compare(a, b);
  if(result != 0)
    return result;
  result = three_way(a.id_, b.id_);
  if(result != 0)
    return result;
  return three_way(a.message_data_, b.message_data_);
}

bool operator<(emsg_t const& a, emsg_t const& b)
{
  return emsg_t::compare(a, b) < 0;
}

prft_t::prft_t(prft_i const& prft)
  : flags_(prft.get_flags()),
    reference_track_id_(prft.get_reference_track_id()),
    ntp_timestamp_(prft.get_ntp_timestamp()),
    media_time_(prft.get_media_time())
{
}

} // namespace trov
