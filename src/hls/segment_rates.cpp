#include "hls/segment_rates.h"

#include "core/mp4_file_format.h"
#include "core/mp4_read.h"
#include "hls/hls_attributes.h"
#include "hls/hls_renditions.h"
#include "hls/media_playlist.h"
#include "hls/output_m3u8.h"
#include "hls/ts_packetiser.h"
#include "input/mp4_backend.h"
#include "io/mp4_handler_io_cache.h"
#include "io/source_identity.h"
#include "manifest/track_description.h"
#include "manifest/track_naming.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/load/timespan_convert.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace trov {
namespace hls {

namespace {

constexpr uint64_t ts_packet = ts_packet_size;
// A packet's payload after its 4-byte header.
constexpr uint64_t ts_payload = ts_packet_size - 4;
// A PES header with PTS and DTS, and the adaptation field of a packet that
// carries a PCR.
constexpr uint64_t pes_header = 19;
constexpr uint64_t pcr_field = 8;
// The access-unit delimiter that leads every AVC or HEVC access unit.
constexpr uint64_t access_unit_delimiter = 7;
// NAL units per sample allowed for when start codes replace shorter
// length fields.
constexpr uint64_t nal_units_per_sample = 8;
// Audio frames go into PES packets of up to 16 transport packets.
constexpr uint64_t audio_pes_packets = 16;
constexpr uint64_t adts_header = 7;
// The ID3 tag of a packed-audio segment, with its timestamp frame.
constexpr uint64_t packed_audio_tag = 73;
// moof, mfhd, traf, tfhd, tfdt and trun headers, and a trun entry.
constexpr uint64_t fragment_header = 256;
constexpr uint64_t fragment_sample = 16;

uint64_t packets(uint64_t bytes)
{
  return (bytes + ts_payload - 1) / ts_payload;
}

// The packets of a stream's PES packets of `bytes` in all: each PES ends in
// a stuffed packet, half a packet more on average and a whole one at most;
// and the stream ends the segment with its continuity counter back at 0,
// on a multiple of 16 packets.
segment_size_t ts_stream_bytes(uint64_t bytes, uint64_t pes_count)
{
  auto const whole = [](uint64_t n) { return (n + 15) / 16 * 16 * ts_packet; };
  return {whole(packets(bytes) + pes_count / 2), whole(packets(bytes) + pes_count)};
}

segment_size_t ts_video_bytes(uint64_t config_bytes, segment_load_t const& load)
{
  // One PES per sample.
  uint64_t const per_sample =
    pes_header + pcr_field + access_unit_delimiter + nal_units_per_sample * 4;
  uint64_t const bytes = load.bytes_ + load.samples_ * per_sample +
                         load.sync_samples_ * (config_bytes + nal_units_per_sample * 4);
  return ts_stream_bytes(bytes, load.samples_);
}

segment_size_t ts_audio_bytes(uint32_t codec, segment_load_t const& load)
{
  uint64_t const frames = load.bytes_ + (codec == fourcc::mp4a ? load.samples_ * adts_header : 0);
  // AAC frames are appended to a PES until it spans 16 packets; other codecs
  // take one PES per frame.
  uint64_t const pes_count =
    codec == fourcc::mp4a ? packets(frames) / (audio_pes_packets - 1) + 1 : load.samples_;
  return ts_stream_bytes(frames + pes_count * (pes_header + pcr_field), pes_count);
}

segment_size_t exactly(uint64_t bytes)
{
  return {bytes, bytes};
}

} // namespace

segment_size_t segment_bytes(segment_format_t format, uint32_t handler_type, uint32_t codec,
                             uint64_t config_bytes, segment_load_t const& load)
{
  switch(format)
  {
  case segment_format_t::ts:
    if(handler_type == fourcc::vide)
      return ts_video_bytes(config_bytes, load);
    if(handler_type == fourcc::soun)
      return ts_audio_bytes(codec, load);
    return ts_stream_bytes(load.bytes_ + load.samples_ * pes_header, load.samples_);
  case segment_format_t::packed_audio:
    return exactly(load.bytes_ + (codec == fourcc::mp4a ? load.samples_ * adts_header : 0));
  case segment_format_t::fmp4:
    break;
  }
  return exactly(load.bytes_ + fragment_header + load.samples_ * fragment_sample);
}

uint64_t segment_bytes_besides_tracks(segment_format_t format, uint64_t duration_ticks,
                                      uint64_t psi_ticks)
{
  switch(format)
  {
  case segment_format_t::ts:
  {
    // A PAT and a PMT, again every interval.
    uint64_t const repeats = psi_ticks != 0 ? duration_ticks / psi_ticks + 1 : 1;
    return 2 * ts_packet * repeats;
  }
  case segment_format_t::packed_audio:
    return packed_audio_tag;
  case segment_format_t::fmp4:
    break;
  }
  return 0;
}

segment_rates_t get_segment_rates(std::vector<segment_size_t> const& sizes,
                                  std::vector<uint64_t> const& durations, uint32_t timescale)
{
  segment_rates_t rates;
  uint64_t total_bytes = 0;
  uint64_t total_ticks = 0;
  for(std::size_t i = 0; i != sizes.size() && i != durations.size(); ++i)
  {
    total_bytes += sizes[i].expected_;
    total_ticks += durations[i];
    if(durations[i] != 0)
      rates.peak_ = std::max(rates.peak_, (sizes[i].most_ * 8 * timescale + durations[i] - 1) /
                                            durations[i]);
  }
  if(total_ticks != 0)
    rates.average_ = (total_bytes * 8 * timescale + total_ticks - 1) / total_ticks;
  return rates;
}

// ---------------------------------------------------------------------------
// segment_meter_t

struct segment_meter_t::track_samples_t
{
  std::vector<sample_t> samples_;
  uint32_t timescale_ = 0;
};

namespace {

// Whether the records' segments come from stored MP4 files through the MP4
// backend, which the loads below read the same way, or from the stored
// fragments of a live point, whose sizes it keeps.
bool measurable(ism_t const& ism, std::vector<smil_switch_t const*> const& tracks)
{
  if(tracks.empty())
    return false;
  for(smil_switch_t const* track : tracks)
    if(!is_audio(track->trak_) && !has_video_handler(track->trak_))
      return false;
  if(ism.is_isml())
    return true;
  for(smil_switch_t const* track : tracks)
  {
    switch(get_format_by_extension(track->src.path_))
    {
    case FILE_FORMAT_M3U8:
    case FILE_FORMAT_F4M:
    case FILE_FORMAT_TS:
      return false;
    default:
      break;
    }
  }
  return true;
}

optional<segment_format_t> format_of(ism_t const& ism,
                                     std::vector<smil_switch_t const*> const& tracks)
{
  smil_switch_t const* audio = nullptr;
  smil_switch_t const* video = nullptr;
  for(smil_switch_t const* track : tracks)
    (is_audio(track->trak_) ? audio : video) = track;
  char const* const extension = get_segment_extension(ism, audio, video, nullptr);
  if(std::strcmp(extension, ".ts") == 0)
    return segment_format_t::ts;
  if(std::strcmp(extension, ".m4s") == 0)
    return segment_format_t::fmp4;
  if(std::strcmp(extension, ".aac") == 0 || std::strcmp(extension, ".ac3") == 0 ||
     std::strcmp(extension, ".ec3") == 0)
    return segment_format_t::packed_audio;
  return {};
}

using sample_iterator_t = std::vector<sample_t>::const_iterator;

// The samples counted for a segment's span: from the first that ends after
// its start, back to a sync sample, up to the first decoded at or after its
// end. Generous at both edges, so that BANDWIDTH covers whatever way a
// segment's writer cuts the samples at the span's edges.
std::pair<sample_iterator_t, sample_iterator_t> samples_counted_in(
  std::vector<sample_t> const& samples, time_span_t const& span)
{
  auto first = std::partition_point(samples.begin(), samples.end(), [&](sample_t const& s) {
    return s.dts_ + s.duration_ <= span.first;
  });
  if(first == samples.end() && first != samples.begin())
    --first;
  while(first != samples.begin() && !is_sync_sample(*first))
    --first;
  auto last = std::partition_point(first, samples.end(),
                                   [&](sample_t const& s) { return s.dts_ < span.second; });
  if(last == first && last != samples.end())
    ++last;
  return {first, last};
}

// The segments of a timeline: start and duration of each.
segment_meter_t::segments_t segments_of(fragment_timelines_t const& timelines)
{
  segment_meter_t::segments_t segments;
  for(fragment_timeline_t const& timeline : timelines.timelines_)
    for(fragment_run_t const& run : timeline.times_)
      for(uint64_t r = 0; r <= run.repeat_; ++r)
        segments.emplace_back(run.t_ + r * run.d_, run.d_);
  return segments;
}

// Names a list of segments for the cache: its time scale, whether the
// track leads (its last segment ends where the list does), and the
// segments as runs of equal durations.
std::string spans_key(segment_meter_t::segments_t const& segments, bool lead,
                      uint32_t timescale)
{
  std::string key = std::to_string(timescale) + (lead ? "L" : "F");
  uint64_t next = UINT64_MAX;
  for(std::size_t i = 0; i != segments.size();)
  {
    std::size_t n = 1;
    while(i + n != segments.size() && segments[i + n].second == segments[i].second &&
          segments[i + n].first == segments[i + n - 1].first + segments[i].second)
      ++n;
    if(segments[i].first != next)
      key += '@' + std::to_string(segments[i].first);
    key += ' ' + std::to_string(segments[i].second) + 'x' + std::to_string(n);
    next = segments[i + n - 1].first + segments[i].second;
    i += n;
  }
  return key;
}

// The index of the record's file in the process's cache, when the file has
// been read before; what it holds is of this very version of the file.
std::shared_ptr<stored_file_index_t const> cached_index(mp4_process_context_t& context,
                                                        url_t const& src)
{
  std::string const identity =
    get_handler_identity(context.handler_io_cache_->get_handler_io(src));
  return track_index_cache_t::instance().peek(identity);
}

// The samples of `trak` in `ticks` of `timescale`, as far as its frame
// rate tells them (counted up; video at 30 frames a second and audio at 50
// frames when it does not).
uint64_t samples_in(trak_t const& trak, uint64_t ticks, uint32_t timescale)
{
  uint64_t per_second_x = 30;
  uint64_t per_second_y = 1;
  if(is_audio(trak))
  {
    uint32_t const frame = get_audio_frame_duration(trak);
    per_second_x = frame != 0 ? trak.mdia_.mdhd_.timescale_ : 50;
    per_second_y = frame != 0 ? frame : 1;
  }
  else
  {
    frac32_t const rate = get_framerate(trak);
    if(rate.x_ != 0 && rate.y_ != 0)
    {
      per_second_x = rate.x_;
      per_second_y = rate.y_;
    }
  }
  unsigned __int128 const scale = static_cast<unsigned __int128>(per_second_y) * timescale;
  if(scale == 0)
    return 0;
  unsigned __int128 const frames = (ticks * static_cast<unsigned __int128>(per_second_x) +
                                    scale - 1) / scale;
  return static_cast<uint64_t>(std::min<unsigned __int128>(frames, UINT64_MAX));
}

// What a live track puts into each segment by the sizes of its stored
// fragments there.
std::vector<segment_load_t> stored_loads(smil_switch_t const& track,
                                         segment_meter_t::segments_t const& segments,
                                         std::vector<uint64_t> const& bytes, uint32_t timescale)
{
  std::vector<segment_load_t> loads(segments.size());
  for(std::size_t i = 0; i != segments.size() && i != bytes.size(); ++i)
  {
    loads[i].bytes_ = bytes[i];
    loads[i].samples_ = samples_in(track.trak_, segments[i].second, timescale);
    // A stored fragment begins with a sync sample.
    loads[i].sync_samples_ = bytes[i] != 0 && has_video_handler(track.trak_) ? 1 : 0;
  }
  return loads;
}

} // namespace

segment_meter_t::segment_meter_t(mp4_process_context_t& context, ism_t& ism,
                                 create_client_manifest& builder)
  : context_(context), ism_(ism), builder_(builder)
{
}

std::shared_ptr<segment_meter_t::track_samples_t> segment_meter_t::load(
  smil_switch_t const& track, uint64_t begin, uint64_t end, uint32_t timescale)
{
  std::string const key = track.src.to_string() + '#' +
                          std::to_string(track.trak_.tkhd_.track_id_) + '@' +
                          std::to_string(begin) + '/' + std::to_string(timescale);
  auto const found = loaded_.find(key);
  if(found != loaded_.end())
    return found->second;
  smil_switch_t record = track;
  sample_table_t table = create_timespan_backend(context_, ism_, record, playout_format_hls)
                           ->samples_in_timespan({begin, end}, timescale);
  auto loaded = std::make_shared<track_samples_t>();
  loaded->timescale_ = table.trak_.mdia_.mdhd_.timescale_;
  fragment_samples_t& samples = table.fragment_samples_;
  loaded->samples_.assign(samples.begin(), samples.end());
  loaded_.emplace(key, loaded);
  return loaded;
}

std::vector<segment_load_t> segment_meter_t::compute_loads(smil_switch_t const& track,
                                                           segments_t const& segments,
                                                           bool lead, uint32_t timescale)
{
  uint64_t const begin = segments.front().first;
  uint64_t const end = segments.back().first + segments.back().second;
  std::shared_ptr<track_samples_t const> const loaded =
    load(track, begin, lead ? end : UINT64_MAX, timescale);
  std::vector<segment_load_t> loads(segments.size());
  for(std::size_t i = 0; i != segments.size(); ++i)
  {
    uint64_t const stop =
      !lead && i + 1 == segments.size() ? UINT64_MAX : segments[i].first + segments[i].second;
    time_span_t const span =
      convert_timescale(time_span_t(segments[i].first, stop), timescale, loaded->timescale_);
    auto const kept = samples_counted_in(loaded->samples_, span);
    for(auto it = kept.first; it != kept.second; ++it)
    {
      sample_t const& sample = *it;
      loads[i].bytes_ += sample.size_;
      ++loads[i].samples_;
      loads[i].sync_samples_ += is_sync_sample(sample) ? 1 : 0;
    }
  }
  return loads;
}

std::shared_ptr<std::vector<segment_load_t> const> segment_meter_t::track_loads(
  smil_switch_t const& track, segments_t const& segments, bool lead, uint32_t timescale)
{
  auto compute = [&] { return compute_loads(track, segments, lead, timescale); };
  uint32_t const track_id = track.trak_.tkhd_.track_id_;
  // A vod2live timeline moves with the clock: its lists are not kept.
  std::shared_ptr<stored_file_index_t const> const index =
    track_id != 0 && !ism_.vod2live ? cached_index(context_, track.src) : nullptr;
  if(index == nullptr)
    return std::make_shared<std::vector<segment_load_t> const>(compute());
  return index->get_span_loads(track_id, spans_key(segments, lead, timescale), compute);
}

optional<segment_rates_t> segment_meter_t::measure(
  std::vector<smil_switch_t const*> const& tracks)
{
  if(!measurable(ism_, tracks))
    return {};
  optional<segment_format_t> const format = format_of(ism_, tracks);
  if(!format)
    return {};

  // The playlist's segments are its first track's fragments, as the media
  // playlist lists them; the other tracks fill each with their samples of
  // its span, the last one to their end.
  std::vector<smil_switch_t> sorted;
  for(smil_switch_t const* track : tracks)
    sorted.push_back(*track);
  sort_tracks(sorted);
  fragment_timelines_t const timelines = builder_.get_fragment_timelines(sorted.front());
  segments_t const segments = segments_of(timelines);
  if(segments.empty())
    return {};
  uint32_t const timescale = timelines.timelines_.front().timescale_;

  // A live point's segments are its stored fragments, whose sizes the
  // point keeps: what each track puts into them, over the segments listed
  // alone, so that a hole between them counts for nothing.
  optional<std::vector<std::vector<uint64_t>>> stored;
  if(ism_.is_isml())
  {
    std::vector<smil_switch_t const*> records;
    for(smil_switch_t const& track : sorted)
      records.push_back(&track);
    stored = builder_.get_stored_segment_bytes(records, timelines);
    if(!stored || stored->size() != sorted.size())
      return {};
  }

  std::vector<segment_size_t> bytes(segments.size());
  uint64_t const psi_ticks =
    ism_.hls_psi.x_ != 0 ? uint64_t(ism_.hls_psi.x_) * timescale / ism_.hls_psi.y_ : 0;
  for(std::size_t i = 0; i != segments.size(); ++i)
    bytes[i] = exactly(segment_bytes_besides_tracks(*format, segments[i].second, psi_ticks));
  for(std::size_t t = 0; t != sorted.size(); ++t)
  {
    smil_switch_t const& track = sorted[t];
    std::shared_ptr<std::vector<segment_load_t> const> const loads =
      stored ? std::make_shared<std::vector<segment_load_t> const>(
                 stored_loads(track, segments, (*stored)[t], timescale))
             : track_loads(track, segments, t == 0, timescale);
    auto const& entries = track.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_;
    uint32_t const codec = entries.empty() ? 0 : entries.front()->get_original_fourcc();
    uint64_t const config = entries.empty() ? 0 : entries.front()->codec_config_.size();
    for(std::size_t i = 0; i != segments.size(); ++i)
    {
      segment_load_t const& load = (*loads)[i];
      segment_size_t const size =
        segment_bytes(*format, track.trak_.mdia_.hdlr_.handler_type_, codec, config, load);
      bytes[i].expected_ += size.expected_;
      bytes[i].most_ += size.most_;
    }
  }
  // A player divides by the durations the playlist gives, whole seconds
  // at versions 1 and 2.
  return get_segment_rates(bytes, get_segment_durations(ism_, timelines, builder_.is_live_),
                           1000000);
}

} // namespace hls
} // namespace trov
