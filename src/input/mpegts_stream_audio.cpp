// The AAC (ADTS) and MPEG audio stream builders.

#include "codec/aac_util.h"
#include "codec/mpeg_audio_header.h"
#include "core/mp4_exception.h"
#include "input/mpegts_stream_ca.h"
#include "input/mpegts_stream_kinds.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <algorithm>
#include <utility>

namespace trov {
namespace mpegts {

namespace {

constexpr uint32_t mp4a = make_fourcc("mp4a");

// Stores an ADTS frame without its header. The first frame's header becomes the codec
// configuration, and once a CA unit has arrived each sample also takes the next record of ca_.
class aac_stream_t : public mp4_stream_t
{
public:
  aac_stream_t(sample_t const& sample, mp4_sample_callback_t callback)
    : mp4_stream_t(fourcc::soun, mp4a, sample, std::move(callback))
  {
  }

  // One ADTS frame; its times are already in samples of its rate.
  void on_sample(uint64_t dts, int32_t cto, buckets_t* buckets, uint64_t position,
                 uint32_t size) override
  {
    require_dts(dts, "aac_stream_t::on_sample");
    uint64_t const bucket_size = buckets_size(buckets);
    TROV_ASSERT_WHERE(TROV_415, bucket_size >= 7, "Missing ADTS header");
    uint8_t header[adts_header_size];
    copy_prefix(buckets, header);
    adts_header_i const adts(header);
    TROV_ASSERT_WHERE(TROV_415, adts.get_syncword() == 0xfff, "Missing ADTS syncword");
    uint32_t const aac_frame_length = adts.get_aac_frame_length();
    uint32_t const header_size = adts.get_header_size();
    // Keeps the subtraction for size_ below from wrapping: a frame of 371 bytes with a 7-byte
    // header stores 364.
    TROV_ASSERT_WHERE(TROV_415, aac_frame_length >= header_size, "Invalid ADTS frame length");
    TROV_ASSERT_WHERE(TROV_415, bucket_size >= aac_frame_length, "Missing ADTS data");
    // A unit is exactly one frame; a second frame in it would fail here.
    TROV_ASSERT_WHERE(TROV_415, bucket_size == aac_frame_length, "Garbage following AAC data");

    uint32_t const rate = aac_sampling_frequency(adts.get_sampling_frequency_index());
    TROV_ASSERT_WHERE(TROV_415, rate != 0, "Invalid ADTS sampling_frequency_index");
    // The incoming dts counts samples at this rate, so the rate itself is the timescale.
    trak_.mdia_.mdhd_.timescale_ = rate;
    if(sample_entry_->codec_config_.empty())
      sample_entry_->codec_config_ = audio_specific_config_from_adts(header, adts_header_size);

    // Filled by hand, since new_sample would rescale the times from 90 kHz.
    sample_t sample = sample_;
    sample.dts_ = dts;
    sample.duration_ = 0;
    sample.cto_ = cto;
    sample.sample_description_index_ = 1;
    sample.pos_ = mdat_writer_.written();
    sample.flags_ = independent_sample_flags;
    sample.size_ = aac_frame_length - header_size;
    buckets_skip(buckets, header_size);
    mdat_writer_.write_all_buckets(buckets);
    // Needs size_, which write_aux compares with the record, and must come before add_sample,
    // which stores a copy with the auxiliary position and size.
    if(ca_.active())
      protect(sample);
    add_sample(sample, position, size);
  }

  // The unit's times are ignored: its records are matched to the following frames by order alone.
  void on_ca_data(uint32_t ca_system_id, uint64_t /*dts*/, int32_t /*cto*/,
                  buckets_t* buckets, uint64_t /*position*/, uint32_t /*size*/) override
  {
    ca_.on_ca_data(*this, ca_system_id, buckets);
  }

private:
  // The header is not stored: its clear bytes leave the first subsample.
  void protect(sample_t& sample)
  {
    senc_t::sample_t record = ca_.next_record(*this);
    TROV_ASSERT_WHERE(TROV_415, !record.subsamples_.empty(), "Missing subsample");
    TROV_ASSERT_WHERE(TROV_415, record.subsamples_[0].clear_bytes_ == 7,
                      "ADTS header must be in the clear");
    // The record counts the 7 header bytes as clear, but they are not stored. A frame of 371 bytes
    // listed as 7 clear and 364 protected becomes 0 and 364, which adds up to size_ as write_aux
    // demands.
    record.subsamples_[0].clear_bytes_ = 0;
    ca_.write_aux(*this, sample, record);
  }

  // Inactive until the first unit for this stream; a later unit replaces the records.
  ca_4b13_records_t ca_;

  static void copy_prefix(buckets_t* buckets, uint8_t* header)
  {
    uint8_t const* const p = buckets_flatten_range(buckets, 0, adts_header_size);
    std::copy(p, p + adts_header_size, header);
  }
};

// Stores MPEG audio frames whole, header included. The frame size comes from the header and the
// unit must match it exactly.
class mpg_stream_t : public mp4_stream_t
{
public:
  mpg_stream_t(sample_t const& sample, mp4_sample_callback_t callback)
    : mp4_stream_t(fourcc::soun, mp4a, sample, std::move(callback))
  {
  }

  // One MPEG audio frame.
  void on_sample(uint64_t dts, int32_t cto, buckets_t* buckets, uint64_t position,
                 uint32_t size) override
  {
    require_dts(dts, "mpg_stream_t::on_sample");
    uint64_t const bucket_size = buckets_size(buckets);
    TROV_ASSERT_WHERE(TROV_415, bucket_size >= 4, "Missing MPEG header");
    mpeg_audio_header_t const header(
      buckets_flatten_range(buckets, 0, mpeg_audio_header_size));
    sample_t sample = new_sample(dts, cto);
    sample.size_ = get_mpeg_audio_frame_size(header);
    TROV_ASSERT_WHERE(TROV_415, sample.size_ >= mpeg_audio_header_size,
                      "Invalid MPEG audio header");
    TROV_ASSERT_WHERE(TROV_415, bucket_size >= sample.size_, "Missing MPEG data");
    // With a frame size of 417, a unit of 834 bytes holding two frames fails here.
    TROV_ASSERT_WHERE(TROV_415, bucket_size == sample.size_, "Garbage following MPEG data");
    sample.flags_ = independent_sample_flags;
    // Done for the first frame; later frames leave the entry as it is.
    if(sample_entry_->codec_config_.empty())
      configure(header);
    mdat_writer_.write_all_buckets(buckets);
    add_sample(sample, position, size);
  }

private:
  void configure(mpeg_audio_header_t const& header)
  {
    // MPEG-4 audio object type 34 is Layer III.
    constexpr uint32_t mpeg_audio_object_type = 34;
    // Channel mode 3 is single channel; the stereo, joint stereo and dual channel modes count as
    // two.
    uint32_t const channels = header.get_channel_mode() == 3 ? 1 : 2;
    audio_specific_config_t const asc(mpeg_audio_object_type,
                                      get_mpeg_audio_samplerate(header), channels);
    sample_entry_->avg_bitrate_ = get_mpeg_audio_bitrate(header);
    sample_entry_->codec_config_ = write_audio_specific_config(asc);
  }
};

} // namespace

std::shared_ptr<mp4_stream_t> create_aac_stream(sample_t const& sample,
                                                mp4_sample_callback_t callback)
{
  return std::make_shared<aac_stream_t>(sample, std::move(callback));
}

std::shared_ptr<mp4_stream_t> create_mpg_stream(sample_t const& sample,
                                                mp4_sample_callback_t callback)
{
  return std::make_shared<mpg_stream_t>(sample, std::move(callback));
}

} // namespace mpegts
} // namespace trov
