/*
 * Thins a stream of frames to at most one per interval by dropping those that lie before a running
 * target time. The first frame sets the target, and each call then pulls until a frame reaches it
 * or the stream ends. The target steps from its own last value, not from the frame returned, so
 * lateness does not add up: at 25 frames a second and interval 1/10, frames 0, 3, 5 and 8 pass.
 */
#include "transcode/video_interval_filter.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"

#include <limits>
#include <utility>

namespace trov {
namespace video {

namespace {

using interval_wide_t = unsigned __int128;

// A time in seconds as whole seconds plus a reduced proper fraction. Kept
// apart, the two never overflow: the fraction's denominator always divides
// lcm(first timescale, interval denominator), which fits 64 bits, and the
// whole seconds saturate into `beyond_`, past every frame time there is.
struct target_time_t
{
  uint64_t seconds_ = 0;
  uint64_t num_ = 0;
  uint64_t den_ = 1;
  bool beyond_ = false;

  static target_time_t of_frame(frame_t const& frame)
  {
    target_time_t t;
    t.seconds_ = frame.pts_ / frame.timescale_;
    t.set_fraction(frame.pts_ % frame.timescale_, frame.timescale_);
    return t;
  }

  /// True when the frame's time lies before this time.
  bool after(frame_t const& frame) const
  {
    if(beyond_)
      return true;
    uint64_t const whole = frame.pts_ / frame.timescale_;
    if(whole != seconds_)
      return whole < seconds_;
    // With equal whole seconds the fractions are compared exactly by cross-multiplying: frame 2/25
    // against target 1/10 gives 20 < 25, so the frame is earlier.
    uint64_t const part = frame.pts_ % frame.timescale_;
    return interval_wide_t(part) * den_ < interval_wide_t(num_) * frame.timescale_;
  }

  // Adds the step over the least common denominator. From 9/10 with step 5/4, common is 20 and sum
  // is 18 + 5 = 23, so one second carries, the step adds another, and 3/20 remains.
  void advance(frac64_t const& step)
  {
    uint64_t const step_seconds = step.x_ / step.y_;
    uint64_t const step_num = step.x_ % step.y_;
    interval_wide_t const common = interval_wide_t(den_) / gcd_wide(den_, step.y_) * step.y_;
    interval_wide_t const sum = interval_wide_t(num_) * (common / den_) + interval_wide_t(step_num) * (common / step.y_);
    uint64_t const carry = static_cast<uint64_t>(sum / common);
    add_seconds(step_seconds);
    add_seconds(carry);
    set_fraction(sum % common, common);
  }

private:
  void add_seconds(uint64_t s)
  {
    // Tested before adding, as the sum would wrap. Nothing clears beyond_, so from then on every
    // frame with data is dropped.
    if(s > std::numeric_limits<uint64_t>::max() - seconds_)
      beyond_ = true;
    else
      seconds_ += s;
  }

  void set_fraction(interval_wide_t num, interval_wide_t den)
  {
    // Zero reduces to 0/1, which keeps old denominators from building up.
    interval_wide_t const g = num == 0 ? den : gcd_wide(num, den);
    TROV_ASSERT(den / g <= std::numeric_limits<uint64_t>::max());
    num_ = static_cast<uint64_t>(num / g);
    den_ = static_cast<uint64_t>(den / g);
  }
};

class video_interval_filter : public frame_source_t
{
public:
  video_interval_filter(frame_source_ptr input, frac64_t interval)
    : input_(std::move(input)), interval_(interval)
  {
    TROV_ASSERT(input_ != nullptr);
    if(interval_.y_ == 0)
      throw exception(TROV_400, "Invalid frame interval " +
                      std::to_string(interval_.x_) + "/0: zero denominator");
  }

  frame_t operator()() override
  {
    frame_t frame = next_input();
    if(!next_time_)
      next_time_ = target_time_t::of_frame(frame);
    while(!frame.empty() && next_time_->after(frame))
      frame = next_input();
    // One step per call even after a gap longer than the interval, so the following frames pass
    // until the target catches up.
    next_time_->advance(interval_);
    return frame;
  }

private:
  frame_t next_input()
  {
    frame_t frame = (*input_)();
    TROV_ASSERT(frame.timescale_ > 0);
    return frame;
  }

  frame_source_ptr input_;
  frac64_t interval_;
  optional<target_time_t> next_time_;
};

} // namespace

frame_source_ptr create_interval_filter(frame_source_ptr input,
                                        frac64_t interval)
{
  return std::make_unique<video_interval_filter>(std::move(input), interval);
}

} // namespace video
} // namespace trov
