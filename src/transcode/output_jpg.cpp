// Thumbnails: a stored tile of a thumbnail-tile track as it is stored, or
// the picture of a video track shown at a time, decoded and encoded as
// JPEG. No picture where the name points (an empty tile fragment, a gap,
// past the end) is the client's miss, TROV_404, never a server fault.

#include "transcode/output_jpg.h"

#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "input/open_fragments.h"
#include "input/output_track.h"
#include "io/output_buckets.h"
#include "manifest/request_front.h"
#include "manifest/track_naming.h"
#include "manifest/track_spec.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"
#include "transcode/output_jpg_name.h"
#include "transcode/xfrm_transcode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace trov {

namespace {

constexpr uint32_t micros_per_second = 1000000;
// The pictures around the time that are read first: the frame shown at the
// time ends within the half width after it, and in most videos a group of
// pictures starts within the half width before it. When none does, the
// reach back doubles until the group's key frame (or the track's start) is
// in: the decode starts there whatever the distance, which the file's own
// group length bounds.
constexpr uint64_t window_half_width = 8 * uint64_t{micros_per_second};

bool is_tile_source(trak_t const& trak)
{
  return trak.get_sample_entry(1).fourcc_ == make_fourcc("jpeg");
}

// The one track the name selects, in its output-track record.
output_tracks_t make_output_tracks(ism_t const& ism)
{
  if(ism.tracks_.size() != 1)
    throw exception(TROV_400, "Expected one track (the name selects " +
                                std::to_string(ism.tracks_.size()) + ")");
  output_tracks_t fragments;
  fragments.push_back(std::make_unique<output_track_t>(playout_format_mpd, ism.tracks_.front()));
  return fragments;
}

// What the backends throw for a fragment or time they do not have becomes
// a miss with `miss_text`; every other failure passes as it is.
template<typename Open>
shared_sample_tables_t open_or_miss(std::string const& miss_text, Open&& open)
{
  try
  {
    return open();
  }
  catch(exception const& e)
  {
    if(e.get_result() == TROV_FRAGMENT_NOT_FOUND)
      throw exception(TROV_404, miss_text);
    throw;
  }
}

// The response body becomes the chain of `samples` as it is (no copy); the
// samples take the body's former, empty chain and free it.
void hand_to_response(mp4_process_context_t& context, fragment_samples_t& samples)
{
  TROV_ASSERT(samples.data_ != nullptr);
  std::swap(context.buckets_->head_, samples.data_->head_);
}

// ---------------------------------------------------------------------------
// Stored tiles

std::string tile_miss_text(thumbnail_request_t const& request)
{
  return request.kind_ == thumbnail_by_number
           ? "No thumbnail tile " + to_decimal_u64(request.value_)
           : "No thumbnail tile at time " + to_decimal_u64(request.value_);
}

trov_result serve_tile(mp4_process_context_t& context, ism_t& ism,
                       thumbnail_request_t const& request)
{
  if(log_enabled(&context, log_level_debug))
    context.log_debug(std::string(request.kind_ == thumbnail_by_number
                                    ? "serving tiled thumbnail for index "
                                    : "serving tiled thumbnail for time ") +
                      to_decimal_u64(request.value_));

  output_tracks_t fragments = make_output_tracks(ism);
  shared_sample_tables_t const sample_tables =
    open_or_miss(tile_miss_text(request), [&] {
      return request.kind_ == thumbnail_by_number
               ? open_fragments_by_index(context, ism, fragments, request.value_)
               : open_fragments_by_time(context, ism, fragments, request.value_);
    });
  TROV_ASSERT(sample_tables.size() == 1);
  sample_table_t& sample_table = *sample_tables.front();
  TROV_ASSERT(is_thumbnail_tile(sample_table.trak_));

  fragment_samples_t& fragment_samples = sample_table.fragment_samples_;
  if(fragment_samples.empty())
    throw exception(TROV_404, tile_miss_text(request));
  TROV_ASSERT(fragment_samples.size() == 1);
  hand_to_response(context, fragment_samples);
  return TROV_OK;
}

// ---------------------------------------------------------------------------
// Frames of a video track

std::string picture_miss_text(uint64_t t)
{
  return "No picture at " + format_time_hms(t);
}

// t (microseconds) in `timescale`, truncated; false when it does not fit
// 64 bits (no sample can be there).
bool to_media_time(uint64_t t, uint32_t timescale, uint64_t& u)
{
  uint64_t const seconds = t / micros_per_second;
  if(seconds > std::numeric_limits<uint64_t>::max() / timescale)
    return false;
  uint64_t const whole = seconds * timescale;
  uint64_t const part = (t % micros_per_second) * timescale / micros_per_second;
  if(whole > std::numeric_limits<uint64_t>::max() - part)
    return false;
  u = whole + part;
  return true;
}

int64_t presentation_time(sample_t const& sample)
{
  return static_cast<int64_t>(sample.dts_) + sample.cto_;
}

// The sample shown at u: of the samples whose presentation ends after u,
// the one that is presented first (the earlier in decode order on a tie);
// `samples.end()` when none starts at or before u.
fragment_samples_t::iterator find_shown_sample(fragment_samples_t& samples, uint64_t u)
{
  if(u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return samples.end();
  int64_t const at = static_cast<int64_t>(u);
  auto chosen = samples.end();
  for(auto it = samples.begin(); it != samples.end(); ++it)
  {
    int64_t const pts = presentation_time(*it);
    if(pts + int64_t{it->duration_} <= at)
      continue;
    if(chosen == samples.end() || pts < presentation_time(*chosen))
      chosen = it;
  }
  if(chosen == samples.end() || presentation_time(*chosen) > at)
    return samples.end();
  return chosen;
}

// The first sample of the group of pictures that holds `shown`: the
// nearest sync sample at or before it, else the first sample read.
fragment_samples_t::iterator group_start(fragment_samples_t& samples,
                                         fragment_samples_t::iterator shown)
{
  auto first = shown;
  while(first != samples.begin() && !is_sync_sample(*first))
    --first;
  return first;
}

// Keeps the group of pictures that holds `shown`: from its first sample up
// to the next sync sample after it (or the end). Only that group is
// decoded.
void keep_group_of_pictures(fragment_samples_t& samples, fragment_samples_t::iterator shown)
{
  auto const first = group_start(samples, shown);
  auto const last = std::find_if(shown + 1, samples.end(),
                                 [](sample_t const& s) { return is_sync_sample(s); });
  samples.keep_range(first, last);
}

// The samples read for a picture at t (microseconds): from `start` to
// window_half_width after it.
time_span_t picture_window(uint64_t t, uint64_t start)
{
  uint64_t const max = std::numeric_limits<uint64_t>::max();
  return time_span_t(start, t > max - window_half_width ? max : t + window_half_width);
}

// The earliest microsecond that is not before `ticks` of `timescale`: a
// window from there starts with the sample at `ticks`.
uint64_t micros_at_or_after(uint64_t ticks, uint32_t timescale)
{
  using wide = unsigned __int128;
  wide const micros = (wide(ticks) * micros_per_second + timescale - 1) / timescale;
  return micros > std::numeric_limits<uint64_t>::max()
           ? std::numeric_limits<uint64_t>::max()
           : static_cast<uint64_t>(micros);
}

// The samples around the picture at t, from the key frame of the group of
// pictures of the shown sample on; when the track has none before it, from
// the track's start. The reach back from t doubles until the key frame is
// read; then, unless the read began with it, the samples are read once more
// from it: the first sample of a read decides whether the file's edit moves
// the presentation times, and a read from the key frame times the pictures
// as the segments that start there do. `u` becomes t in the track's
// timescale, `shown` the sample shown then; a time with nothing to show
// fails with TROV_404 `miss_text`.
sample_table_t& open_picture_group(mp4_process_context_t& context, ism_t& ism, uint64_t t,
                                   std::string const& miss_text,
                                   shared_sample_tables_t& tables, uint64_t& u,
                                   fragment_samples_t::iterator& shown)
{
  uint64_t reach = window_half_width;
  uint64_t start = t < reach ? 0 : t - reach;
  bool from_key_frame = false;
  for(;;)
  {
    output_tracks_t fragments = make_output_tracks(ism);
    tables = open_or_miss(miss_text, [&] {
      return open_fragments_in_timespan(context, ism, fragments, picture_window(t, start),
                                        micros_per_second);
    });
    TROV_ASSERT(!tables.empty());
    sample_table_t& table = *tables.front();
    fragment_samples_t& samples = table.fragment_samples_;
    uint32_t const timescale = table.trak_.mdia_.mdhd_.timescale_;
    if(samples.empty() || !to_media_time(t, timescale, u) ||
       u == std::numeric_limits<uint64_t>::max())
      throw exception(TROV_404, miss_text);
    shown = find_shown_sample(samples, u);
    if(shown == samples.end())
      throw exception(TROV_404, miss_text);
    auto const first = group_start(samples, shown);
    bool const keyed = is_sync_sample(*first);
    if((keyed && (first == samples.begin() || from_key_frame)) || (!keyed && start == 0))
      return table;
    if(keyed)
    {
      start = std::min(micros_at_or_after(first->dts_, timescale), t);
      from_key_frame = true;
    }
    else
    {
      reach = reach > UINT64_MAX / 2 ? UINT64_MAX : reach * 2;
      start = t < reach ? 0 : t - reach;
    }
  }
}

// The encoded picture's description: JPEG at the video's own size, rounded
// down to even, for the encoder works on 4:2:0 pictures (NV12) whose sizes
// are even.
video_sample_entry_t make_jpeg_entry(trak_t const& trak)
{
  video_sample_entry_t const& source = get_video_sample_entry(trak, 1);
  uint32_t const width = source.width_ & ~1u;
  uint32_t const height = source.height_ & ~1u;
  if(width == 0 || height == 0)
    throw exception(TROV_415, "Video of " + std::to_string(source.width_) + "x" +
                                std::to_string(source.height_) +
                                " is too small for a thumbnail");
  video_sample_entry_t entry(make_fourcc("jpeg"));
  entry.width_ = static_cast<uint16_t>(width);
  entry.height_ = static_cast<uint16_t>(height);
  entry.pixel_aspect_ratio_ = source.pixel_aspect_ratio_;
  return entry;
}

trov_result serve_frame(mp4_process_context_t& context, ism_t& ism, uint64_t t)
{
  smil_switch_t const& record = ism.tracks_.front();
  if(!is_video(record.trak_))
    throw exception(TROV_415, "Thumbnails are made of video (track " +
                                get_track_name(record) + ": " +
                                get_track_type(record.trak_) + ")");
  std::string const miss_text = picture_miss_text(t);

  shared_sample_tables_t sample_tables;
  uint64_t u = 0;
  fragment_samples_t::iterator shown;
  sample_table_t& table = open_picture_group(context, ism, t, miss_text, sample_tables, u, shown);
  fragment_samples_t& samples = table.fragment_samples_;
  uint32_t const timescale = table.trak_.mdia_.mdhd_.timescale_;
  // A track whose first picture is no key frame has nothing to decode the
  // shown one from.
  if(!is_sync_sample(*group_start(samples, shown)))
    throw exception(TROV_415, "No key frame before the picture at " + format_time_hms(t) +
                                " (the track starts with a picture that depends on others)");
  // The decoder keeps the pictures that start in the span: the span starts
  // where the shown picture does, for t may fall anywhere while it is shown.
  uint64_t const begin = static_cast<uint64_t>(std::max<int64_t>(presentation_time(*shown), 0));
  keep_group_of_pictures(samples, shown);

  video_sample_entry_t const target = make_jpeg_entry(table.trak_);
  sample_table_t picture = xfrm_transcode(context, std::move(samples), table.trak_,
                                          timespan_t{begin, begin + 1}, target, timescale);
  if(picture.fragment_samples_.empty())
    throw exception(TROV_404, miss_text);
  hand_to_response(context, picture.fragment_samples_);
  return TROV_OK;
}

} // namespace

request_name_t read_jpg_request(ism_t const& ism, char const* first, char const* last)
{
  thumbnail_name_t const thumbnail = read_thumbnail_name(ism, first, last);
  request_name_t name;
  name.selection_ = read_thumbnail_selection(thumbnail);
  name.rest_ = thumbnail.rest();
  return name;
}

void read_thumbnail_number(ism_t const& ism, request_name_t& name)
{
  if(ism.tracks_.empty())
    throw exception(TROV_404, "No track for the thumbnail");
  trak_t const& trak = ism.tracks_.front().trak_;
  if(!is_tile_source(trak))
  {
    name.number_.emplace(read_frame_time(name.rest_));
    name.by_time_ = true;
    return;
  }
  if(!is_thumbnail_tile(trak))
    throw exception(TROV_415,
                    "Not a thumbnail-tile track (" + get_track_name(ism.tracks_.front()) + ")");
  thumbnail_request_t const tile = read_tile_request(name.rest_);
  name.number_.emplace(tile.value_);
  name.by_time_ = tile.kind_ == thumbnail_by_time;
}

trov_result output_jpg(mp4_process_context_t& context, ism_t& ism,
                       request_name_t const& name)
{
  TROV_ASSERT(!ism.tracks_.empty() && name.number_.has_value());
  if(!is_tile_source(ism.tracks_.front().trak_))
    return serve_frame(context, ism, *name.number_);
  thumbnail_request_t const tile{ name.by_time_ ? thumbnail_by_time : thumbnail_by_number,
                                  *name.number_ };
  return serve_tile(context, ism, tile);
}

} // namespace trov
