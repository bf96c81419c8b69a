#include "input/m3u8_load_samples.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "input/m3u8_input.h"
#include "input/m3u8_segment_samples.h"
#include "io/bucket_writer.h"
#include "mp4/model/sample_timespan.h"

#include <algorithm>
#include <string>
#include <utility>

namespace trov {

namespace {

// A byte range of a resource a playlist names; a size of 0 runs to the end.
struct segment_item_t
{
  std::string uri_;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
};

using segment_items_t = std::vector<segment_item_t>;

// The segment that holds `start`: the last one starting at or before it.
std::size_t find_segment(std::vector<uint64_t> const& boundaries, uint64_t start)
{
  if(boundaries.size() < 2 || start >= boundaries.back())
    throw exception(TROV_FRAGMENT_NOT_FOUND,
                    "No media segment at " + to_decimal_u64(start));
  auto const next = std::upper_bound(boundaries.begin(), boundaries.end() - 1, start);
  return next == boundaries.begin() ? 0 : static_cast<std::size_t>(next - boundaries.begin() - 1);
}

segment_items_t media_items(hls::media_playlist_t const& playlist, trak_t const& trak,
                            std::size_t s)
{
  std::vector<hls::extinf_t> const& extinfs = playlist.extinfs_;
  bool const alone = is_video(trak) && playlist.independent_segments_;
  std::size_t const first = alone || s == 0 ? s : s - 1;
  std::size_t const last = alone ? s : std::min(s + 1, extinfs.size() - 1);
  segment_items_t items;
  for(std::size_t k = first; k <= last; ++k)
    items.push_back({extinfs[k].uri_, extinfs[k].offset_, extinfs[k].size_});
  return items;
}

// A transport stream is read in whole packets.
constexpr uint64_t ts_packet_size = 188;

// The bytes of the I-frame alone: its byte range, which in a transport
// stream may end inside the frame's last packet (the rest of that packet
// is still the frame's). Without a range the resource is the I-frame.
segment_item_t i_frame_range(hls::media_playlist_t const& playlist,
                             hls::extinf_t const& segment)
{
  uint64_t size = segment.size_;
  if(size != 0 && playlist.map_.uri_.empty() && size % ts_packet_size != 0)
    size += ts_packet_size - size % ts_packet_size;
  return {segment.uri_, segment.offset_, size};
}

// The I-frame's bytes need the tables before them: the map, or the start
// of the resource up to the first I-frame of the run of segments in it.
segment_items_t i_frame_items(hls::media_playlist_t const& playlist, std::size_t s)
{
  std::vector<hls::extinf_t> const& extinfs = playlist.extinfs_;
  hls::extinf_t const& segment = extinfs[s];
  segment_items_t items;
  if(!playlist.map_.uri_.empty())
    items.push_back({playlist.map_.uri_, playlist.map_.offset_, playlist.map_.size_});
  else
  {
    std::size_t run = s;
    while(run != 0 && extinfs[run - 1].uri_ == segment.uri_)
      --run;
    if(extinfs[run].offset_ != 0)
      items.push_back({segment.uri_, 0, extinfs[run].offset_});
  }
  items.push_back(i_frame_range(playlist, segment));
  return items;
}

// An I-frame segment is its key frame alone. Writers' byte ranges may reach
// past it (ffmpeg's run into the pictures that follow): the pictures after
// the key frame are dropped.
void keep_key_frame(fragment_samples_t& samples)
{
  if(samples.empty())
    return;
  auto const key = std::find_if(samples.begin(), samples.end(),
                                [](sample_t const& s) { return is_sync_sample(s); });
  auto const first = key == samples.end() ? samples.begin() : key;
  samples.keep_range(first, first + 1);
}

unique_buckets_ptr read_items(mp4_process_context_t& context, url_t const& playlist_url,
                              segment_items_t const& items)
{
  unique_buckets_ptr result = buckets_create();
  bucket_writer writer(result.get(), 0);
  for(segment_item_t const& item : items)
    writer.write_owned_buckets(read_m3u8_range(
      context, resolve_m3u8_reference(context, item.uri_, playlist_url), item.offset_, item.size_));
  return result;
}

} // namespace

sample_table_t load_samples_m3u8(mp4_process_context_t& context, time_span_t const& span,
                                 hls::media_playlist_t const& playlist,
                                 std::vector<uint64_t> const& boundaries, trak_t const& trak)
{
  std::size_t const s = find_segment(boundaries, span.first);
  TROV_ASSERT(s < playlist.extinfs_.size());
  segment_items_t const items =
    playlist.i_frames_only_ ? i_frame_items(playlist, s) : media_items(playlist, trak, s);
  sample_table_t table = read_segment_samples(
    context, read_items(context, playlist.url_, items), trak.tkhd_.track_id_);
  auto const kept = get_samples_in_timespan(context, table, span);
  table.fragment_samples_.keep_range(kept.first, kept.second);
  if(playlist.i_frames_only_)
    keep_key_frame(table.fragment_samples_);
  return table;
}

} // namespace trov
