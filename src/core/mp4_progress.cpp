/*
 * Turns a position within a pass into a text bar and hands it to the context's callback. The short
 * constructor and the short update() read the clock and pass it on to the forms that take a time,
 * where the work is done. The meter remembers the last percentage drawn, so repeated calls stay
 * quiet until the number moves.
 */
#include "core/mp4_progress.h"

#include "core/mp4_process_context.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr uint64_t bar_width = 58;

// a * b / c without overflow; c is not 0 and the result fits (a <= c).
uint64_t mul_div(uint64_t a, uint64_t b, uint64_t c)
{
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b / c);
}

} // namespace

namespace trov {

progress_meter_t::progress_meter_t(mp4_process_context_t& context,
                                   uint64_t total)
  : progress_meter_t(context, total, get_current_time_us())
{
}

progress_meter_t::progress_meter_t(mp4_process_context_t& context,
                                   uint64_t total, uint64_t start_time_us)
  : context_(context),
    total_(total == 0 ? 1 : total),
    start_time_(start_time_us),
    last_percentage_(-1),
    bytes_(0)
{
}

void progress_meter_t::set_bytes(uint64_t bytes)
{
  bytes_ = bytes;
}

void progress_meter_t::update(uint64_t position, bool force)
{
  update(position, force, get_current_time_us());
}

void progress_meter_t::update(uint64_t position, bool force, uint64_t now_us)
{
  if(context_.log_level_ != log_level_info ||
     context_.progress_callback_ == nullptr)
    return;

  uint64_t const p = std::min(position, total_);
  auto const percentage = static_cast<int32_t>(mul_div(p, 100, total_));
  // last_percentage_ starts at -1, so a first 0% also counts as a change.
  if(percentage == last_percentage_ && !force)
    return;

  // A clock that stepped back counts as no time passed instead of wrapping. Returning below leaves
  // last_percentage_ alone, so the same percentage can still be drawn once the second is over.
  uint64_t const elapsed_ms = now_us > start_time_ ? (now_us - start_time_) / 1000 : 0;
  if(elapsed_ms < 1000)
    return;

  // Position 50 of 200 gives 50 * 58 / 200 = 14 signs and 44 blanks, so the bar keeps its width.
  uint64_t const bar = mul_div(p, bar_width, total_);
  char head[8];
  std::snprintf(head, sizeof(head), "%3d%%[", static_cast<int>(percentage));
  std::string text = head;
  text.append(bar, '=');
  text += '>';
  text.append(bar_width - bar, ' ');
  text += ']';
  if(bytes_ != 0)
  {
    // The rate stays exact in 128 bits whatever the byte count.
    auto const rate = static_cast<unsigned __int128>(bytes_) * 1000 / elapsed_ms;
    uint64_t const shown = rate > UINT64_MAX ? UINT64_MAX
                                             : static_cast<uint64_t>(rate);
    text += ' ';
    text += format_byte_size(shown);
    text += "/s";
  }

  context_.progress_callback_(&context_, text.c_str(), force);
  last_percentage_ = percentage;
}

} // namespace trov
