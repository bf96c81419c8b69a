#include "live/read/pubpoint_window.h"

#include "core/mp4_math.h"

#include <algorithm>

namespace trov {

namespace {

constexpr uint32_t microsecond_timescale = 1000000;
constexpr uint64_t open_time = UINT64_MAX;

// Products of a 64-bit time and a 32-bit timescale need 96 bits.
using window_wide_t = unsigned __int128;

uint64_t saturate_window_time(window_wide_t value)
{
  return value > open_time ? open_time : static_cast<uint64_t>(value);
}

// A requested end at or before the stored end closes the window there; any
// requested bound stops an ended presentation from being presented as live.
void apply_requested_end(pubpoint_window_t& window, scaled_time_t const& stored_end,
                         bool is_ended, uint64_t requested_begin,
                         uint64_t requested_end)
{
  if(requested_begin == open_time && requested_end == open_time)
    return;
  scaled_time_t const end{requested_end, microsecond_timescale};
  if(requested_end != open_time && compare_scaled_time(end, stored_end) <= 0)
  {
    window.end_ = end;
    window.is_live_ = false;
  }
  if(is_ended)
    window.is_live_ = false;
}

// The DVR window: `length` back from the window end, or from 0 when the
// presentation is shorter than that.
void apply_dvr_length(pubpoint_window_t& window, scaled_time_t const& length)
{
  uint32_t const timescale = window.end_.timescale_;
  window_wide_t const value =
    window_wide_t(length.time_) + (length.timescale_ > timescale ? 1 : 0);
  window_wide_t const ticks = value * timescale / length.timescale_;
  if(ticks <= window.end_.time_)
    window.begin_ = {window.end_.time_ - static_cast<uint64_t>(ticks), timescale};
}

void apply_window_begin(pubpoint_window_t& window, ism_t const& ism,
                        delivery_request_t delivery, bool is_ended,
                        uint64_t requested_begin)
{
  if(requested_begin != open_time)
  {
    window.begin_ = {requested_begin, microsecond_timescale};
    return;
  }
  if(!window.is_live_ || ism.dvr_window_length == 0)
    return;
  // An ended presentation that keeps its archive is shown whole, but for
  // HLS: a media playlist may only lose segments at its front, so the
  // ended one lists what the last live one did, from the same media
  // sequence.
  if(is_ended && (ism.archiving || ism.archive_length != 0) &&
     delivery.format_ != playout_format_hls)
  {
    window.is_live_ = false;
    return;
  }
  apply_dvr_length(window, get_dvr_length(ism, delivery));
}

uint64_t shift_back(uint64_t time, uint64_t shift)
{
  return time > shift ? time - shift : 0;
}

void apply_time_shift(pubpoint_window_t& window, uint32_t seconds)
{
  if(seconds == 0)
    return;
  window.begin_.time_ =
    shift_back(window.begin_.time_, uint64_t(seconds) * window.begin_.timescale_);
  window.end_.time_ =
    shift_back(window.end_.time_, uint64_t(seconds) * window.end_.timescale_);
}

} // namespace

scaled_time_t get_dvr_length(ism_t const& ism, delivery_request_t delivery)
{
  uint64_t fragments = uint64_t(ism.lookahead_fragments) + 1;
  if(delivery == playout_format_hls)
    fragments = std::max<uint64_t>(fragments, 3);
  frac32_t const length = ism.get_minimum_fragment_length(delivery);
  // At most 2^32 fragments of at most 2^32 - 1 seconds' numerator: the
  // product fits 64 bits.
  scaled_time_t const by_fragments =
    length.y_ == 0 ? scaled_time_t{0, 1}
                   : scaled_time_t{fragments * length.x_, length.y_};
  scaled_time_t const by_seconds{ism.dvr_window_length, 1};
  return compare_scaled_time(by_fragments, by_seconds) >= 0 ? by_fragments
                                                            : by_seconds;
}

pubpoint_window_t get_pubpoint_window(ism_t const& ism, delivery_request_t delivery,
                                      scaled_time_t const& stored_end,
                                      bool is_ended, uint64_t requested_begin,
                                      uint64_t requested_end)
{
  pubpoint_window_t window;
  window.end_ = stored_end;
  apply_requested_end(window, stored_end, is_ended, requested_begin, requested_end);
  apply_window_begin(window, ism, delivery, is_ended, requested_begin);
  apply_time_shift(window, ism.time_shift);
  if(is_ended && compare_scaled_time(window.end_, stored_end) >= 0)
    window.end_ = {open_time, 1};
  return window;
}

uint64_t rescale_window_time(uint64_t value, uint32_t to, uint32_t from,
                             bool widen)
{
  detail::check_divisor(from, __FILE__, __LINE__);
  if(value == open_time)
    return open_time;
  window_wide_t const widened = window_wide_t(value) + (widen && from > to ? 1 : 0);
  return saturate_window_time(widened * to / from);
}

} // namespace trov
