/*
 * Turns a run of ADTS frames mixed with ID3 tags into an AAC track and its timed samples. Both
 * readers flatten the buckets and walk them with one position: a tag may set the current 90 kHz
 * timestamp, a frame header gives rate and length. read_aac stops at the first frame header and
 * builds only the track; add_samples_aac goes on to the end and hands each frame to the stream
 * builder, which load_packed_audio then empties into a sample table. Lengths are checked against
 * the bytes left before the position moves.
 */
#include "input/packed_audio_reader.h"

#include "codec/aac_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_read.h"
#include "io/bucket_writer.h"
#include "metadata/id3_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace trov {

namespace {

constexpr char transport_stream_timestamp_owner[] =
  "com.apple.streaming.transportStreamTimestamp";
constexpr uint32_t aac_frame_samples = 1024;
constexpr uint32_t packed_audio_bitrate = 64000;
// PES timestamps have 33 bits; the owner's 64-bit field holds one.
constexpr uint64_t pes_time_mask = 0x1FFFFFFFFull;

bool at_id3_tag(uint8_t const* p, uint64_t size)
{
  // The length test comes first, so a tail of one or two bytes is not read past its end.
  return size >= 3 && std::memcmp(p, "ID3", 3) == 0;
}

// The size of the ID3 tag at `p`; its last timestamp, if any, in `pts`.
uint64_t read_timestamp_tag(uint8_t const* p, uint64_t size, uint64_t& pts)
{
  id3::tag_i const tag(p, size);
  for(auto frame = tag.begin(); frame != tag.end(); ++frame)
  {
    if(*frame != id3::FOURCC_PRIV)
      continue;
    id3::priv_i const priv(frame);
    if(priv.get_owner() != transport_stream_timestamp_owner)
      continue;
    // The timestamp is read as eight bytes, so any other size is refused before the read.
    TROV_ASSERT_WHERE(TROV_415, priv.get_private_size() == 8, "Invalid ID3 PRIV timestamp");
    pts = read_64(priv.get_private_data()) & pes_time_mask;
  }
  uint64_t const tag_size = tag.size();
  // Callers add this size to their position and loop until it equals the end; a larger one would
  // carry them past it.
  TROV_ASSERT_WHERE(TROV_415, tag_size <= size, "Invalid ID3 tag");
  return tag_size;
}

struct adts_frame_t
{
  uint32_t rate_ = 0;
  uint32_t length_ = 0;
};

// The ADTS frame at `p`, checked to lie whole in the `size` bytes.
adts_frame_t read_adts_frame(uint8_t const* p, uint64_t size)
{
  TROV_ASSERT_WHERE(TROV_415, size >= adts_header_size, "Missing ADTS header");
  adts_header_i const adts(p);
  TROV_ASSERT_WHERE(TROV_415, adts.get_syncword() == 0xfff, "Missing ADTS syncword");
  if(!adts.get_protection_absent())
    TROV_ASSERT_WHERE(TROV_415, size >= adts_header_size + 2, "Missing ADTS checksum");
  adts_frame_t frame;
  frame.rate_ = aac_sampling_frequency(adts.get_sampling_frequency_index());
  TROV_ASSERT_WHERE(TROV_415, frame.rate_ != 0, "Invalid ADTS sampling_frequency_index");
  frame.length_ = adts.get_aac_frame_length();
  // The length counts the header too. This check also rules out a length of zero, on which the
  // loop in add_samples_aac would not advance.
  TROV_ASSERT_WHERE(TROV_415, frame.length_ >= adts.get_header_size(),
                    "Invalid ADTS frame length");
  TROV_ASSERT_WHERE(TROV_415, frame.length_ <= size, "Missing ADTS data");
  return frame;
}

// A 90 kHz time in samples of `rate`; below 90 kHz one tick later, so
// that rounding down never moves a frame before its timestamp.
uint64_t to_rate(uint64_t pts, uint32_t rate)
{
  // At 44100 Hz, sample 1024 lies at tick 2089.8 and is carried as 2089. 2090 * 44100 / 90000
  // rounds down to 1024 again, where 2089 would give 1023.
  return rate < mpegts_clock ? rescale_time(pts + 1, rate, mpegts_clock)
                             : rescale_time(pts, rate, mpegts_clock);
}

} // namespace

optional<trak_t> read_aac(buckets_t* buckets)
{
  uint64_t const size = buckets_size(buckets);
  if(size == 0)
    return {};
  uint8_t const* const data = buckets_flatten(buckets);
  uint64_t pos = 0;
  uint64_t pts = NOPTS_VALUE;
  // Tags may follow one another; one without a timestamp leaves the earlier value in pts.
  while(pos != size && at_id3_tag(data + pos, size - pos))
    pos += read_timestamp_tag(data + pos, size - pos, pts);
  if(pos == size)
    return {};
  adts_frame_t const frame = read_adts_frame(data + pos, size - pos);

  std::shared_ptr<mp4_stream_t> stream = create_mp4_stream(0x0F, sample_t(), nullptr);
  trak_t trak = std::move(stream->trak_);
  trak.tkhd_.track_id_ = 1;
  trak.mdia_.mdhd_.timescale_ = frame.rate_;
  sample_entry_t& entry = *trak.mdia_.minf_.stbl_.stsd_.sample_entries_.front();
  entry.codec_config_ = audio_specific_config_from_adts(data + pos, adts_header_size);
  entry.avg_bitrate_ = packed_audio_bitrate;
  edit_t edit;
  edit.segment_duration_ = 0;
  edit.media_time_ = pts == NOPTS_VALUE ? 0 : static_cast<int64_t>(to_rate(pts, frame.rate_));
  trak.edts_.edits_.push_back(edit);
  return trak;
}

void add_samples_aac(buckets_t* buckets, mp4_stream_t& stream)
{
  uint64_t const size = buckets_size(buckets);
  if(size == 0)
    return;
  uint8_t const* const data = buckets_flatten(buckets);
  uint64_t pos = 0;
  uint64_t pts = NOPTS_VALUE;
  uint64_t frames = 0;
  while(pos != size)
  {
    if(at_id3_tag(data + pos, size - pos))
    {
      uint64_t const before = pts;
      pos += read_timestamp_tag(data + pos, size - pos, pts);
      // A tag that repeats the current timestamp does not restart the count: the frames after it
      // go on from those before.
      if(pts != before)
        frames = 0;
      continue;
    }
    adts_frame_t const frame = read_adts_frame(data + pos, size - pos);
    TROV_ASSERT_WHERE(TROV_415, pts != NOPTS_VALUE, "No PTS value");
    uint32_t const timescale = stream.trak_.mdia_.mdhd_.timescale_;
    if(!stream.sample_entry_->codec_config_.empty())
      TROV_ASSERT_WHERE(TROV_415, frame.rate_ == timescale, "ADTS sampling rate changed");
    unique_buckets_ptr unit = buckets_create();
    bucket_writer(unit.get(), 0).write_bytes(data + pos, data + pos + frame.length_);
    // At 44100 Hz and a timestamp of 90000, the third frame gets 44100 + 2 * 1024 = 46148.
    uint64_t const dts = to_rate(pts, frame.rate_) + frames * aac_frame_samples;
    stream.on_sample(dts, 0, unit.get(), pos, frame.length_);
    ++frames;
    pos += frame.length_;
  }
}

sample_table_t load_packed_audio(unique_buckets_ptr buckets)
{
  std::shared_ptr<mp4_stream_t> stream = create_mp4_stream(0x0F, sample_t(), nullptr);
  stream->trak_.tkhd_.track_id_ = 1;
  add_samples_aac(buckets.get(), *stream);
  fragment_samples_t& samples = stream->fragment_samples_;
  // The same step that add_samples_aac puts between decode times, so frames under one timestamp
  // join without gaps.
  for(sample_t& sample : samples.samples_)
    sample.duration_ = aac_frame_samples;
  samples.update_base_media_decode_time();
  return sample_table_t(std::move(stream->trak_), std::move(samples));
}

} // namespace trov
