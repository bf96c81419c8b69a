// HLS presentations as inputs: every variant of a master playlist (or the
// one media playlist) adds the tracks its first segment shows.
#include "input/ism_add_readers.h"

#include "core/mp4_exception.h"
#include "input/m3u8_input.h"
#include "input/m3u8_reader.h"
#include "input/m3u8_segment_samples.h"
#include "input/mpegts_psi_first.h"
#include "input/mpegts_reader.h"
#include "input/mpegts_stream_times.h"
#include "input/packed_audio_reader.h"
#include "io/bucket_writer.h"
#include "io/output_buckets_file.h"
#include "manifest/smil_switch.h"
#include "mp4/entry/mp4_protection.h"

#include <utility>

namespace trov {

namespace {

uint64_t whole_packets(uint64_t size)
{
  uint64_t const packet = 188;
  return size % packet == 0 ? size : size + (packet - size % packet);
}

// The bytes of the playlist's first segment; in an I-frame playlist with
// the tables that precede the I-frame (its map, or the start of its file).
unique_buckets_ptr read_first_segment(mp4_process_context_t& context,
                                      hls::media_playlist_t const& playlist)
{
  hls::extinf_t const& first = playlist.extinfs_.front();
  url_t const url = resolve_m3u8_reference(context, first.uri_, playlist.url_);
  unique_buckets_ptr result = buckets_create();
  bucket_writer writer(result.get(), 0);
  uint64_t offset = first.offset_;
  uint64_t size = first.size_;
  if(playlist.i_frames_only_)
  {
    // Some packagers give the I-frame's bytes, not its packets: the range
    // then ends inside the packet that carries the frame's last bytes.
    size = whole_packets(size);
    hls::ext_x_map_t const& map = playlist.map_;
    if(!map.uri_.empty())
      writer.write_owned_buckets(read_m3u8_range(
        context, resolve_m3u8_reference(context, map.uri_, playlist.url_), map.offset_, map.size_));
    else
    {
      size = size == 0 ? 0 : offset + size;
      offset = 0;
    }
  }
  writer.write_owned_buckets(read_m3u8_range(context, url, offset, size));
  return result;
}

void add_track(ism_t& ism, ism_input_t const& input, trak_t const& trak)
{
  smil_switch_t record = make_smil_switch(input.attributes_, trak);
  if(input.matches(record))
    ism.tracks_.push_back(std::move(record));
}

void add_stream(mp4_process_context_t& context, ism_t& ism, ism_input_t const& input,
                mp4_stream_t& stream)
{
  fragment_samples_t const& samples = stream.fragment_samples_;
  if(!samples.empty())
  {
    set_durations(context, stream);
    set_average_bitrate(stream);
    // The track's timeline starts at the segment's first time.
    TROV_PARSE_ASSERT(samples.begin()->cto_ == 0);
    edit_t edit;
    edit.segment_duration_ = 0;
    edit.media_time_ = static_cast<int64_t>(samples.begin()->dts_);
    stream.trak_.edts_.edits_.push_back(edit);
  }
  add_track(ism, input, stream.trak_);
}

void add_ts_tracks(mp4_process_context_t& context, ism_t& ism, ism_input_t const& input,
                   bool i_frames_only, unique_buckets_ptr buckets)
{
  mpegts_reader reader(context, [](mp4_stream_t* stream) {
    TROV_ASSERT(stream && "mp4_stream");
    return true;
  });
  prepend_psi(buckets);
  reader.insert(std::move(buckets));
  reader.end_of_stream();
  for(std::shared_ptr<mp4_stream_t> const& stream : reader.get_streams())
    if(!i_frames_only || is_video(stream->trak_))
      add_stream(context, ism, input, *stream);
}

void get_segments(mp4_process_context_t& context, ism_t& ism,
                  hls::media_playlist_t const& playlist, ism_input_t const& input)
{
  if(playlist.extinfs_.empty())
    return;
  unique_buckets_ptr buckets = read_first_segment(context, playlist);
  if(!is_ts_segment(buckets.get()))
  {
    if(optional<trak_t> const trak = read_aac(buckets.get()))
      add_track(ism, input, *trak);
    return;
  }
  add_ts_tracks(context, ism, input, playlist.i_frames_only_, std::move(buckets));
}

void add_variants(mp4_process_context_t& context, ism_t& ism, ism_input_t const& input,
                  unique_buckets_ptr buckets)
{
  url_t const& url = input.attributes_.src;
  hls::master_playlist_t const master =
    hls::load_master_playlist(context, url, std::move(buckets));
  if(master.stream_infs_.empty())
    throw exception(TROV_415, "No playlist(s) found");
  if(!master.playready_header_.empty())
    insert_pssh(ism.drm_.pssh, pssh_t(playready_system_id, {}, master.playready_header_));
  for(hls::stream_inf_t const& variant : master.stream_infs_)
  {
    check_m3u8_reference(context, variant.url_, url);
    ism_input_t variant_input = input;
    variant_input.attributes_.src = variant.url_;
    get_segments(context, ism, load_media_playlist_at(context, variant.url_).playlist_,
                 variant_input);
  }
}

} // namespace

void ism_add_m3u8(mp4_process_context_t& context, ism_t& ism, ism_input_t const& input)
{
  url_t const& url = input.attributes_.src;
  unique_buckets_ptr buckets = buckets_file_create(&context, url, 0, UINT64_MAX);
  if(hls::is_master_playlist(buckets.get()))
    add_variants(context, ism, input, std::move(buckets));
  else
    get_segments(context, ism, hls::load_media_playlist(context, url, std::move(buckets)).playlist_,
                 input);
}

} // namespace trov
