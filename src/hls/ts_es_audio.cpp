// Audio elementary streams: AAC with ADTS headers, AC-3, E-AC-3, DTS and
// MPEG audio frames as stored, with HLS sample encryption of AAC, AC-3 and
// E-AC-3 frames when the segment asks for it.

#include "hls/ts_es_writers.h"

#include "codec/aac_util.h"
#include "codec/dts_util.h"
#include "codec/ec3_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "hls/ts_descriptors.h"
#include "manifest/smooth_description.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_sample_table.h"

#include <bitset>
#include <cstring>
#include <vector>

namespace trov {

namespace {

// An audio PES of the frame-appending writers is closed once it spans this
// many packets.
constexpr uint32_t max_audio_pes_packets = 16;

// Common base of the audio writers. It offers two services: begin_appending lets several frames
// share a PES, and write_frame encrypts a frame where the muxer has an encoder. The sample table
// is held by reference and must outlive the stream.
class audio_stream_t : public mpegts_stream_t
{
public:
  audio_stream_t(mpegts_muxer_t& muxer, uint8_t stream_id, sample_table_t& track,
                 buckets_t* buckets)
    : mpegts_stream_t(muxer, stream_id, ts_audio_pid, buckets), track_(track)
  {
  }

protected:
  // Sample entries are numbered from 1. The descriptors are made from the first, even if later
  // samples refer to another.
  sample_entry_t const& entry() const { return track_.trak_.get_sample_entry(1); }

  // The presence of the encoder is the one switch for stream type, descriptors and frame
  // encryption, so it must not change between writing the PMT and writing the frames.
  bool sample_aes() const { return muxer_.encoder_ != nullptr; }

  // Frames are appended to the open PES until it spans 16 packets.
  void begin_appending(sample_t const& sample, uint64_t dts, uint64_t pts)
  {
    // The limit is tested before a frame is added, so a frame is not divided by it and a PES may
    // end up longer than 16 packets. The PES gets the times of the frame that opens it.
    if(new_pes_ || payload_.pes_packets() >= max_audio_pes_packets)
    {
      payload_.begin_pes(dts, pts, muxer_.options_.optimized_,
                         is_sync_sample(sample), true);
      new_pes_ = false;
    }
  }

  // A frame clear or under the audio encryption rule.
  void write_frame(uint8_t const* first, uint8_t const* last, uint64_t dts,
                   uint64_t pts)
  {
    // Up to 16 bytes lie wholly in the clear leader of the encryption rule, so such frames need no
    // copy.
    if(!sample_aes() || last - first <= 16)
    {
      payload_.write(first, last, dts, pts);
      return;
    }
    // Encryption works in place while the sample's bytes are const, hence the private copy.
    std::vector<uint8_t> frame(first, last);
    sample_aes_encrypt_frame(*muxer_.encoder_, frame.data(),
                             frame.data() + frame.size());
    payload_.write(frame.data(), frame.data() + frame.size(), dts, pts);
  }

  sample_table_t& track_;
};

// Puts an ADTS header before each stored frame. The header is written apart from the frame, so it
// stays clear and the 16 clear bytes of an encrypted frame are counted from behind it.
class aac_stream_t : public audio_stream_t
{
public:
  aac_stream_t(mpegts_muxer_t& muxer, sample_table_t& track, buckets_t* buckets)
    : audio_stream_t(muxer, pes_stream_id_audio, track, buckets)
  {
  }

  // 0x0F is AAC with ADTS headers; 0xCF is its sample-encrypted form, which needs the two extra
  // descriptors below.
  uint8_t get_stream_type() const override { return sample_aes() ? 0xCF : 0x0F; }

  uint8_t* write_descriptors(uint8_t* out, uint8_t* last) const override
  {
    if(sample_aes())
    {
      out = write_private_data_indicator(out, last, entry());
      out = write_apad_registration(out, last, entry(), entry().codec_config_);
    }
    out = write_language_descriptor(out, last, track_.trak_);
    return write_max_bitrate_descriptor(out, last, track_.trak_);
  }

  void write(sample_t const& sample, uint8_t const* first, uint8_t const* last,
             uint64_t dts, uint64_t pts) override
  {
    begin_appending(sample, dts, pts);
    // The header is rebuilt only when the sample entry changes; between changes just its length
    // field is updated.
    if(sample.sample_description_index_ != description_index_)
    {
      audio_sample_entry_t const& audio =
        get_audio_sample_entry(track_.trak_, sample.sample_description_index_);
      write_adts_header(adts_, get_audio_specific_config(audio), 0);
      description_index_ = sample.sample_description_index_;
    }
    uint64_t const size = static_cast<uint64_t>(last - first);
    // The ADTS length field counts the header as well, so both are added before the comparison.
    // This has to come before the size is narrowed to 32 bits and stored.
    TROV_ASSERT_WHERE(TROV_415, size + adts_header_size <= adts_max_frame_length,
                      "aac_frame_length");
    set_adts_frame_length(adts_, static_cast<uint32_t>(size));
    payload_.write(adts_, adts_ + adts_header_size, dts, pts);
    write_frame(first, last, dts, pts);
  }

private:
  // Entries count from 1, so 0 matches none and the first sample builds the header.
  uint32_t description_index_ = 0;
  uint8_t adts_[adts_header_size] = {};
};

// MPEG audio frames carry their own headers.
class mp4a_stream_t : public audio_stream_t
{
public:
  mp4a_stream_t(mpegts_muxer_t& muxer, sample_table_t& track, buckets_t* buckets)
    : audio_stream_t(muxer, pes_stream_id_audio, track, buckets)
  {
  }

  uint8_t get_stream_type() const override { return 0x03; }

  uint8_t* write_descriptors(uint8_t* out, uint8_t* last) const override
  {
    return write_language_descriptor(out, last, track_.trak_);
  }

  void write(sample_t const& sample, uint8_t const* first, uint8_t const* last,
             uint64_t dts, uint64_t pts) override
  {
    // Frames share a PES as in the AAC stream, but go out exactly as stored.
    begin_appending(sample, dts, pts);
    payload_.write(first, last, dts, pts);
  }
};

// One PES per frame.
class frame_stream_t : public audio_stream_t
{
public:
  using audio_stream_t::audio_stream_t;

  void write(sample_t const& sample, uint8_t const* first, uint8_t const* last,
             uint64_t dts, uint64_t pts) override
  {
    payload_.begin_pes(dts, pts, false, is_sync_sample(sample), true);
    // Two conditions must hold for encryption: the codec's class sets encrypts_, and write_frame
    // finds an encoder.
    if(encrypts_)
      write_frame(first, last, dts, pts);
    else
      payload_.write(first, last, dts, pts);
  }

protected:
  // Set in the constructors of the codecs that have a sample-encrypted stream type; the others
  // leave it false.
  bool encrypts_ = false;
};

class ac3_stream_t : public frame_stream_t
{
public:
  ac3_stream_t(mpegts_muxer_t& muxer, sample_table_t& track, buckets_t* buckets,
               std::vector<uint8_t> const& first_sample)
    : frame_stream_t(muxer, pes_stream_id_private_1, track, buckets)
  {
    encrypts_ = true;
    if(sample_aes() && !first_sample.empty())
    {
      // The setup data of AC-3 is the start of a frame, not the decoder configuration that AAC and
      // E-AC-3 use. A first sample of exactly 10 bytes suffices; an empty one skips the check and
      // leaves the setup empty. The bytes are copied, so the sample need not outlive the
      // constructor.
      TROV_ASSERT_WHERE(TROV_500, first_sample.size() >= 10, "size >= 10");
      setup_.assign(first_sample.begin(), first_sample.begin() + 10);
    }
  }

  uint8_t get_stream_type() const override { return sample_aes() ? 0xC1 : 0x81; }

  uint8_t* write_descriptors(uint8_t* out, uint8_t* last) const override
  {
    if(sample_aes())
    {
      out = write_private_data_indicator(out, last, entry());
      out = write_apad_registration(out, last, entry(), setup_);
    }
    else
    {
      // The single byte holds the flags of the optional fields; zero says that none follow.
      static constexpr uint8_t ac3[] = {0x00};
      out = write_descriptor(out, last, 0x6A, ac3, sizeof ac3);
    }
    return write_language_descriptor(out, last, track_.trak_);
  }

private:
  std::vector<uint8_t> setup_;
};

class ec3_stream_t : public frame_stream_t
{
public:
  // The reference to the entry stays valid only as long as the track keeps its sample entries in
  // place.
  ec3_stream_t(mpegts_muxer_t& muxer, sample_table_t& track, buckets_t* buckets)
    : frame_stream_t(muxer, pes_stream_id_private_1, track, buckets),
      audio_(get_audio_sample_entry(track.trak_, 1))
  {
    encrypts_ = true;
  }

  uint8_t get_stream_type() const override { return sample_aes() ? 0xC2 : 0x87; }

  uint8_t* write_descriptors(uint8_t* out, uint8_t* last) const override
  {
    if(sample_aes())
    {
      out = write_private_data_indicator(out, last, entry());
      out = write_apad_registration(out, last, entry(), audio_.codec_config_);
    }
    else
    {
      std::vector<uint8_t> const& config = audio_.codec_config_;
      dec3_t const dec3(config.data(), config.size());
      uint32_t const acmod = dec3.get_acmod();
      // Maps the coding mode to the descriptor's channel code: 0 (dual mono) gives 1, 1 (mono)
      // gives 0, 2 (stereo) gives 2, and the modes with more channels give 4.
      uint32_t const channels = acmod == 0 ? 1 : acmod == 1 ? 0 : acmod == 2 ? 2 : 4;
      std::string const& language = track_.trak_.mdia_.mdhd_.language_;
      bool const has_language = language != "und" && language.size() == 3;
      // The top bit of the third byte tells that a language follows, so it must agree with the
      // insertion below. Mode 7, bsmod 0, bsid 16 and "eng" give C0 C4 90 and the three letters.
      std::vector<uint8_t> body = {
        0xC0, static_cast<uint8_t>(0xC0 | dec3.get_bsmod() << 3 | channels),
        static_cast<uint8_t>(dec3.get_bsid() | (has_language ? 0x80 : 0))};
      if(has_language)
        body.insert(body.end(), language.begin(), language.end());
      out = write_descriptor(out, last, 0xCC, body.data(), body.size());
    }
    return write_language_descriptor(out, last, track_.trak_);
  }

private:
  audio_sample_entry_t const& audio_;
};

class dts_stream_t : public frame_stream_t
{
public:
  dts_stream_t(mpegts_muxer_t& muxer, sample_table_t& track, buckets_t* buckets)
    : frame_stream_t(muxer, pes_stream_id_private_1, track, buckets),
      audio_(get_audio_sample_entry(track.trak_, 1))
  {
  }

  uint8_t get_stream_type() const override { return 0x06; }

  uint8_t* write_descriptors(uint8_t* out, uint8_t* last) const override
  {
    out = write_language_descriptor(out, last, track_.trak_);
    std::vector<uint8_t> const& config = audio_.codec_config_;
    // The size is checked before the configuration is parsed, since the parser is given the raw
    // bytes.
    TROV_ASSERT(config.size() >= ddts_min_size);
    ddts_t const ddts(ddts_i(config.data(), config.size()));
    std::string const& language = track_.trak_.mdia_.mdhd_.language_;
    bool const has_language = language != "und" && language.size() == 3;
    uint32_t const construction = ddts.stream_construction_;
    // The ranges overlap: a construction up to 4 has a core only, 5 to 16 has both parts, and
    // above 16 only the substream.
    bool const core = construction <= 16;
    bool const substream = construction > 4;
    uint32_t const rate_index = dts::get_samplerate_index(ddts.sampling_frequency_);
    // Kilobits per second, cut to the 13 bits that the record has for it. 1509000 becomes 1509,
    // which the record splits into 23 (upper 7 bits) and 37 (lower 6 bits), stored without a
    // language as 17 94.
    uint32_t const kbps = (ddts.avg_bitrate_ / 1000) & 0x1FFF;

    std::vector<uint8_t> body = {static_cast<uint8_t>((core ? 0x80 : 0) |
                                                      (substream ? 0x40 : 0))};
    // Appends one length-prefixed record. The length is taken after the optional language went in,
    // so it is 5 or 8.
    auto record = [&](uint32_t channels, uint32_t lfe, bool vbr) {
      std::vector<uint8_t> r = {
        static_cast<uint8_t>(channels),
        static_cast<uint8_t>(lfe << 7 | rate_index << 3 | 0x04),
        static_cast<uint8_t>(construction << 3 | (vbr ? 0x04 : 0)),
        static_cast<uint8_t>((has_language ? 0x80 : 0) | (kbps >> 6)),
        static_cast<uint8_t>((kbps << 2) & 0xFC)};
      if(has_language)
        r.insert(r.end(), language.begin(), language.end());
      body.push_back(static_cast<uint8_t>(r.size()));
      body.insert(body.end(), r.begin(), r.end());
    };
    // The records follow in the order of the flags in the first body byte, core before substream,
    // which is how a reader tells them apart.
    if(core)
      record(ddts.get_channel_count(), ddts.core_lfe_present_, false);
    if(substream)
    {
      // Each bit of the pairs mask stands for two speakers and each of the singles mask for one:
      // two pair bits and one single bit make 5 channels. The LFE is reported by its own flag.
      uint32_t const layout = ddts.channel_layout_;
      uint32_t const channels =
        2 * static_cast<uint32_t>(std::bitset<16>(layout & dts_channel_layout_pairs).count()) +
        static_cast<uint32_t>(std::bitset<16>(layout & dts_channel_layout_singles).count());
      // The substream counts as variable-rate when its maximum and average bit rates differ.
      record(channels, (layout & dts_channel_layout_lfe) ? 1 : 0,
             ddts.max_bitrate_ != ddts.avg_bitrate_);
    }
    return write_descriptor(out, last, 0x7B, body.data(), body.size());
  }

private:
  audio_sample_entry_t const& audio_;
};

// Fallback for codes without a class of their own: frames go out as stored, one per PES, and
// encrypts_ stays false.
class copy_audio_stream_t : public frame_stream_t
{
public:
  copy_audio_stream_t(mpegts_muxer_t& muxer, sample_table_t& track, buckets_t* buckets)
    : frame_stream_t(muxer, pes_stream_id_audio, track, buckets)
  {
  }

  uint8_t get_stream_type() const override { return 0x06; }
};

} // namespace

// Chooses the writer by the Smooth code of the first sample entry. An unknown code is not an error
// but gets the copying stream. Only the AC-3 writer looks at `first_sample`.
std::unique_ptr<mpegts_stream_t> create_audio_stream(
  mpegts_muxer_t& muxer, sample_table_t& track, buckets_t* buckets,
  std::vector<uint8_t> const& first_sample)
{
  uint32_t const code = get_smooth_fourcc(track.trak_.get_sample_entry(1));
  if(code == make_fourcc("AACL") || code == make_fourcc("AACH") ||
     code == make_fourcc("AACP"))
    return std::make_unique<aac_stream_t>(muxer, track, buckets);
  if(code == make_fourcc("ac-3") || code == make_fourcc("AC-3"))
    return std::make_unique<ac3_stream_t>(muxer, track, buckets, first_sample);
  if(code == make_fourcc("EC-3"))
    return std::make_unique<ec3_stream_t>(muxer, track, buckets);
  if(code == make_fourcc("dtsc") || code == make_fourcc("dtse") ||
     code == make_fourcc("dtsh") || code == make_fourcc("dtsl"))
    return std::make_unique<dts_stream_t>(muxer, track, buckets);
  if(code == make_fourcc("mp4a"))
    return std::make_unique<mp4a_stream_t>(muxer, track, buckets);
  return std::make_unique<copy_audio_stream_t>(muxer, track, buckets);
}

} // namespace trov
