#include "mp4/model/reorder_delay.h"

#include "codec/avc_util.h"
#include "codec/hvc_util.h"
#include "core/mp4_math.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>

namespace trov {

namespace {

constexpr uint32_t max_reorder_frames = 16;

// The first video entry of the track; null when there is none.
video_sample_entry_t const* first_video_entry(trak_t const& trak)
{
  if(!has_video_handler(trak) || trak.mdia_.minf_.stbl_.stsd_.sample_entries_.empty())
    return nullptr;
  return dynamic_cast<video_sample_entry_t const*>(&trak.get_sample_entry(1));
}

// The length of one picture as a fraction of a second: the numerator and
// the denominator; {0, 0} when the parameter set gives no timing.
struct picture_time_t
{
  uint64_t units = 0;
  uint32_t per_second = 0;
};

// H.264 counts two ticks a frame (one a field); H.265 one a picture.
picture_time_t picture_time(video_sample_entry_t const& entry)
{
  if(entry.avcC_ && !entry.avcC_->sps_.empty())
  {
    avc::sps_t const& sps = entry.avcC_->sps_.front();
    avc::vui_parameters_t const& vui = sps.vui_parameters_;
    if(sps.vui_parameters_present_flag_ && vui.timing_info_present_flag_)
      return { 2 * uint64_t(vui.num_units_in_tick_), vui.time_scale_ };
    return {};
  }
  if(entry.hvcC_)
  {
    hvc::seq_parameter_set_t sps;
    if(hvc::get_sps(*entry.hvcC_, sps) == TROV_OK && sps.vui_parameters_present_flag_ &&
       sps.vui_parameters_.vui_timing_info_present_flag_)
      return { sps.vui_parameters_.vui_num_units_in_tick_, sps.vui_parameters_.vui_time_scale_ };
  }
  return {};
}

} // namespace

uint32_t reorder_frames(trak_t const& trak)
{
  video_sample_entry_t const* entry = first_video_entry(trak);
  if(entry == nullptr)
    return 0;
  if(entry->avcC_ && !entry->avcC_->sps_.empty())
  {
    avc::sps_t const& sps = entry->avcC_->sps_.front();
    if(sps.vui_parameters_present_flag_ && sps.vui_parameters_.bitstream_restriction_flag_)
      return sps.vui_parameters_.max_num_reorder_frames_;
    return 0;
  }
  if(entry->hvcC_)
  {
    hvc::seq_parameter_set_t sps;
    if(hvc::get_sps(*entry->hvcC_, sps) == TROV_OK)
      return sps.sps_max_num_reorder_pics_[sps.sps_max_sub_layers_minus1_];
  }
  return 0;
}

uint32_t reorder_delay(trak_t const& trak, uint32_t timescale)
{
  uint32_t const frames = reorder_frames(trak);
  video_sample_entry_t const* entry = first_video_entry(trak);
  // No decoder holds back more pictures than its buffer holds (16): a
  // larger depth is a damaged parameter set, not a delay.
  if(frames == 0 || frames > max_reorder_frames || entry == nullptr)
    return 0;
  picture_time_t const picture = picture_time(*entry);
  // A picture longer than a second is no frame rate but a missing one.
  if(picture.per_second == 0 || picture.units == 0 || picture.units > picture.per_second ||
     timescale == 0)
    return 0;
  uint64_t const delay = rescale_time_biased(frames * picture.units, timescale, picture.per_second,
                                             picture.per_second - 1);
  return delay <= uint64_t(INT32_MAX) ? static_cast<uint32_t>(delay) : 0;
}

} // namespace trov
