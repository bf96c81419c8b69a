/*
 * Orders, converts and prints event messages, and builds them and producer reference times from
 * box views. emsg_read yields a record whose times are already in the caller's timescale; rescale,
 * is_in_timespan and compare then work on that record's own timescale_. An unknown duration is
 * held as UINT64_MAX and stays out of the time arithmetic.
 */
#include "mp4/mp4_records_event.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_util.h"
#include "core/three_way.h"
#include "mp4/mp4_views_event.h"

#include <algorithm>

namespace trov {

// Keys are tried in turn and the first difference decides. Cross-multiplying avoids a rounding
// division: time 1 at timescale 2 and time 500 at timescale 1000 both give 1000 and tie.
int emsg_t::compare(emsg_t const& a, emsg_t const& b)
{
  // Exact across timescales: a.time / a.scale against b.time / b.scale.
  int result = three_way(mul128(a.presentation_time_, b.timescale_),
                         mul128(b.presentation_time_, a.timescale_));
  if(result != 0)
    return result;
  // Durations are compared as stored ticks, without scaling, so an unknown one sorts after the
  // known ones.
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

void emsg_t::rescale(uint32_t timescale)
{
  // The target scale is passed before the source scale: 1500 at 1000 becomes 135 at 90. timescale_
  // may change only after both conversions have read it.
  presentation_time_ = rescale_time(presentation_time_, timescale, timescale_);
  if(event_duration_ != UINT64_MAX)
    event_duration_ = rescale_time(event_duration_, timescale, timescale_);
  timescale_ = timescale;
}

bool emsg_t::is_in_timespan(std::pair<uint64_t, uint64_t> const& timespan,
                            uint32_t timescale, bool inclusive_end) const
{
  // Exact in 128 bits: a start or an end beyond 64 bits once rescaled (or a
  // duration that runs past 2^64 ticks) must not wrap into the span.
  using wide = unsigned __int128;
  // Every reader refuses a zero timescale; one here is a bug.
  TROV_ASSERT(timescale_ != 0);
  // The time needs at most 65 bits and the factor 32, so the product fits; the division rounds
  // down.
  auto const rescaled = [&](wide time) { return time * timescale / timescale_; };
  wide const first = timespan.first;
  wide const second = timespan.second;
  wide const start = rescaled(presentation_time_);
  if(first <= start && start < second)
    return true;
  // Without a known end, only the start can place the message in the span.
  if(event_duration_ == UINT64_MAX)
    return false;
  // For the span 10 to 20 in equal timescales, a message at 5 lasting 10 ends at 15 and is in;
  // lasting 15, it ends at 20 and is in only with inclusive_end.
  wide const end = rescaled(wide(presentation_time_) + event_duration_);
  if(end < first)
    return false;
  return inclusive_end ? end <= second : end < second;
}

std::string emsg_t::to_string() const
{
  std::string text = scheme_id_value_pair_t::to_string(*this);
  text += " timescale=" + to_decimal_u32(timescale_);
  text += " presentation_time=" + to_decimal_u64(presentation_time_);
  text += " event_duration=" + to_decimal_u64(event_duration_);
  text += " id=" + to_decimal_u32(id_);
  text += " size=" + to_decimal_u64(message_data_.size());
  if(scheme_id_uri == scte35_2013_xml)
    text += " data=" + std::string(message_data_.begin(), message_data_.end());
  else if(scte::is_scte35_bin(scheme_id_uri))
    text += " data=" + base64_encode_to_string(message_data_);
  return text;
}

bool operator<(emsg_t const& a, emsg_t const& b)
{
  return emsg_t::compare(a, b) < 0;
}

emsg_t emsg_read(emsg_i const& emsg, uint64_t base_time,
                 uint32_t target_timescale)
{
  uint32_t const timescale = emsg.get_timescale();
  TROV_PARSE_ASSERT(timescale && "Invalid emsg timescale");

  emsg_t result;
  result.scheme_id_uri = std::string(emsg.get_scheme_id_uri());
  result.value = std::string(emsg.get_value());
  result.id_ = emsg.get_id();
  result.message_data_.assign(emsg.get_message_data(),
                              emsg.get_message_data() + emsg.get_message_size());

  // base_time is added unscaled, so it must already be in target_timescale: base 90000 plus delta
  // 500 at 1000, for target 90000, gives 135000. Other versions ignore it.
  if(emsg.get_version() == 0)
    result.presentation_time_ =
      base_time + rescale_time(static_cast<uint64_t>(
                                 emsg.get_presentation_time_delta()),
                               target_timescale, timescale);
  else
    result.presentation_time_ =
      rescale_time(emsg.get_presentation_time(), target_timescale, timescale);

  // The sentinels are tested before rescaling, which would turn them into ordinary numbers.
  uint32_t const duration = emsg.get_event_duration();
  result.event_duration_ =
    duration == 0xFFFF || duration == 0xFFFFFFFF
      ? UINT64_MAX
      : rescale_time(static_cast<uint64_t>(duration), target_timescale,
                     timescale);
  result.timescale_ = target_timescale;
  return result;
}

prft_t::prft_t(prft_i const& prft)
  : flags_(prft.get_flags()),
    reference_track_id_(prft.get_reference_track_id()),
    ntp_timestamp_(prft.get_ntp_timestamp()),
    media_time_(prft.get_media_time())
{
}

} // namespace trov
