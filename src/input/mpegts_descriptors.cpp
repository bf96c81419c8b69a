/*
 * Walks a run of tag-length-value descriptors and applies the known ones to a stream's model.
 * read_descriptors checks that each descriptor fits and hands its body to read_one, which updates
 * the track or sample entry or passes a CA descriptor to the callback. AC-3 and E-AC-3 bodies are
 * repacked bit by bit into the configuration records of MP4 sample entries. A descriptor that
 * overruns the range fails with TROV_415, while unknown tags are skipped.
 */
#include "input/mpegts_descriptors.h"

#include "core/mp4_exception.h"
#include "core/mp4_language.h"
#include "manifest/track_role.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <string>

namespace trov {
namespace mpegts {

namespace {

constexpr char role_scheme[] = "urn:mpeg:dash:role:2011";
constexpr char associated_service_scheme[] = "urn:scte:dash:associated-service:2015";

struct channels_t
{
  uint32_t acmod;
  uint32_t lfeon;
};

// Maps a descriptor's channel code to the AC-3 coding mode and LFE flag: code 5 gives acmod 7 with
// lfeon 1. Codes from 6 up give zero for both.
channels_t channels_of(uint32_t number_of_channels)
{
  static constexpr channels_t table[6] = {{1, 0}, {0, 0}, {2, 0},
                                          {4, 0}, {6, 1}, {7, 1}};
  return number_of_channels < 6 ? table[number_of_channels] : channels_t{0, 0};
}

// Most significant bit first into a byte vector.
class bit_packer
{
public:
  // Opens a new zero byte whenever the count reaches a multiple of 8, so an unfinished last byte
  // is padded with zeros: put(5, 3) on an empty packer leaves 0xa0.
  void put(uint32_t value, uint32_t bits)
  {
    for(uint32_t i = bits; i-- != 0;)
    {
      if(count_ % 8 == 0)
        bytes_.push_back(0);
      if((value >> i) & 1)
        bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> (count_ % 8)));
      ++count_;
    }
  }
  std::vector<uint8_t> bytes() const { return bytes_; }

private:
  std::vector<uint8_t> bytes_;
  uint32_t count_ = 0;
};

void require_length(bool fits, char const* name)
{
  TROV_ASSERT_WHERE(TROV_415, fits, name);
}

void read_language(uint8_t const* p, uint32_t length, trak_t& trak)
{
  if(length < 4)
    return;
  // Only an ISO 639-2 code can name a language: other bytes are ignored.
  if(!std::isalpha(p[0]) || !std::isalpha(p[1]) || !std::isalpha(p[2]))
    return;
  std::string const code(p, p + 3);
  trak.mdia_.set_language(normalize_language_tag(code));
}

void read_metadata(uint8_t const* p, uint32_t length, mp4_stream_t& stream)
{
  require_length(length >= 6, "Metadata_descriptor");
  uint32_t const format = uint32_t(p[0]) << 8 | p[1];
  // 0xffff announces a four-byte identifier after it, which is why six bytes are required.
  if(format != 0xffff || std::memcmp(p + 2, "ID3 ", 4) != 0)
    return;
  if(auto* urim = dynamic_cast<uri_meta_sample_entry_t*>(stream.sample_entry_.get()))
    urim->uri_ = id3_scheme.scheme_id_uri;
}

// Each partition must be signalled by its EBP_fragment_flag alone.
void check_ebp(uint8_t const* p, uint32_t length)
{
  if(length == 0)
    return;
  uint8_t const* const last = p + length;
  uint32_t const num_partitions = p[0] >> 3;
  // Bit 0x04 puts three more bytes before the first partition: 0x14 means two partitions, the
  // first at offset 4. Each takes 8 bytes or 1, and the walk stops at the end of the body even if
  // partitions are missing.
  uint8_t const* cursor = p + ((p[0] & 0x04) ? 4 : 1);
  for(uint32_t i = 0; i != num_partitions && cursor < last; ++i)
  {
    TROV_ASSERT_WHERE(TROV_415, (*cursor & 0x40) != 0,
                      "trov::mpegts_reader::impl::EBP_descriptor");
    if(*cursor & 0x20)
      cursor += 8;
    else
      cursor += 1;
  }
}

void read_one(uint8_t tag, uint8_t const* p, uint32_t length, mp4_stream_t& stream,
              ca_descriptor_callback_t const& on_ca)
{
  switch(tag)
  {
  case 0x09:
    require_length(length >= 4, "CA_descriptor");
    // The PID is 13 bits wide, so the top three bits of its first byte are masked off: 0xe1 0x00
    // gives 0x100.
    on_ca(uint32_t(p[0]) << 8 | p[1], (uint32_t(p[2] & 0x1f) << 8) | p[3]);
    break;
  case 0x0A:
    read_language(p, length, stream.trak_);
    break;
  case 0x0E:
    TROV_ASSERT_WHERE(TROV_415, length == 3, "maximum_bitrate_descriptor");
    // The 22-bit field counts units of 50 bytes per second, or 400 bits: 2500 gives 1000000 bit/s.
    // Its largest value times 400 still fits 32 bits.
    stream.sample_entry_->avg_bitrate_ =
      ((uint32_t(p[0] & 0x3f) << 16) | uint32_t(p[1]) << 8 | p[2]) * 400;
    break;
  case 0x26:
    read_metadata(p, length, stream);
    break;
  case 0x28:
    TROV_ASSERT_WHERE(TROV_415, length == 4, "AVC_video_descriptor");
    break;
  case 0x81:
    require_length(length >= 3, "AC-3_audio_stream_descriptor");
    stream.sample_entry_->codec_config_ = dac3_from_ac3_descriptor(p);
    stream.trak_.udta_.kinds_.insert(get_audio_service_role(p[2] >> 5));
    break;
  case 0x97:
    TROV_ASSERT_WHERE(TROV_415, length == 0,
                      "trov::mpegts_reader::impl::read_descriptor");
    break;
  case 0xCC:
    // The third byte is needed only when bit 0x40 is set, as dec3_from_eac3_descriptor reads it
    // only then.
    require_length(length >= 2 && (length >= 3 || !(p[0] & 0x40)),
                   "E-AC-3_audio_descriptor");
    stream.sample_entry_->codec_config_ = dec3_from_eac3_descriptor(p);
    stream.trak_.udta_.kinds_.insert(get_audio_service_role((p[1] >> 4) & 7));
    break;
  case 0xE9:
    check_ebp(p, length);
    break;
  default:
    break;
  }
}

} // namespace

// Packs 2 + 5 + 3 + 3 + 1 + 5 + 5 bits into the 3 bytes of a dac3 box body. Reads p[0] to p[2], so
// the caller must have checked the length.
std::vector<uint8_t> dac3_from_ac3_descriptor(uint8_t const* p)
{
  channels_t const channels = channels_of((p[2] >> 1) & 15);
  bit_packer bits;
  bits.put((p[0] >> 5) & 3, 2); // fscod: the low bits of sample_rate_code
  bits.put(p[0] & 0x1f, 5);
  bits.put(p[2] >> 5, 3);
  bits.put(channels.acmod, 3);
  bits.put(channels.lfeon, 1);
  bits.put((p[1] >> 2) & 0x1f, 5);
  bits.put(0, 5);
  return bits.bytes();
}

// Packs 40 bits, the 5 bytes of a dec3 body with one independent substream, whose count is stored
// less one. Data rate, fscod and dependent substreams are written as zero.
std::vector<uint8_t> dec3_from_eac3_descriptor(uint8_t const* p)
{
  bool const bsid_flag = (p[0] & 0x40) != 0;
  channels_t const channels = channels_of((p[1] >> 1) & 7);
  bit_packer bits;
  bits.put(0, 13);
  bits.put(0, 3);
  bits.put(0, 2);
  bits.put(bsid_flag ? p[2] & 0x1f : 0, 5);
  bits.put(0, 1);
  bits.put((p[0] & 0x10) ? 1 : 0, 1);
  bits.put((p[1] >> 4) & 7, 3);
  bits.put(channels.acmod, 3);
  bits.put(channels.lfeon, 1);
  bits.put(0, 3);
  bits.put(0, 4);
  bits.put(0, 1);
  return bits.bytes();
}

scheme_id_value_pair_t get_audio_service_role(uint32_t value)
{
  switch(value)
  {
  case 0:
    return {role_scheme, get_role_name(role_main)};
  case 1:
    return {associated_service_scheme, "music-and-effects"};
  case 2:
    return {role_scheme, get_role_name(role_description)};
  case 3:
    return {role_scheme, get_role_name(role_enhanced_audio_intelligibility)};
  case 4:
    return {associated_service_scheme, "dialogue"};
  case 5:
    return {role_scheme, get_role_name(role_commentary)};
  case 6:
    return {associated_service_scheme, "emergency"};
  default:
    return {associated_service_scheme, "voice-over"};
  }
}

// The stream must already have its sample entry, which the bitrate, AC-3 and E-AC-3 cases
// dereference.
void read_descriptors(mp4_process_context_t const& context, uint8_t const* first,
                      uint8_t const* last, mp4_stream_t& stream,
                      ca_descriptor_callback_t const& on_ca)
{
  // The length check keeps first from passing last, so the loop ends exactly there; an empty range
  // does nothing.
  while(first != last)
  {
    TROV_ASSERT_WHERE(TROV_415, last - first >= 2, "Missing descriptor");
    uint8_t const tag = first[0];
    uint32_t const descriptor_length = first[1];
    first += 2;
    TROV_ASSERT_WHERE(TROV_415, last - first >= descriptor_length,
                      "Invalid descriptor length");
    if(log_enabled(&context, log_level_trace))
      std::cerr << "\n                 descriptor: tag=0x" << std::hex << uint32_t(tag)
                << std::dec << ", length=" << descriptor_length;
    read_one(tag, first, descriptor_length, stream, on_ca);
    first += descriptor_length;
  }
}

} // namespace mpegts
} // namespace trov
