/*
 * Builds the filter section of a transcode chain by wrapping: an appender holds the current last
 * stage, and each configuration visits it to put one more filter over that stage. The audio and
 * video appenders share this mechanism and differ in which configurations they take; one they do
 * not take throws and ends the build. The video side also makes the default logo, by sending a
 * single built-in frame through an ordinary resize filter.
 */
#include "transcode/transcode_filters.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "transcode/audio_samplerate_filter.h"
#include "transcode/video_frame.h"
#include "transcode/video_interval_filter.h"
#include "transcode/video_keyframe_filter.h"
#include "transcode/video_logo_overlay.h"
#include "transcode/video_pts_filter.h"
#include "transcode/video_resize_mfx.h"
#include "transcode/video_tile_filter.h"
#include "transcode/video_timespan_filter.h"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

namespace trov {

namespace {

[[noreturn]] void refuse(std::string const& text)
{
  throw exception(TROV_400, text);
}

// Holds the last stage of the chain; every visit puts one filter over it.
template<typename Stage>
class filter_appender_base_t : public filter_config_visitor_t
{
public:
  explicit filter_appender_base_t(Stage tail) : tail_(std::move(tail))
  {
    // Tests the member because the parameter has already been moved from in the initializer list.
    TROV_ASSERT(tail_);
  }

  // Ends the appender's use: the chain leaves with the caller and no visit may follow. The
  // assertion also catches a filter factory that returned nothing for the last configuration.
  Stage extract_tail()
  {
    TROV_ASSERT(tail_);
    // A member is not moved implicitly on return, so the std::move is needed to hand over
    // ownership.
    return std::move(tail_);
  }

protected:
  Stage tail_;
};

class audio_filter_appender_t
  : public filter_appender_base_t<audio::unique_filter_ptr>
{
public:
  audio_filter_appender_t(audio::unique_filter_ptr tail, audio::session_ptr session,
                          uint32_t playout_channels)
    : filter_appender_base_t(std::move(tail)), session_(std::move(session)),
      playout_channels_(playout_channels)
  {
  }

  void visit(pts_filter_config_t const&) override { refuse_for_audio("pts"); }
  void visit(tile_filter_config_t const&) override { refuse_for_audio("tile"); }
  void visit(resize_filter_config_t const&) override { refuse_for_audio("resize"); }
  void visit(grayscale_logo_filter_config_t const&) override
  {
    refuse_for_audio("grayscale_logo");
  }
  void visit(color_logo_filter_config_t const&) override { refuse_for_audio("color_logo"); }
  void visit(keyframe_filter_config_t const&) override { refuse_for_audio("keyframe"); }
  void visit(samplerate_filter_config_t const& config) override
  {
    // The session is copied rather than moved, because the list may hold further filters that need
    // it. The output rate is passed before the input rate.
    tail_ = audio::make_samplerate_filter(session_, std::move(tail_), playout_channels_,
                                          config.output_samplerate_,
                                          config.input_samplerate_);
  }
  void visit(interval_filter_config_t const&) override { refuse_for_audio("interval"); }
  void visit(timespan_filter_config_t const&) override { refuse_for_audio("timespan"); }

private:
  [[noreturn]] static void refuse_for_audio(char const* kind)
  {
    // The std::string around the first literal makes + join text instead of adding pointers;
    // "tile" gives "Can't create tile filter for audio track".
    refuse(std::string("Can't create ") + kind + " filter for audio track");
  }

  audio::session_ptr session_;
  uint32_t playout_channels_;
};

class video_filter_appender_t
  : public filter_appender_base_t<video::frame_source_ptr>
{
public:
  video_filter_appender_t(video::frame_source_ptr tail, mfx_session_ptr session,
                          video_sample_entry_t const& input_entry)
    : filter_appender_base_t(std::move(tail)), session_(std::move(session)),
      input_entry_(input_entry)
  {
  }

  void visit(pts_filter_config_t const& config) override
  {
    tail_ = video::create_pts_filter(std::move(tail_), config.ptss_);
  }
  void visit(tile_filter_config_t const& config) override
  {
    tail_ = video::create_tile_filter(std::move(tail_), config.width_, config.height_);
  }
  void visit(resize_filter_config_t const& config) override
  {
    tail_ = video::create_resize_filter(session_, std::move(tail_), config.width_,
                                        config.height_, config.crop_x_, config.crop_y_,
                                        config.crop_width_, config.crop_height_);
  }
  void visit(grayscale_logo_filter_config_t const& config) override
  {
    // The logo is never fetched: whatever the URL names, the built-in
    // picture is drawn, so no request can make the server read a resource.
    if(mp4_process_context_t const* context = session_->get_context())
      context->log_warning("logo URL " + config.url_.to_string() +
                           " ignored. Using default grayscale logo.");
    // Sized from the input's sample entry, not from the frames that reach this point, so a resize
    // earlier in the list leaves the logo's size unchanged.
    video::frame_t logo =
      video::make_default_logo(session_, input_entry_.get_width(),
                               input_entry_.get_height(),
                               input_entry_.get_pixel_aspect_ratio());
    tail_ = video::create_logo_filter(std::move(tail_), std::move(logo), config.x_,
                                      config.y_, config.luma_key_min_,
                                      config.luma_key_max_);
  }
  void visit(color_logo_filter_config_t const&) override
  {
    refuse("color logo filtering not implemented");
  }
  void visit(keyframe_filter_config_t const& config) override
  {
    tail_ = video::create_keyframe_filter(std::move(tail_), config.ptss_);
  }
  void visit(samplerate_filter_config_t const&) override
  {
    refuse("Can't create samplerate filter for video track");
  }
  void visit(interval_filter_config_t const& config) override
  {
    tail_ = video::create_interval_filter(std::move(tail_), config.interval_);
  }
  void visit(timespan_filter_config_t const& config) override
  {
    tail_ = video::create_timespan_filter(std::move(tail_), config.timespan_.begin_,
                                          config.timespan_.end_);
  }

private:
  mfx_session_ptr session_;
  // Borrowed: the caller's entry must stay alive until the append call returns.
  video_sample_entry_t const& input_entry_;
};

// Runs the visits in list order, so a list of resize then interval yields interval(resize(tail)).
// An empty list gives the tail back as it came. The appender is held by value, so when a visit
// throws, the chain built so far is destroyed with it.
template<typename Appender>
auto append_filters(Appender appender, filter_configs_t const& filter_configs)
{
  for(filter_config_t const& config : filter_configs)
    config.accept(appender);
  return appender.extract_tail();
}

// x / d rounded to an even number, halves upward.
uint64_t round_to_even(uint64_t x, uint64_t d)
{
  // Rounds x / (2d) to the nearest integer and doubles it. With d = 10, x = 29 gives 39 / 20 = 1,
  // so 2, while x = 30 gives 40 / 20 = 2, so 4. A quotient below 1 gives 0; d must not be 0.
  return (x + d) / (2 * d) * 2;
}

// A logo size within what a frame can be: at least one chroma pair.
uint32_t clamp_logo_dimension(uint64_t n)
{
  // Clamps in 64 bits before narrowing, so an oversized value becomes the maximum instead of its
  // low 32 bits, and a size that was rounded down to 0 becomes 2.
  return static_cast<uint32_t>(std::clamp<uint64_t>(n, 2, video::max_frame_dimension));
}

} // namespace

audio::unique_filter_ptr append_audio_filters(audio::unique_filter_ptr tail,
                                              audio::session_ptr session,
                                              uint32_t playout_channels,
                                              filter_configs_t const& filter_configs)
{
  // Checked before the move into the appender, so that the failure names `tail` and not the
  // appender's member.
  TROV_ASSERT(tail);
  return append_filters(
    audio_filter_appender_t(std::move(tail), std::move(session), playout_channels),
    filter_configs);
}

video::frame_source_ptr append_video_filters(video::frame_source_ptr tail,
                                             mfx_session_ptr session,
                                             video_sample_entry_t const& input_entry,
                                             filter_configs_t const& filter_configs)
{
  TROV_ASSERT(tail);
  return append_filters(
    video_filter_appender_t(std::move(tail), std::move(session), input_entry),
    filter_configs);
}

namespace video {

frame_t make_default_logo(mfx_session_ptr session, uint32_t width, uint32_t /*height*/,
                          frac32_t pixel_aspect)
{
  frame_t logo = make_default_logo_frame();
  uint64_t const ph = pixel_aspect.x_;
  uint64_t const pv = pixel_aspect.y_;
  if(width >= 1152 && width <= 1408 && ph == pv)
    return logo;

  // Scaled against a picture 1280 wide, in 64 bits so that no pixel aspect
  // ratio a file carries can wrap the products.
  uint64_t const reference = 1280;
  // Read before the logo is moved into the queue below.
  uint64_t const lw = logo.width_;
  uint64_t const lh = logo.height_;
  // A logo 100 wide on a picture 1920 wide gives 192000 / 1280 = 150. The height is scaled by the
  // picture's width too, which keeps the logo's proportions.
  uint64_t new_width = round_to_even(lw * width, reference);
  uint64_t new_height = round_to_even(lh * width, reference);
  // Non-square pixels shrink one side and leave the other, so the logo keeps its shape on display.
  // With 4:3 pixels, width 1440 and a logo 100 wide, 112 becomes 432000 / 5120 = 84.4, rounded to
  // 84, which is shown as wide as 112 square pixels. The divisor uses the larger term, which is
  // above zero whenever the two differ.
  if(ph > pv)
    new_width = round_to_even(lw * width * pv, reference * ph);
  else if(ph < pv)
    new_height = round_to_even(lh * width * ph, reference * pv);

  std::deque<frame_t> frames;
  frames.push_back(std::move(logo));
  frame_source_ptr resize =
    create_resize_filter(std::move(session), create_frame_queue(std::move(frames)),
                         clamp_logo_dimension(new_width),
                         clamp_logo_dimension(new_height), 0, 0, 0, 0);
  // One pull yields the one queued frame, scaled; the resize filter and its queue end with this
  // function.
  return (*resize)();
}

} // namespace video

} // namespace trov
