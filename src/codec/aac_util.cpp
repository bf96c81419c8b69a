/*
 * Converts AAC configuration between three shapes: AudioSpecificConfig bytes, the
 * audio_specific_config_t record and ADTS headers. Parsing folds both ways of signalling SBR and
 * PS into one record form, with the core type in the main fields and the SBR rate in the extension
 * fields, and the writer relies on that form to emit the core first and the extension after it.
 * The bit-level helpers each consume exactly the bits of their part, so they have to run in
 * bitstream order. The ADTS functions work on header bytes that the caller owns and check their
 * input before they change any of them.
 */
#include "codec/aac_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_memory_reader.h"
#include "core/mp4_memory_writer.h"

#include <iterator>

namespace trov {

namespace {

// Sixteen entries, so that a 4-bit index read from a stream cannot run past the end. Indices 13 to
// 15 hold 0 because no table rate belongs to them.
constexpr uint32_t sampling_frequencies[16] = {
  96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
  16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// Indexed by channel configuration, which is not itself a channel count: configuration 7 means 8
// channels.
constexpr uint32_t channel_counts[16] = {0, 1, 2, 3, 4, 5, 6, 8,
                                         0, 0, 0, 0, 0, 0, 0, 0};

// Index that announces an explicit 24-bit rate.
constexpr uint32_t explicit_frequency_index = 15;

// The two sync words of backward-compatible SBR and PS signalling.
constexpr uint32_t sbr_sync_extension_type = 0x2b7;
// Only looked for after an SBR extension whose flag is 1, since PS builds on SBR.
constexpr uint32_t ps_sync_extension_type = 0x548;

constexpr uint32_t aot_sbr = 5;
constexpr uint32_t aot_ps = 29;

// audioObjectType: 5 bits, 31 escapes to 32 plus 6 more bits.
uint32_t read_audio_object_type(bitstream_t& is)
{
  // The escape reaches types 32 to 95: the bits 11111 000010 give 32 + 2 = 34.
  uint32_t const type = read_bits(is, 5);
  return type == 31 ? 32 + read_bits(is, 6) : type;
}

// A sampling-frequency index and the rate it stands for.
void read_sampling_frequency(bitstream_t& is, uint32_t& index, uint32_t& rate)
{
  // A reserved index (13 or 14) does not fail here; it yields a rate of 0.
  index = read_bits(is, 4);
  rate = index == explicit_frequency_index ? read_bits(is, 24)
                                           : sampling_frequencies[index];
}

// The index decides what is written: below 15 the rate argument is ignored, so the two must agree
// beforehand.
void write_sampling_frequency(bit_writer_t& os, uint32_t index, uint32_t rate)
{
  os.write_uint(4, index);
  if(index == explicit_frequency_index)
    os.write_uint(24, rate);
}

// Parser and writer both ask this function, which keeps them agreed on whether a GASpecificConfig
// follows the channel configuration.
bool has_ga_specific_config(uint32_t type)
{
  switch(type)
  {
  case 1: case 2: case 3: case 4: case 6: case 7:
  case 17: case 19: case 20: case 21: case 22: case 23:
    return true;
  default:
    return false;
  }
}

// Types 32, 33 and 34 are MPEG audio layers 1, 2 and 3.
bool is_mpeg_1_2_audio(uint32_t type)
{
  return type >= 32 && type <= 34;
}

// GASpecificConfig: read for its length only; nothing in it is kept.
void skip_ga_specific_config(bitstream_t& is, uint32_t type)
{
  // The length has to come out exact, because the search for the SBR extension starts at the bit
  // where this stops. With all flags 0, type 2 takes 3 bits and type 20 takes 6.
  skip_bits(is, 1); // frameLengthFlag
  if(read_bits(is, 1) != 0) // dependsOnCoreCoder
    skip_bits(is, 14); // coreCoderDelay
  // Read now but acted on only after layerNr, which lies between the flag and the fields it
  // announces.
  uint32_t const extension_flag = read_bits(is, 1);
  if(type == 6 || type == 20)
    skip_bits(is, 3); // layerNr
  if(extension_flag != 0)
  {
    if(type == 22)
      skip_bits(is, 5 + 11); // numOfSubFrame, layer_length
    if(type == 17 || type == 19 || type == 20 || type == 23)
      skip_bits(is, 3); // the three resilience flags
    skip_bits(is, 1); // extensionFlag3
  }
}

// Backward-compatible SBR/PS signalling after the core configuration.
void read_sync_extension(bitstream_t& is, audio_specific_config_t& asc)
{
  // A mismatch leaves the record untouched. The 11 bits are consumed all the same, which is
  // harmless as nothing is read after this function.
  if(read_bits(is, 11) != sbr_sync_extension_type)
    return;
  asc.extension_audio_object_type_ = read_audio_object_type(is);
  if(asc.extension_audio_object_type_ != aot_sbr)
    return;
  // From here the flag is 0 or 1: 0 says outright that there is no SBR, while -1 means the bytes
  // did not mention it.
  asc.sbr_present_flag_ = static_cast<int32_t>(read_bits(is, 1));
  if(asc.sbr_present_flag_ != 1)
    return;
  read_sampling_frequency(is, asc.extension_sampling_frequency_index_,
                          asc.extension_sampling_frequency_);
  // 12 bits are the 11 of the sync word plus the flag itself. With fewer left, or another word
  // there, the PS flag stays -1.
  if(bits_to_decode(is) >= 12 &&
     read_bits(is, 11) == ps_sync_extension_type)
    asc.ps_present_flag_ = static_cast<int32_t>(read_bits(is, 1));
}

} // namespace

// File-local, but outside the anonymous namespace so that its failure names
// it plainly.
static void get_mpeg_1_2_specific_config(bitstream_t& is)
{
  // The configuration is a single bit, and only 0 is accepted; 1 fails with TROV_415.
  uint32_t const extension = read_bits(is, 1);
  TROV_ASSERT_CODE(TROV_415, !extension);
}

uint32_t aac_sampling_frequency(uint32_t index)
{
  // Callers may pass any number, not just a 4-bit one, hence the bound.
  return index < std::size(sampling_frequencies) ? sampling_frequencies[index]
                                                 : 0;
}

uint32_t aac_sampling_frequency_index(uint32_t rate)
{
  // Only the 13 real entries: a rate of 0 has no index.
  for(uint32_t i = 0; i != 13; ++i)
  {
    // Only an exact match counts: 44100 gives 4, but 44099 falls through to the explicit index 15.
    if(sampling_frequencies[i] == rate)
      return i;
  }
  return explicit_frequency_index;
}

audio_specific_config_t::audio_specific_config_t()
: audio_object_type_(0)
, sampling_frequency_index_(0)
, sampling_frequency_(0)
, channel_configuration_(0)
, sbr_present_flag_(-1)
, ps_present_flag_(-1)
, extension_audio_object_type_(0)
, extension_sampling_frequency_index_(0)
, extension_sampling_frequency_(0)
{
}

// Starts from the empty record, so both flags stay -1 for types other than 5 and 29. For type 29
// at 24000 Hz the result is core type 2 with index 6, and SBR at 48000 Hz with index 3, both flags
// 1.
audio_specific_config_t::audio_specific_config_t(uint32_t object_type,
                                                 uint32_t sample_rate,
                                                 uint32_t channel_configuration)
: audio_specific_config_t()
{
  audio_object_type_ = object_type;
  sampling_frequency_ = sample_rate;
  channel_configuration_ = channel_configuration;
  if(object_type == aot_sbr || object_type == aot_ps)
  {
    extension_audio_object_type_ = aot_sbr;
    sbr_present_flag_ = 1;
    extension_sampling_frequency_ = 2 * sample_rate;
    extension_sampling_frequency_index_ =
      aac_sampling_frequency_index(extension_sampling_frequency_);
    if(object_type == aot_ps)
      ps_present_flag_ = 1;
    // Replaces the 5 or 29 given, so it has to come after the tests on object_type that set the
    // flags.
    audio_object_type_ = 2;
  }
  sampling_frequency_index_ = aac_sampling_frequency_index(sample_rate);
}

uint32_t audio_specific_config_t::get_audio_object_type() const
{
  // PS is tested first because a PS record normally has the SBR flag set too and would otherwise
  // be reported as 5.
  if(audio_object_type_ == 2 && ps_present_flag_ == 1)
    return aot_ps;
  if(audio_object_type_ == 2 && sbr_present_flag_ == 1)
    return aot_sbr;
  return audio_object_type_;
}

uint32_t audio_specific_config_t::get_samplerate() const
{
  return sbr_present_flag_ == 1 ? extension_sampling_frequency_
                                : sampling_frequency_;
}

uint32_t audio_specific_config_t::get_channel_count() const
{
  return channel_configuration_ < std::size(channel_counts)
           ? channel_counts[channel_configuration_]
           : 0;
}

// Compares the signalling as well as the sound: a record with an SBR flag of 0 differs from one
// with -1, though both play at the core rate.
bool operator==(audio_specific_config_t const& a,
                audio_specific_config_t const& b)
{
  return a.audio_object_type_ == b.audio_object_type_ &&
         a.sampling_frequency_index_ == b.sampling_frequency_index_ &&
         a.sampling_frequency_ == b.sampling_frequency_ &&
         a.channel_configuration_ == b.channel_configuration_ &&
         a.sbr_present_flag_ == b.sbr_present_flag_ &&
         a.ps_present_flag_ == b.ps_present_flag_ &&
         a.extension_audio_object_type_ == b.extension_audio_object_type_ &&
         a.extension_sampling_frequency_index_ ==
           b.extension_sampling_frequency_index_ &&
         a.extension_sampling_frequency_ == b.extension_sampling_frequency_;
}

bool operator!=(audio_specific_config_t const& a,
                audio_specific_config_t const& b)
{
  return !(a == b);
}

audio_specific_config_t get_audio_specific_config(std::vector<uint8_t> const& data)
{
  // The string literal is never null, so it does not affect the condition; it only puts the text
  // into the failure.
  TROV_ASSERT_CODE(TROV_415,
                   !data.empty() && "Missing AudioSpecificConfig");

  bitstream_t is(data.data(), data.data() + data.size());
  audio_specific_config_t asc;
  // The bytes 0x12 0x10 split into 00010 0100 0010 000: type 2, index 4 (44100 Hz), 2 channels and
  // three zero flags, with no bits left for an extension.
  asc.audio_object_type_ = read_audio_object_type(is);
  read_sampling_frequency(is, asc.sampling_frequency_index_,
                          asc.sampling_frequency_);
  asc.channel_configuration_ = read_bits(is, 4);

  // Explicit hierarchical signalling: the SBR rate, then the core type.
  if(asc.audio_object_type_ == aot_sbr || asc.audio_object_type_ == aot_ps)
  {
    // The type just read names the extension, not the core. The PS test below needs that value, so
    // it must run before the core type overwrites it.
    asc.extension_audio_object_type_ = aot_sbr;
    asc.sbr_present_flag_ = 1;
    if(asc.audio_object_type_ == aot_ps)
      asc.ps_present_flag_ = 1;
    read_sampling_frequency(is, asc.extension_sampling_frequency_index_,
                            asc.extension_sampling_frequency_);
    // Must be known before the next step, which chooses what to skip by the core type. For 0x2b
    // 0x92 0x08 0x00 the fields are type 5, index 7, 2 channels, SBR index 4 and core type 2.
    asc.audio_object_type_ = read_audio_object_type(is);
  }

  // A program_config_element (channel configuration 0) is not parsed.
  if(has_ga_specific_config(asc.audio_object_type_))
    skip_ga_specific_config(is, asc.audio_object_type_);
  else if(is_mpeg_1_2_audio(asc.audio_object_type_))
    get_mpeg_1_2_specific_config(is);

  // The extension is optional: look for it only where it can fit, so a
  // plain two-byte configuration never runs out of bits.
  if(asc.extension_audio_object_type_ != aot_sbr && bits_to_decode(is) >= 16)
    read_sync_extension(is, asc);

  return asc;
}

std::vector<uint8_t> write_audio_specific_config(audio_specific_config_t const& asc)
{
  // 31 is the escape code and 32 + 63 the last type the escape reaches.
  TROV_ASSERT(asc.audio_object_type_ != 31 && asc.audio_object_type_ < 96);
  // These limits are the field widths, 4 bits here and 24 bits for the rates below. The rates are
  // checked even when an index makes writing them unnecessary.
  TROV_ASSERT_CODE(TROV_415,
                   asc.channel_configuration_ < 16 &&
                   "Invalid AudioSpecificConfig channel configuration");
  TROV_ASSERT_CODE(TROV_415,
                   asc.sampling_frequency_ <= 0xffffff &&
                   asc.extension_sampling_frequency_ <= 0xffffff &&
                   "Invalid AudioSpecificConfig sample rate");
  TROV_ASSERT(asc.sampling_frequency_index_ < 16);

  // Ample room: the longest output, with escaped type, two explicit rates and both extensions, is
  // 101 bits, or 13 bytes.
  uint8_t scratch[32];
  mem_writer_t sink(scratch, scratch + sizeof scratch);
  bit_writer_t os(sink);

  if(asc.audio_object_type_ >= 32)
  {
    // Type 34 becomes 31 followed by 2, the reverse of read_audio_object_type.
    os.write_uint(5, 31);
    os.write_uint(6, asc.audio_object_type_ - 32);
  }
  else
  {
    os.write_uint(5, asc.audio_object_type_);
  }
  write_sampling_frequency(os, asc.sampling_frequency_index_,
                           asc.sampling_frequency_);
  os.write_uint(4, asc.channel_configuration_);

  if(has_ga_specific_config(asc.audio_object_type_))
  {
    // With extensionFlag 0 no resilience flags or extensionFlag3 follow, so for types other than 6
    // and 20 these three bits are the whole part.
    os.write_uint(3, 0); // frameLengthFlag, dependsOnCoreCoder, extensionFlag
    // The scalable types always carry layerNr; without it the signalling
    // that follows would be read three bits off.
    if(asc.audio_object_type_ == 6 || asc.audio_object_type_ == 20)
      os.write_uint(3, 0);
  }
  else if(is_mpeg_1_2_audio(asc.audio_object_type_))
    os.write_uint(1, 0);

  // Flags of 0 and -1 both produce the core configuration alone.
  if(asc.sbr_present_flag_ == 1 || asc.ps_present_flag_ == 1)
  {
    // The extension type is written below as 5 plain bits without an escape, so 31 and above would
    // be misread.
    TROV_ASSERT(asc.extension_audio_object_type_ < 31 &&
                asc.extension_sampling_frequency_index_ < 16);
    os.write_uint(11, sbr_sync_extension_type);
    os.write_uint(5, asc.extension_audio_object_type_);
    os.write_uint(1, static_cast<uint32_t>(asc.sbr_present_flag_) & 1);
    if(asc.sbr_present_flag_ != 0)
      write_sampling_frequency(os, asc.extension_sampling_frequency_index_,
                               asc.extension_sampling_frequency_);
    // PS sits behind the SBR rate because read_sync_extension looks for it there. AAC LC with
    // table rates takes 16 bits, 37 with SBR and 49 with PS.
    if(asc.ps_present_flag_ == 1)
    {
      os.write_uint(11, ps_sync_extension_type);
      os.write_uint(1, 1);
    }
  }

  // At most 7 padding bits are added, too few for the parser to take them for an extension, which
  // it seeks only from 16 bits up.
  while(!byte_aligned(os))
    os.write_bit(0);
  return std::vector<uint8_t>(scratch, sink.position());
}

void write_adts_header(uint8_t* header, audio_specific_config_t const& asc,
                       uint32_t payload_size)
{
  // The 2-bit profile, the 4-bit index without escape and the 3-bit channel
  // configuration cannot hold anything else: a header that lied about them
  // would make the stream undecodable.
  TROV_ASSERT_CODE(TROV_415,
                   asc.audio_object_type_ >= 1 && asc.audio_object_type_ <= 4 &&
                   "ADTS carries only AAC object types 1 to 4");
  TROV_ASSERT_CODE(TROV_415,
                   asc.sampling_frequency_index_ < explicit_frequency_index &&
                   "ADTS cannot carry an explicit sample rate");
  TROV_ASSERT_CODE(TROV_415,
                   asc.channel_configuration_ < 8 &&
                   "ADTS cannot carry this channel configuration");
  TROV_ASSERT_CODE(TROV_415,
                   payload_size <= adts_max_frame_length - adts_header_size &&
                   "AAC frame too large for ADTS");

  // The fields below add up to 56 bits, exactly the seven bytes of the sink. Type 2, index 4, 2
  // channels and a payload of 100 bytes give ff f1 50 80 0d 7f fc.
  mem_writer_t sink(header, header + adts_header_size);
  bit_writer_t os(sink);
  os.write_uint(12, 0xfff);                           // syncword
  os.write_uint(1, 0);                                // ID: MPEG-4
  os.write_uint(2, 0);                                // layer
  os.write_uint(1, 1);                                // protection_absent
  os.write_uint(2, asc.audio_object_type_ - 1);       // profile
  os.write_uint(4, asc.sampling_frequency_index_);
  os.write_uint(1, 0);                                // private_bit
  os.write_uint(3, asc.channel_configuration_);
  os.write_uint(4, 0); // original_copy, home, copyright id bit and start
  os.write_uint(13, payload_size + adts_header_size); // aac_frame_length
  // All ones is the value that marks a variable bit rate.
  os.write_uint(11, 0x7ff);                           // adts_buffer_fullness
  // The field holds the number of blocks minus one, so 0 means one.
  os.write_uint(2, 0); // number_of_raw_data_blocks_in_frame
}

std::vector<uint8_t> audio_specific_config_from_adts(uint8_t const* header, std::size_t size)
{
  // Only bytes 0 to 3 are read, so a header cut off after them is enough.
  TROV_ASSERT_CODE(TROV_415, size >= 4 && "ADTS header too short");
  TROV_ASSERT_CODE(TROV_415, header[0] == 0xff && (header[1] & 0xf0) == 0xf0 &&
                               "Missing ADTS syncword");
  // The ADTS fields sit in bytes 2 and 3: profile (2 bits), sampling
  // frequency index (4), private bit, channel configuration (3).
  uint32_t const sampling_frequency_index = (header[2] >> 2) & 0x0f;
  TROV_ASSERT_CODE(TROV_415, sampling_frequency_index < 13 &&
                               "Reserved ADTS sampling frequency index");
  // The field straddles two bytes: its top bit is the lowest of byte 2, its other two are the
  // highest of byte 3.
  uint32_t const channel_configuration = ((header[2] & 0x01u) << 2) | (header[3] >> 6);
  // The shift leaves the profile above the top three index bits, and adding 8 raises the profile
  // by one to the object type. From 0x50 0x80 this gives 0x0a + 8 = 0x12, then 2 << 3 = 0x10.
  return {static_cast<uint8_t>((header[2] >> 3) + 8),
          static_cast<uint8_t>(((sampling_frequency_index & 1) << 7) |
                               (channel_configuration << 3))};
}

void set_adts_frame_length(uint8_t* header, uint32_t payload_size)
{
  TROV_ASSERT_CODE(TROV_415,
                   payload_size <= adts_max_frame_length - adts_header_size &&
                   "AAC frame too large for ADTS");

  // The length spans bytes 3 to 5, so bytes 2 to 5 are joined into one big-endian word, in which
  // it occupies bits 5 to 17.
  uint32_t word = (uint32_t(header[2]) << 24) | (uint32_t(header[3]) << 16) |
                  (uint32_t(header[4]) << 8) | uint32_t(header[5]);
  word &= ~uint32_t(0x0003ffe0);
  // For a payload of 100, 107 << 5 is 0xd60: byte 4 becomes 0x0d and the top three bits of byte 5
  // become 011, while its low five bits are kept.
  word |= (payload_size + uint32_t(adts_header_size)) << 5;
  header[2] = static_cast<uint8_t>(word >> 24);
  header[3] = static_cast<uint8_t>(word >> 16);
  header[4] = static_cast<uint8_t>(word >> 8);
  header[5] = static_cast<uint8_t>(word);
}

} // namespace trov
