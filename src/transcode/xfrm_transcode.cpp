#include "transcode/xfrm_transcode.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_options.h"
#include "core/mp4_process_context.h"
#include "input/mp4_sample_source.h"
#include "input/mp4_sample_stream.h"
#include "mp4/model/xfrm_timescale.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "transcode/transcode_process.h"

#include <algorithm>
#include <string>
#include <utility>

namespace trov {

// A project setting, never taken from a request: the logo filter draws its
// built-in picture whatever this names.
char const* const builtin_logo_url = "file:///quillon-logo";

namespace {

using u128 = unsigned __int128;

// The only quality a thumbnail or transcoded track is encoded at.
constexpr uint32_t transcode_quality = 100;

// A reduced ratio of two products of 32-bit terms (sizes and spacings), so
// both terms fit 64 bits whatever the file says.
struct ratio_t
{
  uint64_t x_;
  uint64_t y_;
};

ratio_t make_ratio(uint64_t x, uint64_t y)
{
  reduce_fraction_u64_u64(x, y);
  return {x, y};
}

// The display aspect ratio of a picture with its pixel aspect ratio.
ratio_t display_aspect(uint32_t width, uint32_t height, frac32_t par)
{
  return make_ratio(uint64_t(width) * par.x_, uint64_t(height) * par.y_);
}

// n / d rounded to an even number, halves upward: 2 floor((n + d) / 2d),
// which equals 2 floor((floor(n / d) + 1) / 2) and cannot overflow.
uint64_t nearest_even(u128 n, u128 d)
{
  u128 const q = n / d;
  return static_cast<uint64_t>(std::min<u128>((q + 1) / 2 * 2, UINT64_MAX - 1));
}

// The placed size on one axis: even (NV12 pictures have chroma pairs), at
// least 2, and never beyond the output: for an odd output size the largest
// even value below it.
uint32_t fit_even(uint64_t n, uint32_t output)
{
  uint32_t const largest = output & ~uint32_t(1);
  return static_cast<uint32_t>(std::clamp<uint64_t>(n & ~uint64_t(1), 2, largest));
}

// The offset that centres `placed` in `output` on an even position.
uint32_t centre_even(uint32_t output, uint32_t placed)
{
  return (output - placed) / 4 * 2;
}

bool has_request_option(mp4_process_context_t const& context, std::string const& name)
{
  auto const& pairs = get_request_option_pairs(context);
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](auto const& pair) { return pair.first == name; });
}

filter_config_t make_logo_config(uint32_t source_width)
{
  grayscale_logo_filter_config_t config;
  config.url_ = url_t(builtin_logo_url);
  // Two per cent of the picture's width from the top left corner, rounded.
  uint32_t const offset = static_cast<uint32_t>((uint64_t(source_width) * 2 + 50) / 100);
  config.x_ = offset;
  config.y_ = offset;
  // The logo's black background is keyed out.
  config.luma_key_min_ = 0;
  config.luma_key_max_ = 16;
  return filter_config_t(std::move(config));
}

video_sample_entry_t const& as_video_entry(sample_entry_t const& entry)
{
  auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry);
  TROV_ASSERT(video != nullptr);
  return *video;
}

audio_sample_entry_t const& as_audio_entry(sample_entry_t const& entry)
{
  auto const* audio = dynamic_cast<audio_sample_entry_t const*>(&entry);
  TROV_ASSERT(audio != nullptr);
  return *audio;
}

} // namespace

resize_filter_config_t place_picture(uint32_t source_width, uint32_t source_height,
                                     frac32_t source_par, uint32_t target_width,
                                     uint32_t target_height, frac32_t target_par)
{
  if(source_width == 0 || source_height == 0 || source_par.x_ == 0 || source_par.y_ == 0 ||
     target_par.x_ == 0 || target_par.y_ == 0)
    throw exception(TROV_415, "place_picture: a picture size or pixel aspect ratio is 0");
  if(target_width < 2 || target_height < 2)
    throw exception(TROV_400, "place_picture: target size " + std::to_string(target_width) +
                                "x" + std::to_string(target_height) + " is too small");

  ratio_t const a = display_aspect(source_width, source_height, source_par);
  ratio_t const b = display_aspect(target_width, target_height, target_par);
  u128 const ab = u128(a.x_) * b.y_;
  u128 const ba = u128(b.x_) * a.y_;

  resize_filter_config_t config;
  config.width_ = target_width;
  config.height_ = target_height;
  uint64_t width = target_width;
  uint64_t height = target_height;
  if(ab > ba)
  {
    // Wider than the target: full width, bars above and below. The height
    // is ow x oph / (opv x A).
    height = nearest_even(u128(target_width) * target_par.x_ * a.y_,
                          u128(target_par.y_) * a.x_);
  }
  else if(ab < ba)
  {
    // Narrower: full height, bars left and right; oh x opv x A / oph.
    width = nearest_even(u128(target_height) * target_par.y_ * a.x_,
                         u128(target_par.x_) * a.y_);
  }
  // Rounding may reach past an odd output: every placed size is even and
  // fits, and the offsets keep the picture centred on even positions (an
  // odd output leaves its last column or row black).
  config.crop_width_ = fit_even(width, target_width);
  config.crop_height_ = fit_even(height, target_height);
  config.crop_x_ = centre_even(target_width, config.crop_width_);
  config.crop_y_ = centre_even(target_height, config.crop_height_);
  return config;
}

filter_configs_t make_filter_configs_audio(trak_t const& trak, sample_entry_t const& target)
{
  uint32_t const input_samplerate = as_audio_entry(trak.get_sample_entry(1)).get_samplerate();
  uint32_t const output_samplerate = as_audio_entry(target).get_samplerate();
  filter_configs_t configs;
  if(input_samplerate != output_samplerate)
    configs.emplace_back(samplerate_filter_config_t{output_samplerate, input_samplerate});
  return configs;
}

filter_configs_t make_filter_configs_video(mp4_process_context_t& context,
                                           fragment_samples_t const& fragment_samples,
                                           trak_t const& trak,
                                           sample_entry_t const& target)
{
  fragment_samples_t const& src_samples = fragment_samples;
  TROV_ASSERT(!src_samples.empty());
  video_sample_entry_t const& source =
    as_video_entry(trak.get_sample_entry(src_samples.begin()->sample_description_index_));
  video_sample_entry_t const& output = as_video_entry(target);
  uint32_t const sw = source.get_width();
  uint32_t const sh = source.get_height();
  frac32_t const spar = source.get_pixel_aspect_ratio();
  uint32_t const ow = output.get_width();
  uint32_t const oh = output.get_height();
  frac32_t const opar = output.get_pixel_aspect_ratio();

  filter_configs_t configs;
  if(has_request_option(context, "transcode_logo"))
    configs.push_back(make_logo_config(sw));
  bool const same_par = uint64_t(spar.x_) * opar.y_ == uint64_t(spar.y_) * opar.x_;
  if(ow == sw && oh == sh && same_par)
    return configs;

  resize_filter_config_t const resize = place_picture(sw, sh, spar, ow, oh, opar);
  if(log_enabled(&context, log_level_debug))
    context.log_debug("resize to " + std::to_string(ow) + "x" + std::to_string(oh) +
                      ", crop " + std::to_string(resize.crop_width_) + "x" +
                      std::to_string(resize.crop_height_) + " at " +
                      std::to_string(resize.crop_x_) + "," + std::to_string(resize.crop_y_));
  configs.emplace_back(resize);
  return configs;
}

filter_configs_t make_filter_configs(mp4_process_context_t& context,
                                     fragment_samples_t const& fragment_samples,
                                     trak_t const& trak, sample_entry_t const& target)
{
  if(trak.mdia_.hdlr_.handler_type_ == fourcc::soun)
    return make_filter_configs_audio(trak, target);
  return make_filter_configs_video(context, fragment_samples, trak, target);
}

pipeline_config_t make_transcode_config(mp4_process_context_t& context, trak_t const& trak,
                                        fragment_samples_t const& fragment_samples,
                                        timespan_t timespan, sample_entry_t const& target)
{
  return make_pipeline_config(decoder_config_t(trak.tkhd_.track_id_, timespan),
                              make_filter_configs(context, fragment_samples, trak, target),
                              make_encoder_config(target, transcode_quality));
}

sample_table_t xfrm_transcode(mp4_process_context_t& context,
                              fragment_samples_t fragment_samples, trak_t const& trak,
                              timespan_t timespan, sample_entry_t const& target,
                              uint32_t target_timescale)
{
  // Nothing to decode (a time between samples, an empty window) is a
  // missing fragment, not a server fault.
  if(fragment_samples.empty())
    throw exception(TROV_FRAGMENT_NOT_FOUND, "xfrm_transcode: no samples to transcode");
  pipeline_config_t const config =
    make_transcode_config(context, trak, fragment_samples, timespan, target);
  unique_sample_source_ptr input =
    create_fragment_samples_source(trak, std::move(fragment_samples));
  sample_stream_t stream(transcode(context, std::move(input), config));
  sample_table_t result = stream.move_all_samples();

  mdhd_t& mdhd = result.trak_.mdia_.mdhd_;
  TROV_ASSERT(target_timescale != 0);
  if(mdhd.timescale_ != target_timescale)
  {
    uint32_t const source_timescale = mdhd.timescale_;
    xfrm_timescale(result, target_timescale);
    if(mdhd.duration_ != UINT64_MAX)
      mdhd.duration_ = static_cast<uint64_t>(u128(mdhd.duration_) * target_timescale /
                                             source_timescale);
  }
  return result;
}

} // namespace trov
