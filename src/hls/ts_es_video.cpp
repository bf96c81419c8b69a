// Video elementary streams: H.264 and HEVC in Annex B form with access unit
// delimiters and parameter sets, any other video copied as it is.

#include "hls/ts_es_writers.h"

#include "codec/avc_parameter_sets.h"
#include "codec/avc_util.h"
#include "codec/hvc_util.h"
#include "core/mp4_aes.h"
#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "hls/ts_descriptors.h"
#include "manifest/track_type.h"
#include "metadata/id3_writer.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_sample_table.h"

#include <vector>

namespace trov {

namespace {

// Users that want the three-byte form 00 00 01 pass start_code + 1 and keep the same end.
constexpr uint8_t start_code[] = {0x00, 0x00, 0x00, 0x01};

// NAL unit types of H.264.
constexpr uint32_t avc_slice = 1;
constexpr uint32_t avc_idr = 5;
constexpr uint32_t avc_sei = 6;
constexpr uint32_t avc_sps = 7;
constexpr uint32_t avc_pps = 8;
constexpr uint32_t avc_aud = 9;
constexpr uint32_t avc_filler = 12;

constexpr uint32_t hevc_aud = 35;
constexpr uint32_t hevc_nal_header_bytes = 2;

class video_stream_t : public mpegts_stream_t
{
public:
  video_stream_t(mpegts_muxer_t& muxer, sample_table_t& track, buckets_t* buckets)
    : mpegts_stream_t(muxer, pes_stream_id_video, ts_video_pid, buckets),
      track_(track)
  {
  }

protected:
  // Appends to the PES that is open, so a writer must have called begin_pes for the sample first.
  void put(uint8_t const* first, uint8_t const* last, uint64_t dts, uint64_t pts)
  {
    payload_.write(first, last, dts, pts);
  }

  sample_table_t& track_;
};

class avc1_stream_t : public video_stream_t
{
public:
  using video_stream_t::video_stream_t;

  uint8_t get_stream_type() const override
  {
    // The type announces sample encryption when the segment has an encoder, 0xDB in place of the
    // plain H.264 0x1B, and write_descriptors tests the same pointer.
    return muxer_.encoder_ != nullptr ? 0xDB : 0x1B;
  }

  uint8_t* write_descriptors(uint8_t* out, uint8_t* last) const override
  {
    if(muxer_.encoder_ != nullptr)
      out = write_private_data_indicator(out, last,
                                         track_.trak_.get_sample_entry(1));
    return write_max_bitrate_descriptor(out, last, track_.trak_);
  }

  void write(sample_t const& sample, uint8_t const* first, uint8_t const* last,
             uint64_t dts, uint64_t pts) override
  {
    video_sample_entry_t const& entry = sample_entry(sample.sample_description_index_);
    uint32_t const length_size =
      entry.avcC_ ? entry.avcC_->nal_unit_length_ : 4;
    ts_mux_options_t const& options = muxer_.options_;

    bool idr = false, sps = false, pps = false;
    // A first pass only looks at unit types, because begin_pes and the parameter set decision need
    // the answers before a byte of the sample is written.
    for(nal_iterator_t it(first, last, length_size); !it.at_end();)
    {
      uint32_t const size = it.read_nal_size();
      uint32_t const type = it.nal_data()[0] & 0x1F;
      idr |= type == avc_idr;
      sps |= type == avc_sps;
      pps |= type == avc_pps;
      it.advance(size);
    }

    // An IDR picture may not continue in the previous PES's last packet: continue_pes leaves the
    // adaptation flags as they are, so only a fresh packet can carry the random access flag.
    payload_.begin_pes(dts, pts, options.optimized_ && !idr, idr, true);
    static constexpr uint8_t aud[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
    // Optimised output drops the leading zero byte, which leaves the delimiter at five bytes
    // instead of six.
    put(aud + (options.optimized_ ? 1 : 0), aud + sizeof aud, dts, pts);

    // Only avc1 entries get the sets of the record; avc3 streams carry theirs in the samples. If
    // one kind is missing, the whole record is written, and the sets found in the sample still
    // follow in the second pass.
    if(idr && entry.avcC_ && entry.fourcc_ == make_fourcc("avc1") &&
       (!sps || !pps))
    {
      if(options.pass_sei_)
      {
        for(avc::sps_t const& record : entry.avcC_->sps_)
        {
          std::vector<uint8_t> const nal = avc::write_sps(record);
          if(bucket_writer* tag = muxer_.metadata_tag_at(dts))
            id3::write_priv_sps_rbsp(*tag, nal.data(), nal.data() + nal.size());
        }
      }
      std::vector<uint8_t> const sets = entry.avcC_->to_annexb();
      put(sets.data(), sets.data() + sets.size(), dts, pts);
    }

    for(nal_iterator_t it(first, last, length_size); !it.at_end();)
    {
      uint32_t const size = it.read_nal_size();
      uint8_t const* nal = it.nal_data();
      uint8_t const* end = nal + size;
      it.advance(size);
      // Annex B does not let a unit end in a zero byte, since it would run into the next start
      // code: 65 88 00 00 is written as 65 88. A unit of nothing but zeros, or an empty one, is
      // skipped, so nal[0] below can be read.
      while(end != nal && end[-1] == 0)
        --end;
      if(end == nal)
        continue;
      uint32_t const type = nal[0] & 0x1F;
      // The delimiter for this access unit is already out, and a stored one would be a second;
      // filler carries no picture data.
      if(type == avc_aud || type == avc_filler)
        continue;
      if(type == avc_sei && options.pass_sei_)
      {
        if(bucket_writer* tag = muxer_.metadata_tag_at(dts))
          id3::write_priv_sei_rbsp(*tag, nal, end);
      }
      bool const long_code = type == avc_sps || type == avc_pps;
      put(long_code ? start_code : start_code + 1, start_code + sizeof start_code,
          dts, pts);
      // The length is taken after the zeros are trimmed. From 49 bytes on, more than 16 bytes
      // remain behind the 32 clear ones (49 - 32 = 17), so there is a block to encrypt.
      if(muxer_.encoder_ != nullptr && (type == avc_slice || type == avc_idr) &&
         end - nal >= 49)
        write_encrypted(nal, end, dts, pts);
      else
        put(nal, end, dts, pts);
    }
  }

private:
  // The sample description of `index`, looked up once for the run of
  // samples that share it.
  video_sample_entry_t const& sample_entry(uint32_t index)
  {
    // The null test makes the first call look up the entry whatever its index is, so the initial
    // entry_index_ of 0 never counts as a match.
    if(entry_ == nullptr || index != entry_index_)
    {
      entry_ = &get_video_sample_entry(track_.trak_, index);
      entry_index_ = index;
    }
    return *entry_;
  }

  video_sample_entry_t const* entry_ = nullptr;
  uint32_t entry_index_ = 0;

  // The unit is encrypted as it is stored, emulation prevention and all,
  // and emulation prevention is then applied over the result: a player
  // removes that, decrypts, and hands its decoder the unit as stored.
  void write_encrypted(uint8_t const* nal, uint8_t const* end, uint64_t dts,
                       uint64_t pts)
  {
    // Encryption works in place and the sample bytes are const, hence the copy.
    std::vector<uint8_t> unit(nal, end);
    sample_aes_encrypt_nal(*muxer_.encoder_, unit.data(), unit.data() + unit.size());
    // Emulation prevention adds at most one byte for every two of the input, so a unit of 100
    // bytes needs no more than 150 and gets 151.
    std::vector<uint8_t> escaped(unit.size() * 3 / 2 + 1);
    uint32_t zeros = 0;
    uint8_t* escaped_end = avc::copy_with_emulation_prevention(
      escaped.data(), unit.data(), unit.data() + unit.size(), zeros);
    put(escaped.data(), escaped_end, dts, pts);
  }
};

class hvc1_stream_t : public video_stream_t
{
public:
  hvc1_stream_t(mpegts_muxer_t& muxer, sample_table_t& track, buckets_t* buckets)
    : video_stream_t(muxer, track, buckets)
  {
    // The record of the first entry is copied once and serves the whole stream: the descriptor,
    // the parameter sets and the length size in write all come from it. An entry without a record
    // leaves hvcC_ as constructed.
    video_sample_entry_t const& entry = get_video_sample_entry(track.trak_, 1);
    if(entry.hvcC_)
      hvcC_ = *entry.hvcC_;
  }

  uint8_t get_stream_type() const override { return 0x24; }

  uint8_t* write_descriptors(uint8_t* out, uint8_t* last) const override
  {
    // The HEVC video descriptor: profile, compatibility, constraint flags
    // and level of the record, no temporal subset, HDR/WCG unknown.
    uint8_t body[13];
    // Two bits of profile space, one of tier and five of profile share the byte: space 0, tier 1
    // and profile 2 give 0x22.
    body[0] = static_cast<uint8_t>((hvcC_.general_profile_space_ & 3) << 6 |
                                   (hvcC_.general_tier_flag_ & 1) << 5 |
                                   (hvcC_.general_profile_idc_ & 0x1F));
    uint32_t const compatibility = hvcC_.general_profile_compatibility_flags_;
    // The 32 flags go out most significant byte first, whatever the byte order of the machine.
    body[1] = static_cast<uint8_t>(compatibility >> 24);
    body[2] = static_cast<uint8_t>(compatibility >> 16);
    body[3] = static_cast<uint8_t>(compatibility >> 8);
    body[4] = static_cast<uint8_t>(compatibility);
    for(int i = 0; i != 6; ++i)
      body[5 + i] = hvcC_.general_constraint_indicator_flags_[i];
    body[11] = hvcC_.general_level_idc_;
    body[12] = 0x1F;
    return write_descriptor(out, last, 0x38, body, sizeof body);
  }

  void write(sample_t const& sample, uint8_t const* first, uint8_t const* last,
             uint64_t dts, uint64_t pts) override
  {
    // Unlike the H.264 writer, this one takes the random access point from the sample table's view
    // of the sample and not from its unit types.
    bool const sync = is_sync_sample(sample);
    payload_.begin_pes(dts, pts, muxer_.options_.optimized_ && !sync, sync, true);
    // The two header bytes 46 01 hold the type in bits 1 to 6 of the first: 35 << 1 is 0x46. The
    // loop below undoes the same shift.
    static constexpr uint8_t aud[] = {0x00, 0x00, 0x00, 0x01, 0x46, 0x01, 0x50};
    put(aud, aud + sizeof aud, dts, pts);
    if(sync)
    {
      for(hvc::hvcC_t::array_t const& array : hvcC_.arrays_)
      {
        std::vector<uint8_t> const& units = array.nal_units_;
        // Each unit is stored behind a two-byte big-endian length. For 00 03 AA BB CC the size is
        // 3, the three bytes go out behind a start code and pos moves to 5. A length that runs
        // past the array fails the assertion before anything is read.
        for(std::size_t pos = 0; pos + 2 <= units.size();)
        {
          std::size_t const size = std::size_t(units[pos]) << 8 | units[pos + 1];
          TROV_ASSERT(pos + 2 + size <= units.size());
          put(start_code, start_code + sizeof start_code, dts, pts);
          put(units.data() + pos + 2, units.data() + pos + 2 + size, dts, pts);
          pos += 2 + size;
        }
      }
    }
    uint32_t const length_size = hvcC_.length_size_minus_one_ + 1u;
    for(nal_iterator_t it(first, last, length_size); !it.at_end();)
    {
      uint32_t const size = it.read_nal_size();
      uint8_t const* nal = it.nal_data();
      it.advance(size);
      // This must come before nal[0] is read, as a shorter unit has no complete header.
      TROV_ASSERT_WHERE(TROV_500, size >= hevc_nal_header_bytes,
                        "size >= nal_unit_header_bytes()");
      // The delimiter written above replaces a stored one, so the access unit has just one.
      if(((nal[0] >> 1) & 0x3F) == hevc_aud)
        continue;
      put(start_code + 1, start_code + sizeof start_code, dts, pts);
      put(nal, nal + size, dts, pts);
    }
  }

private:
  hvc::hvcC_t hvcC_;
};

// Video of any other kind: each sample is one PES as it is stored.
class copy_video_stream_t : public video_stream_t
{
public:
  using video_stream_t::video_stream_t;

  // Type 0x06 stands for PES packets with private data, which claims nothing about the codec.
  uint8_t get_stream_type() const override { return 0x06; }

  void write(sample_t const& sample, uint8_t const* first, uint8_t const* last,
             uint64_t dts, uint64_t pts) override
  {
    // Continuation is never allowed here, so an open PES is ended first and the sample starts in a
    // packet of its own.
    payload_.begin_pes(dts, pts, false, is_sync_sample(sample), true);
    put(first, last, dts, pts);
  }
};

} // namespace

std::unique_ptr<mpegts_stream_t> create_video_stream(mpegts_muxer_t& muxer,
                                                     sample_table_t& track,
                                                     buckets_t* buckets)
{
  // The first sample entry decides for the whole track. avc1 and avc3 share a writer, which tells
  // them apart again when it considers adding parameter sets.
  uint32_t const fourcc = track.trak_.get_sample_entry(1).fourcc_;
  if(fourcc == make_fourcc("avc1") || fourcc == make_fourcc("avc3"))
    return std::make_unique<avc1_stream_t>(muxer, track, buckets);
  if(fourcc == make_fourcc("hev1") || fourcc == make_fourcc("hvc1"))
    return std::make_unique<hvc1_stream_t>(muxer, track, buckets);
  return std::make_unique<copy_video_stream_t>(muxer, track, buckets);
}

} // namespace trov
