/*
 * Counts the grid slots a media span touches and refuses a grid that exceeds the bound, by
 * arithmetic alone, without building a slot. check_fragment_grid_size does the count first; only
 * on refusal does it work out the option name and the least length for the message.
 */
#include "manifest/fragment_grid_bound.h"

#include "core/mp4_exception.h"
#include "manifest/ism.h"

namespace trov {

namespace {

using wide = unsigned __int128;

std::string option_name_of_kind(playout_format_t delivery)
{
  switch(delivery)
  {
  case playout_format_iss:
    return "iss_minimum_fragment_length";
  case playout_format_hds:
    return "hds_minimum_fragment_length";
  case playout_format_mpd:
    return "mpd_minimum_fragment_length";
  default:
    return "hls_minimum_fragment_length";
  }
}

/// Slot k of the grid covers [k * x * timescale / y, (k + 1) * ...): the
/// slot of `time` is floor(time * y / (x * timescale)).
wide slot_of(uint64_t time, uint32_t timescale, frac32_t const& length)
{
  // The products are formed in 128 bits because time * y can pass 64. At timescale 90000 and
  // length 2/1, time 179999 is in slot 0 and 180000 in slot 1.
  return wide(time) * length.y_ / (wide(length.x_) * timescale);
}

/// The shortest length, in milliseconds rounded up, that cuts `span` ticks
/// into at most the bound's slots (one more slot is touched when the span
/// does not start on a slot).
uint64_t least_length_ms(uint64_t span, uint32_t timescale)
{
  wide const slots = max_fragment_grid_entries - 1;
  wide const per = slots * timescale;
  // Adding per - 1 rounds up; rounding down could suggest a length that is itself refused.
  return static_cast<uint64_t>((wide(span) * 1000 + per - 1) / per);
}

std::string milliseconds_text(uint64_t ms)
{
  // Pads to three digits: 1005 ms gives "5", then "005", hence "1.005".
  std::string fraction = std::to_string(ms % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  return std::to_string(ms / 1000) + "." + fraction;
}

} // namespace

std::string fragment_grid_option_name(ism_t const& ism, delivery_request_t delivery)
{
  // HLS and HDS fall back on fixed_gop only when their own minimum length is unset (numerator 0);
  // keyframe delivery needs just a fixed_gop.
  bool const from_gop =
    ism.fixed_gop.x_ != 0 &&
    (delivery == delivery_hls_keyframes ||
     ((delivery == playout_format_hls || delivery == playout_format_hds) &&
      ism.get_minimum_fragment_length_option(delivery).x_ == 0));
  return from_gop ? "fixed_gop" : option_name_of_kind(delivery.format_);
}

uint64_t count_fragment_grid_slots(uint64_t start, uint64_t end, uint32_t timescale,
                                   frac32_t const& length)
{
  TROV_ASSERT(timescale != 0 && length.x_ != 0);
  // Also keeps end - 1 below from wrapping when end is 0.
  if(end <= start)
    return 0;
  // The end is exclusive, hence end - 1: [0, 180000) at timescale 90000 and 2 s touches one slot,
  // not two.
  wide const slots =
    slot_of(end - 1, timescale, length) - slot_of(start, timescale, length) + 1;
  // Capped rather than truncated, as a truncated count could fall under the bound.
  return slots > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(slots);
}

void check_fragment_grid_size(ism_t const& ism, delivery_request_t delivery,
                              frac32_t const& length, uint64_t start, uint64_t end,
                              uint32_t timescale)
{
  // These zeros would trip the assertion in the count.
  if(length.x_ == 0 || timescale == 0)
    return;
  if(count_fragment_grid_slots(start, end, timescale, length) <= max_fragment_grid_entries)
    return;
  // Cannot wrap: a count above the bound implies end > start.
  uint64_t const span = end - start;
  throw exception(TROV_400, fragment_grid_option_name(ism, delivery) + ": a grid of " +
                              std::to_string(length.x_) + "/" + std::to_string(length.y_) +
                              " s would cut " + std::to_string(span / timescale) +
                              " s of media into more than " +
                              std::to_string(max_fragment_grid_entries) +
                              " entries; this span takes at least " +
                              milliseconds_text(least_length_ms(span, timescale)) + " s");
}

} // namespace trov
