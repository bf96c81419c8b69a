/*
 * Turns the bytes of HLS segments into the samples of one track, with the first byte choosing the
 * parser. The buffers are handed on by move, so that byte has to be looked at first. For TS the
 * reader's callback picks a stream, whose samples are moved out after the end of the input.
 */
#include "input/m3u8_segment_samples.h"

#include "core/mp4_exception.h"
#include "input/mpegts_psi_first.h"
#include "input/mpegts_reader.h"
#include "input/mpegts_stream_times.h"
#include "input/packed_audio_reader.h"

#include <utility>

namespace trov {

namespace {

constexpr uint8_t ts_sync_byte = 0x47;

sample_table_t read_ts_track(mp4_process_context_t& context, unique_buckets_ptr buckets,
                             uint32_t track_id)
{
  mp4_stream_t* chosen = nullptr;
  mpegts_reader reader(context, [&](mp4_stream_t* stream) {
    TROV_ASSERT(stream && "mp4_stream");
    // Accepts the first stream with the wanted id and refuses later ones, so chosen is never
    // replaced.
    if(chosen || stream->trak_.tkhd_.track_id_ != track_id)
      return false;
    chosen = stream;
    return true;
  });
  prepend_psi(buckets);
  reader.insert(std::move(buckets));
  reader.end_of_stream();
  if(!chosen)
    throw exception(TROV_404, "Missing trak");
  mp4_stream_t& stream = *chosen;
  set_durations(context, stream);
  stream.fragment_samples_.update_base_media_decode_time();
  return sample_table_t(std::move(stream.trak_), std::move(stream.fragment_samples_));
}

} // namespace

bool is_ts_segment(buckets_t* buckets)
{
  // The empty test guards the read of byte 0; empty input therefore goes to the packed audio
  // reader.
  return !buckets_empty(buckets) && *buckets_flatten_range(buckets, 0, 1) == ts_sync_byte;
}

sample_table_t read_segment_samples(mp4_process_context_t& context,
                                    unique_buckets_ptr buckets, uint32_t track_id)
{
  if(!is_ts_segment(buckets.get()))
    return load_packed_audio(std::move(buckets));
  return read_ts_track(context, std::move(buckets), track_id);
}

} // namespace trov
