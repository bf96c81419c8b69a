#include "smooth_hds/hds_flv_tags.h"

#include "codec/aac_util.h"
#include "codec/avc_util.h"
#include "core/mp4_aes.h"
#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_types.h"
#include "core/mp4_util.h"
#include "drm/cpix_evaluate.h"
#include "drm/cpix_util.h"
#include "drm/fragment_iv.h"
#include "manifest/track_description.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/sinf_schi.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "smooth_hds/flv_script_data.h"
#include "smooth_hds/flv_tag.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace trov {

namespace {

constexpr uint32_t flv_ms = 1000;
constexpr uint32_t flv_aes_block = 16;

// Track ids of the track fragments of an HDS fragment.
constexpr uint32_t flv_audio_track_id = 1;
constexpr uint32_t flv_video_track_id = 2;
constexpr uint32_t flv_data_track_id = 3;

// Audio tag headers: MP3 (sound format 2, 16-bit samples, the rate code in
// bits 2-3, stereo in bit 0) and AAC raw frames.
constexpr uint32_t flv_aot_mp3 = 34;
constexpr uint8_t flv_mp3_header_base = 0x22;
constexpr uint8_t flv_aac_header[] = {0xAF, 0x01};
constexpr uint8_t flv_aac_sequence_header[] = {0xAF, 0x00};

// Video tag bodies: frame type and codec id (7: AVC), packet type (0:
// sequence header, 1: NAL units), composition time.
constexpr uint8_t flv_avc_key_frame = 0x17;
constexpr uint8_t flv_avc_inter_frame = 0x27;
constexpr uint8_t flv_avc_nal_units = 0x01;
constexpr uint8_t flv_avc_sequence_header[] = {0x17, 0x00, 0x00, 0x00, 0x00};

// The encryption filter header: one filter named "SE", its parameter size
// (0x11 for an encrypted unit: the flag byte and the IV; 1 for a clear one).
constexpr uint8_t flv_se_filter_name[] = {0x01, 'S', 'E', 0x00};
constexpr uint32_t flv_filter_header_size = sizeof flv_se_filter_name + 3;
constexpr uint32_t flv_se_params_encrypted = 0x11;
constexpr uint32_t flv_se_params_clear = 0x01;
constexpr uint8_t flv_se_encrypted_unit = 0x80;
constexpr uint32_t flv_se_iv_size = 16;

// A track run of one sample with its data offset, duration, size and flags.
constexpr uint32_t flv_trun_flags = trun_data_offset_present |
                                    trun_sample_duration_present |
                                    trun_sample_size_present |
                                    trun_sample_flags_present;

constexpr uint32_t fourcc_adkm = make_fourcc("adkm");

// How a payload goes into its tag.
enum class payload_mode_t
{
  clear,
  adobe,    // already protected input: filter header, bytes unchanged
  encrypted // our AES-128-CBC under the writer's key
};

// The times of one tag: t and u are the tag's and the next tag's time in
// milliseconds; decode_time is the sample's in the track's timescale;
// stamp is the tag's timestamp, t counted from the fragment's origin.
struct tag_times_t
{
  uint64_t t;
  uint64_t u;
  uint64_t decode_time;
  uint64_t stamp;
};

// A sequence-header tag: never filtered, and no track run of its own.
void write_sequence_header_tag(bucket_writer& writer, uint8_t type,
                               uint64_t time_ms, uint8_t const* prefix,
                               std::size_t prefix_size,
                               std::vector<uint8_t> const& config)
{
  uint64_t const data_size = prefix_size + config.size();
  write_flv_tag_header(writer, type, data_size, time_ms);
  writer.write_bytes(prefix, prefix + prefix_size);
  writer.write_vector(config);
  write_flv_previous_tag_size(writer, data_size);
}

// A tag's timestamp: its time counted from the fragment's origin. A track
// that starts before the origin cannot count from it.
uint64_t flv_stamp(uint64_t time_ms, uint64_t origin_ms)
{
  if(time_ms < origin_ms)
    throw exception(TROV_500, "FLV tag time " + std::to_string(time_ms) +
                                " lies before the fragment's origin " +
                                std::to_string(origin_ms));
  return time_ms - origin_ms;
}

// floor(v / d) for a signed v.
__int128 floor_div(__int128 v, __int128 d)
{
  __int128 const q = v / d;
  return (v % d != 0 && v < 0) ? q - 1 : q;
}

// What every kind of track writer is made from.
struct flv_writer_args_t
{
  std::unique_ptr<trov_aes_encoder> encoder_;
  trak_t const& trak_;
  fragment_samples_t::const_iterator first_;
  fragment_samples_t::const_iterator last_;
  uint64_t base_media_decode_time_;
  // The decode time that is presented at 0: the start of a sound track's
  // edit, which FLV audio (no composition time) can only take by moving
  // its tags earlier; 0 for the others.
  uint64_t edit_start_;
  buckets_t* sample_data_;
  traf_t& traf_;
};

class flv_writer : public sample_writer
{
public:
  explicit flv_writer(flv_writer_args_t args)
    : encoder_(std::move(args.encoder_)),
      iv_(encoder_ ? encoder_->get_iv() : uint128_t()),
      trak_(args.trak_),
      current_(args.first_),
      end_(args.last_),
      decode_time_(args.base_media_decode_time_),
      edit_start_(args.edit_start_),
      sample_data_(args.sample_data_),
      traf_(args.traf_)
  {
    TROV_ASSERT(media_timescale() != 0);
    skip_before_edit();
  }

  bool done() const override { return current_ == end_; }

  // A sample that the edit starts inside of is presented from 0.
  uint64_t current_time(uint32_t timescale) const override
  {
    uint64_t const presented = decode_time_ > edit_start_ ? decode_time_ - edit_start_ : 0;
    return rescale_end_time(presented, timescale, media_timescale());
  }

  void write(bucket_writer& writer, uint64_t origin_ms) override
  {
    sample_t const& sample = *current_;
    tag_times_t times;
    times.t = current_time(flv_ms);
    times.stamp = flv_stamp(times.t, origin_ms);
    times.decode_time = decode_time_;
    decode_time_ += sample.duration_;
    ++current_;
    times.u = current_time(flv_ms);
    write_tags(writer, sample, times);
  }

protected:
  virtual void write_tags(bucket_writer& writer, sample_t const& sample,
                          tag_times_t const& times) = 0;

  trak_t const& trak() const { return trak_; }
  buckets_t* sample_data() const { return sample_data_; }
  uint32_t media_timescale() const { return trak_.mdia_.mdhd_.timescale_; }

  sample_entry_t const& entry_of(sample_t const& sample) const
  {
    return trak_.get_sample_entry(sample.sample_description_index_);
  }

  // The tag of a sample: header, the kind's `prefix` bytes, the payload
  // (behind the encryption filter when the tag is encrypted), and its
  // track run.
  void write_media_tag(bucket_writer& writer, uint8_t type,
                       sample_t const& sample, tag_times_t const& times,
                       uint8_t const* prefix, std::size_t prefix_size)
  {
    payload_mode_t const mode = payload_mode(sample);
    uint64_t const size = sample.size_;
    uint64_t payload_size = size;
    uint32_t filter_params = 0;
    if(mode == payload_mode_t::adobe)
    {
      // An empty unit has no byte that says whether it is encrypted.
      TROV_ASSERT_CODE(TROV_415, sample.size_ >= 1);
      uint8_t const first_byte = *buckets_flatten_range(sample_data_, 0, 1);
      filter_params = (first_byte & 0x80) != 0 ? flv_se_params_encrypted
                                               : flv_se_params_clear;
    }
    else if(mode == payload_mode_t::encrypted)
    {
      filter_params = flv_se_params_encrypted;
      payload_size = 1 + flv_se_iv_size + padded_size(size);
    }
    bool const filtered = mode != payload_mode_t::clear;
    uint64_t const data_size =
      prefix_size + (filtered ? flv_filter_header_size : 0) + payload_size;

    write_flv_tag_header(writer, filtered ? type | flv_tag_filter : type,
                         data_size, times.stamp);
    writer.write_bytes(prefix, prefix + prefix_size);
    if(filtered)
    {
      writer.write_bytes(flv_se_filter_name,
                         flv_se_filter_name + sizeof flv_se_filter_name);
      write_flv_u24(writer, filter_params);
    }
    uint64_t const data_offset = writer.written();
    if(mode == payload_mode_t::encrypted)
      write_encrypted_payload(writer, size, times.t);
    else
      writer.write_buckets_prefix(sample_data_, size);
    add_track_run(sample, times, data_offset, payload_size);
    write_flv_previous_tag_size(writer, data_size);
  }

private:
  // The samples presented before 0 (the encoder delay of AAC that a sound
  // track's edit skips) get no tag: FLV audio has no composition time and
  // no tag before 0, and sent at 0 they would make the sound that late.
  void skip_before_edit()
  {
    while(current_ != end_ && decode_time_ + current_->duration_ <= edit_start_)
    {
      buckets_skip(sample_data_, current_->size_);
      decode_time_ += current_->duration_;
      ++current_;
    }
  }

  payload_mode_t payload_mode(sample_t const& sample) const
  {
    std::vector<sinf_t> const& sinfs = entry_of(sample).sinfs_;
    if(!sinfs.empty() && sinfs.front().schm_.scheme_type_ == fourcc_adkm)
      return payload_mode_t::adobe;
    return encoder_ ? payload_mode_t::encrypted : payload_mode_t::clear;
  }

  // PKCS#7: 1 to 16 bytes, a whole block when the size is a multiple.
  static uint64_t padded_size(uint64_t size)
  {
    return size + (flv_aes_block - size % flv_aes_block);
  }

  // The flag byte, the tag's IV (the writer's IV with the tag time in its
  // low half) and the padded sample encrypted in place: the only payload
  // that is copied.
  void write_encrypted_payload(bucket_writer& writer, uint64_t size,
                               uint64_t time_ms)
  {
    uint64_t const padded = padded_size(size);
    uint8_t* const out = writer.allocate(1 + flv_se_iv_size + padded);
    out[0] = flv_se_encrypted_unit;
    uint128_t const iv(iv_.high_, iv_.low_ ^ time_ms);
    write_uint128(out + 1, iv);
    uint8_t* const data = out + 1 + flv_se_iv_size;
    bucket_reader(sample_data_).read(data, size);
    std::fill(data + size, data + padded, static_cast<uint8_t>(padded - size));
    encoder_->set_iv(iv);
    encoder_->code(data, data, padded);
  }

  void add_track_run(sample_t const& sample, tag_times_t const& times,
                     uint64_t data_offset, uint64_t size)
  {
    TROV_ASSERT(data_offset <= uint64_t(std::numeric_limits<int32_t>::max()));
    TROV_ASSERT(times.u - times.t <= std::numeric_limits<uint32_t>::max());
    TROV_ASSERT(size <= std::numeric_limits<uint32_t>::max());
    trun_t trun(0, flv_trun_flags);
    trun.data_offset_ = static_cast<int32_t>(data_offset);
    trun.add_sample(static_cast<uint32_t>(times.u - times.t),
                    static_cast<uint32_t>(size), sample.flags_,
                    rescale_time(sample.cto_, flv_ms, media_timescale()));
    traf_.truns_.push_back(std::move(trun));
  }

  std::unique_ptr<trov_aes_encoder> encoder_;
  uint128_t iv_;
  trak_t trak_;
  fragment_samples_t::const_iterator current_;
  fragment_samples_t::const_iterator end_;
  uint64_t decode_time_;
  uint64_t edit_start_;
  buckets_t* sample_data_;
  traf_t& traf_;
};

class flv_writer_audio : public flv_writer
{
public:
  explicit flv_writer_audio(flv_writer_args_t args)
    : flv_writer(std::move(args))
  {
    audio_specific_config_t const asc =
      get_audio_specific_config(get_audio_sample_entry(trak(), 1));
    if(asc.audio_object_type_ == flv_aot_mp3)
      header_.push_back(mp3_header(asc));
    else
      header_.assign(flv_aac_header, flv_aac_header + sizeof flv_aac_header);
  }

private:
  static uint8_t mp3_header(audio_specific_config_t const& asc)
  {
    uint32_t const rate = asc.get_samplerate();
    uint8_t const rate_code = rate == 11025 ? 1 : rate == 22050 ? 2 : 3;
    uint8_t const stereo = asc.get_channel_count() != 1 ? 1 : 0;
    return static_cast<uint8_t>(flv_mp3_header_base + stereo + 4 * rate_code);
  }

  void write_tags(bucket_writer& writer, sample_t const& sample,
                  tag_times_t const& times) override
  {
    if(!sequence_header_written_ && header_.size() == sizeof flv_aac_header)
      write_sequence_header_tag(writer, flv_tag_audio, times.stamp,
                                flv_aac_sequence_header,
                                sizeof flv_aac_sequence_header,
                                entry_of(sample).codec_config_);
    sequence_header_written_ = true;
    write_media_tag(writer, flv_tag_audio, sample, times, header_.data(),
                    header_.size());
  }

  bool sequence_header_written_ = false;
  std::vector<uint8_t> header_;
};

// The parameter sets that a sample carries in band, added to a copy of the
// record: an avc3 key frame's sequence header must describe them.
avc::avcC_t with_in_band_parameter_sets(avc::avcC_t record,
                                        uint8_t const* first,
                                        uint8_t const* last)
{
  nal_iterator_t it(first, last, record.nal_unit_length_);
  while(!it.at_end())
  {
    uint32_t const size = it.read_nal_size();
    avc::nal_t const nal(it.nal_data(), size);
    if(nal.type() == avc::NAL_SPS)
    {
      rbsp_bitstream_t is = nal.rbsp_reader();
      avc::insert_or_replace_sps(record.sps_, avc::read_sps(is));
    }
    else if(nal.type() == avc::NAL_PPS)
    {
      rbsp_bitstream_t is = nal.rbsp_reader();
      avc::insert_or_replace_pps(record.pps_, avc::read_pps(is, record.sps_));
    }
    it.advance(size);
  }
  return record;
}

class flv_writer_video : public flv_writer
{
public:
  using flv_writer::flv_writer;

private:
  void write_tags(bucket_writer& writer, sample_t const& sample,
                  tag_times_t const& times) override
  {
    bool const sync = is_sync_sample(sample);
    if(sync)
      write_avc_sequence_header(writer, sample, times.stamp);
    uint32_t const ct = flv_composition_time_field(composition_time(sample, times));
    uint8_t const prefix[] = {sync ? flv_avc_key_frame : flv_avc_inter_frame,
                              flv_avc_nal_units, static_cast<uint8_t>(ct >> 16),
                              static_cast<uint8_t>(ct >> 8),
                              static_cast<uint8_t>(ct)};
    write_media_tag(writer, flv_tag_video, sample, times, prefix, sizeof prefix);
  }

  // p - t, where p is the presentation time in milliseconds.
  int64_t composition_time(sample_t const& sample, tag_times_t const& times) const
  {
    uint32_t const timescale = media_timescale();
    __int128 const ticks = __int128(times.decode_time) +
                           (timescale > flv_ms ? 1 : 0) + sample.cto_;
    __int128 const ct = floor_div(ticks * flv_ms, timescale) - times.t;
    // Beyond any 64-bit value: still out of the field's range.
    __int128 const bound = __int128(1) << 40;
    return static_cast<int64_t>(std::max(-bound, std::min(bound, ct)));
  }

  void write_avc_sequence_header(bucket_writer& writer, sample_t const& sample,
                                 uint64_t time_ms)
  {
    sample_entry_t const& entry = entry_of(sample);
    uint32_t const code = entry.get_original_fourcc();
    if(code != fourcc::avc1 && code != fourcc::avc3)
      return;
    auto const& video = dynamic_cast<video_sample_entry_t const&>(entry);
    TROV_ASSERT_WHERE(TROV_415, video.avcC_, "Missing avcC in AVC sample entry");
    std::vector<uint8_t> config;
    if(code == fourcc::avc3)
    {
      uint8_t const* const bytes =
        sample.size_ == 0 ? nullptr
                          : buckets_flatten_range(sample_data(), 0, sample.size_);
      config = with_in_band_parameter_sets(*video.avcC_, bytes,
                                           bytes + sample.size_)
                 .get_fourcc_data();
    }
    else
      config = video.avcC_->get_fourcc_data();
    write_sequence_header_tag(writer, flv_tag_video, time_ms,
                              flv_avc_sequence_header,
                              sizeof flv_avc_sequence_header, config);
  }
};

class flv_writer_data : public flv_writer
{
public:
  using flv_writer::flv_writer;

private:
  void write_tags(bucket_writer& writer, sample_t const& sample,
                  tag_times_t const& times) override
  {
    write_media_tag(writer, flv_tag_script_data, sample, times, nullptr, 0);
  }
};

constexpr uint64_t onfi_block_size = 256;

class onfi_writer : public sample_writer
{
public:
  onfi_writer(uint64_t start_ms, uint64_t end_ms)
    : next_(start_ms), end_(end_ms)
  {
  }

  bool done() const override { return next_ >= end_; }

  uint64_t current_time(uint32_t timescale) const override
  {
    return rescale_end_time(next_, timescale, flv_ms);
  }

  void write(bucket_writer& writer, uint64_t origin_ms) override
  {
    unique_buckets_ptr const body = buckets_create();
    {
      // One block holds the whole body (some 50 bytes), rather than one
      // per field.
      bucket_writer body_writer(body.get(), onfi_block_size);
      write_onfi(body_writer, next_ * 1000);
    }
    uint64_t const size = buckets_size(body.get());
    write_flv_tag_header(writer, flv_tag_script_data, size,
                         flv_stamp(next_, origin_ms));
    writer.write_all_buckets(body.get());
    write_flv_previous_tag_size(writer, size);
    next_ += flv_ms;
  }

private:
  uint64_t next_;
  uint64_t end_;
};

// The encoder of a track that the document selects a key for; none when
// the track stays clear.
std::unique_ptr<trov_aes_encoder> create_flv_encoder(
  flv_encryption_t const& encryption, trak_t const& trak,
  uint64_t base_media_decode_time)
{
  if(encryption.document_ == nullptr)
    return nullptr;
  TROV_ASSERT(!get_opt_sinf(trak));
  optional<cpix::cpix_result_t> const content_key =
    cpix_evaluate(*encryption.document_, trak, encryption.allow_unencrypted_);
  if(!content_key)
    return nullptr;
  TROV_ASSERT(content_key->cek_);
  // Without an IV of the key's own, each fragment starts from one derived
  // from its time and the track: never the same IV for every fragment, and
  // another one for each track under one key.
  uint128_t const iv =
    content_key->explicit_iv_
      ? *content_key->explicit_iv_
      : get_fragment_iv(get_iv_or_default(*content_key), base_media_decode_time,
                        encryption.digest_);
  std::unique_ptr<trov_aes_encoder> encoder =
    create_aes_encoder(aes_mode_cbc, *content_key->cek_);
  encoder->set_iv(iv);
  return encoder;
}

uint32_t flv_track_id(uint32_t handler)
{
  if(handler == fourcc::soun)
    return flv_audio_track_id;
  if(handler == fourcc::vide)
    return flv_video_track_id;
  return flv_data_track_id;
}

} // namespace

sample_writer::~sample_writer() = default;

void sample_writers_t::add(std::unique_ptr<sample_writer> writer)
{
  writers_.push_back(std::move(writer));
}

void sample_writers_t::write_all(bucket_writer& writer)
{
  auto const is_done = [](std::unique_ptr<sample_writer> const& w) {
    return w->done();
  };
  writers_.erase(std::remove_if(writers_.begin(), writers_.end(), is_done),
                 writers_.end());
  while(!writers_.empty())
  {
    // The first among equals: min_element keeps the earliest on ties.
    auto const next = std::min_element(
      writers_.begin(), writers_.end(),
      [](std::unique_ptr<sample_writer> const& a,
         std::unique_ptr<sample_writer> const& b) {
        return a->current_time(flv_ms) < b->current_time(flv_ms);
      });
    (*next)->write(writer, origin_ms_);
    if((*next)->done())
      writers_.erase(next);
  }
}

std::unique_ptr<sample_writer> create_onfi_writer(uint64_t start_ms,
                                                  uint64_t end_ms)
{
  return std::make_unique<onfi_writer>(start_ms, end_ms);
}

void add_track_writer(sample_writers_t& writers, trak_t const& trak,
                      fragment_samples_t::const_iterator first,
                      fragment_samples_t::const_iterator last,
                      uint64_t base_media_decode_time, buckets_t* sample_data,
                      moof_t& moof, flv_encryption_t const& encryption)
{
  if(!is_supported_by_output(trak, playout_format_hds))
    throw exception(TROV_400, "Unsupported codec for HDS (" +
                                fourcc_to_string(trak.get_sample_entry(1)
                                                   .get_original_fourcc()) +
                                ")");
  std::unique_ptr<trov_aes_encoder> encoder =
    create_flv_encoder(encryption, trak, base_media_decode_time);

  uint32_t const handler = trak.mdia_.hdlr_.handler_type_;
  traf_t& traf = moof.add_traf(flv_track_id(handler), 1);
  traf.truns_.reserve(static_cast<std::size_t>(std::distance(first, last)));

  uint64_t const edit_start = handler == fourcc::soun ? trak.edts_.get_media_time() : 0;
  flv_writer_args_t args{std::move(encoder), trak, first, last, base_media_decode_time,
                         edit_start, sample_data, traf};
  if(handler == fourcc::soun)
    writers.add(std::make_unique<flv_writer_audio>(std::move(args)));
  else if(handler == fourcc::vide)
    writers.add(std::make_unique<flv_writer_video>(std::move(args)));
  else
    writers.add(std::make_unique<flv_writer_data>(std::move(args)));
}

} // namespace trov
