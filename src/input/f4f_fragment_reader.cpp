#include "input/f4f_fragment_reader.h"

#include "codec/aac_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "io/bucket_writer.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <utility>
#include <vector>

namespace trov {

namespace {

constexpr uint32_t flv_tag_header_size = 11;
constexpr uint32_t flv_previous_tag_size = 4;
constexpr uint8_t flv_tag_audio = 8;
constexpr uint8_t flv_tag_video = 9;

constexpr uint32_t flv_sound_format_mp3 = 2;
constexpr uint32_t flv_sound_format_aac = 10;
constexpr uint32_t flv_codec_avc = 7;
constexpr uint32_t flv_frame_type_key = 1;
constexpr uint8_t flv_tag_filter = 0x20;
constexpr uint8_t flv_avc_key_frame = 0x17;
constexpr uint8_t flv_packet_sequence_header = 0;
constexpr uint8_t flv_packet_coded_data = 1;

// The bytes before the payload: the sound byte (and the AAC packet type);
// the video byte, the AVC packet type and the composition time.
constexpr uint32_t flv_mp3_header_size = 1;
constexpr uint32_t flv_aac_header_size = 2;
constexpr uint32_t flv_avc_header_size = 5;

constexpr uint32_t flv_audio_sample_flags = 0x2800040;
constexpr uint32_t flv_key_frame_flags = 0x2400040;
constexpr uint32_t flv_other_frame_flags = 0x10100c0;

constexpr uint32_t mpeg_audio_object_type = 34;
// By the two sound-rate bits; 0 for 5.5 kHz, which MP3 does not have.
constexpr uint32_t flv_sound_rates[] = {0, 11025, 22050, 44100};

constexpr uint32_t flv_track_timescale = 1000;
constexpr uint32_t flv_audio_track_id = 1;

// One tag: its type, its timestamp (milliseconds) and its data.
struct flv_tag_t
{
  uint8_t type_ = 0;
  uint32_t timestamp_ = 0;
  uint8_t const* data_ = nullptr;
  uint32_t size_ = 0;
};

uint32_t flv_sound_format(flv_tag_t const& tag) { return tag.data_[0] >> 4; }
uint32_t flv_video_codec(flv_tag_t const& tag) { return tag.data_[0] & 0x0f; }

// The tag's data must hold the header bytes that its kind reads.
void check_flv_tag_headers(flv_tag_t const& tag)
{
  if(tag.type_ == flv_tag_audio)
  {
    TROV_ASSERT_WHERE(TROV_415, tag.size_ >= flv_mp3_header_size, "Truncated FLV audio tag");
    if(flv_sound_format(tag) == flv_sound_format_aac)
      TROV_ASSERT_WHERE(TROV_415, tag.size_ >= flv_aac_header_size, "Truncated FLV AAC tag");
  }
  else if(tag.type_ == flv_tag_video)
  {
    TROV_ASSERT_WHERE(TROV_415, tag.size_ >= 1, "Truncated FLV video tag");
    if(flv_video_codec(tag) == flv_codec_avc)
      TROV_ASSERT_WHERE(TROV_415, tag.size_ >= flv_avc_header_size, "Truncated FLV AVC tag");
  }
}

// The tag at `p`, of which `room` bytes are left in the `mdat`: its header,
// data and previous-tag size must all lie in them.
flv_tag_t read_flv_tag(uint8_t const* p, uint64_t room)
{
  TROV_ASSERT_WHERE(TROV_415, room >= flv_tag_header_size, "FLV tag header past mdat");
  // A filtered (encrypted) tag's data is no codec's: served as it is, it
  // would be noise to every player.
  if(p[0] & flv_tag_filter)
    throw exception(TROV_415, "Encrypted FLV tags are not supported");
  flv_tag_t tag;
  tag.type_ = p[0] & 0x1f;
  tag.size_ = read_24(p + 1);
  uint64_t const rest = room - flv_tag_header_size;
  TROV_ASSERT_WHERE(TROV_415, rest >= flv_previous_tag_size && tag.size_ <= rest - flv_previous_tag_size,
                    "FLV tag past mdat");
  tag.timestamp_ = read_24(p + 4) | (uint32_t(p[7]) << 24);
  tag.data_ = p + flv_tag_header_size;
  check_flv_tag_headers(tag);
  return tag;
}

// Calls `f` with every tag of [first, last) until it returns false.
template<class F>
void for_each_flv_tag(uint8_t const* first, uint8_t const* last, F&& f)
{
  while(first != last)
  {
    flv_tag_t const tag = read_flv_tag(first, static_cast<uint64_t>(last - first));
    if(!f(tag))
      return;
    first += flv_tag_header_size + tag.size_ + flv_previous_tag_size;
  }
}

// The signed 24-bit composition time of an AVC tag.
int32_t flv_composition_offset(flv_tag_t const& tag)
{
  uint32_t const raw = read_24(tag.data_ + 2);
  return (raw & 0x800000) != 0 ? static_cast<int32_t>(raw) - 0x1000000
                               : static_cast<int32_t>(raw);
}

// The bytes of the sample a tag carries (empty when it carries none), with
// its composition offset and flags.
struct flv_payload_t
{
  uint32_t offset_ = 0;
  int32_t cto_ = 0;
  uint32_t flags_ = 0;
};

bool flv_audio_payload(flv_tag_t const& tag, flv_payload_t& payload)
{
  uint32_t const format = flv_sound_format(tag);
  payload.flags_ = flv_audio_sample_flags;
  if(format == flv_sound_format_mp3)
    payload.offset_ = flv_mp3_header_size;
  else if(format == flv_sound_format_aac && tag.data_[1] == flv_packet_coded_data)
    payload.offset_ = flv_aac_header_size;
  else
    return false;
  return true;
}

bool flv_video_payload(flv_tag_t const& tag, flv_payload_t& payload)
{
  if(flv_video_codec(tag) != flv_codec_avc || tag.data_[1] != flv_packet_coded_data)
    return false;
  payload.offset_ = flv_avc_header_size;
  payload.cto_ = flv_composition_offset(tag);
  payload.flags_ =
    (tag.data_[0] >> 4) == flv_frame_type_key ? flv_key_frame_flags : flv_other_frame_flags;
  return true;
}

// Appends the samples of the tags of `type` to `samples`, their bytes
// through `writer` (over the list's media data).
void read_flv_tags(uint8_t const* first, uint8_t const* last, uint8_t type,
                   fragment_samples_t& samples, bucket_writer& writer)
{
  for_each_flv_tag(first, last, [&](flv_tag_t const& tag) {
    if(tag.type_ != type)
      return true;
    flv_payload_t payload;
    bool const has_sample = type == flv_tag_audio ? flv_audio_payload(tag, payload)
                                                  : flv_video_payload(tag, payload);
    if(!has_sample)
      return true;
    sample_t sample;
    sample.dts_ = tag.timestamp_;
    sample.cto_ = payload.cto_;
    sample.sample_description_index_ = 1;
    sample.pos_ = writer.written();
    sample.size_ = tag.size_ - payload.offset_;
    sample.flags_ = payload.flags_;
    writer.write_bytes(tag.data_ + payload.offset_, tag.data_ + tag.size_);
    samples.samples_.push_back(std::move(sample));
    return true;
  });
}

// Each sample lasts until the next; the last as long as the first.
void set_flv_durations(fragment_samples_t& samples)
{
  std::vector<sample_t>& list = samples.samples_;
  for(std::size_t i = 0; i + 1 < list.size(); ++i)
  {
    TROV_ASSERT_WHERE(TROV_415, list[i + 1].dts_ >= list[i].dts_,
                      "FLV timestamps go backwards");
    list[i].duration_ = static_cast<uint32_t>(list[i + 1].dts_ - list[i].dts_);
  }
  if(list.size() > 1)
    list.back().duration_ = list.front().duration_;
}

std::shared_ptr<sample_entry_t> flv_mp3_entry(flv_tag_t const& tag)
{
  uint32_t const rate = flv_sound_rates[(tag.data_[0] >> 2) & 3];
  // The lowest FLV rate (5.5 kHz) is below every MP3 rate; an entry of rate
  // 0 would only move the fault to whoever divides by it.
  TROV_ASSERT_WHERE(TROV_415, rate != 0, "Unsupported FLV MP3 sound rate");
  uint32_t const channels = (tag.data_[0] & 1) != 0 ? 2 : 1;
  audio_specific_config_t const asc(mpeg_audio_object_type, rate, channels);
  return create_sample_entry_from_boxes(fourcc::soun, fourcc::mp4a,
                                        write_audio_specific_config(asc));
}

std::shared_ptr<sample_entry_t> flv_aac_entry(flv_tag_t const& tag)
{
  std::vector<uint8_t> const config(tag.data_ + flv_aac_header_size, tag.data_ + tag.size_);
  return create_sample_entry_from_boxes(fourcc::soun, fourcc::mp4a, config);
}

std::shared_ptr<sample_entry_t> flv_avc_entry(flv_tag_t const& tag)
{
  std::vector<uint8_t> const avcC(tag.data_ + flv_avc_header_size, tag.data_ + tag.size_);
  return create_sample_entry_from_boxes(fourcc::vide, fourcc::avc1, avcC);
}

void add_flv_audio_entry(flv_tag_t const& tag, flv_sample_entries_t& entries)
{
  uint32_t const format = flv_sound_format(tag);
  if(format == flv_sound_format_mp3)
    entries.audio_ = flv_mp3_entry(tag);
  else if(format == flv_sound_format_aac && tag.data_[1] == flv_packet_sequence_header)
    entries.audio_ = flv_aac_entry(tag);
}

void add_flv_video_entry(flv_tag_t const& tag, flv_sample_entries_t& entries)
{
  if(tag.data_[0] == flv_avc_key_frame && tag.data_[1] == flv_packet_sequence_header)
    entries.video_ = flv_avc_entry(tag);
}

// A sound track for id 1, else a video track, in milliseconds, with the
// entry that the sequence headers of the tags give.
trak_t trak_from_flv(box_reader::box_t const& mdat, uint32_t track_id)
{
  uint8_t const* const first = mdat.get_payload_data();
  flv_sample_entries_t entries;
  read_flv_sample_entries(first, first + mdat.get_payload_size(), entries);
  bool const audio = track_id == flv_audio_track_id;
  trak_t trak(0, audio ? fourcc::soun : fourcc::vide);
  trak.tkhd_.track_id_ = track_id;
  trak.mdia_.mdhd_.timescale_ = flv_track_timescale;
  std::shared_ptr<sample_entry_t> const& entry = audio ? entries.audio_ : entries.video_;
  if(entry)
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return trak;
}

} // namespace

void read_flv_sample_entries(uint8_t const* first, uint8_t const* last,
                             flv_sample_entries_t& entries)
{
  if(entries.audio_ && entries.video_)
    return;
  for_each_flv_tag(first, last, [&](flv_tag_t const& tag) {
    if(tag.type_ == flv_tag_audio && !entries.audio_)
      add_flv_audio_entry(tag, entries);
    else if(tag.type_ == flv_tag_video && !entries.video_)
      add_flv_video_entry(tag, entries);
    return !(entries.audio_ && entries.video_);
  });
}

sample_table_t load_samples_flv(mp4_process_context_t& /* context */, buckets_t* fragment,
                                 uint32_t track_id)
{
  uint64_t const size = buckets_size(fragment);
  uint8_t const* const data = size == 0 ? nullptr : buckets_flatten(fragment);
  box_reader const top(data, size);
  auto const mdat = box_reader::find(top.begin(), top.end(), make_fourcc("mdat"));
  TROV_ASSERT_WHERE(TROV_415, mdat != top.end(), "F4F fragment without mdat");
  box_reader::box_t const box = *mdat;
  uint8_t const* const first = box.get_payload_data();
  uint8_t const* const last = first + box.get_payload_size();

  fragment_samples_t samples(UINT64_MAX);
  {
    bucket_writer writer(samples.data_.get(), 0);
    read_flv_tags(first, last, track_id == flv_audio_track_id ? flv_tag_audio : flv_tag_video,
                  samples, writer);
  }
  samples.update_base_media_decode_time();
  set_flv_durations(samples);
  return sample_table_t(trak_from_flv(box, track_id), std::move(samples));
}

} // namespace trov
