// What writers and track descriptions ask of a sample entry: audio and video
// properties (from the codec configuration where there is one, else from the
// entry header), MIME types, and the codec private data and WAVEFORMATEX
// bytes of track descriptions. Every decision is taken on the entry's
// original code, so a protected entry answers as its codec.

#include "mp4/entry/mp4_sample_entry.h"

#include "codec/aac_util.h"
#include "codec/avc_util.h"
#include "codec/dts_util.h"
#include "codec/dtsx_util.h"
#include "codec/ec3_util.h"
#include "codec/hvc_util.h"
#include "codec/vc1_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/mp4_waveformatex.h"

namespace trov {

namespace {

// MPEG-1/2 audio layer 3 carried as an MPEG-4 audio object.
constexpr uint32_t aot_mp3 = 34;

// Each dac3_of, dec3_of, ddts_of and udts_of call decodes the raw configuration bytes again.
// Nothing is cached between property calls, so a property follows whatever codec_config_ holds at
// that moment.
dac3_t dac3_of(std::vector<uint8_t> const& config)
{
  return dac3_t(config.data(), config.size());
}

dec3_t dec3_of(std::vector<uint8_t> const& config)
{
  return dec3_t(config.data(), config.size());
}

ddts_i ddts_of(std::vector<uint8_t> const& config)
{
  return ddts_i(config.data(), config.size());
}

udts_i udts_of(std::vector<uint8_t> const& config)
{
  return udts_i(config.data(), config.size());
}

// The WAVEFORMATEX of a 'wma ' entry when its configuration holds one.
bool has_waveformatex(std::vector<uint8_t> const& config)
{
  // Only the length is tested, against the fixed part of the structure. A shorter configuration is
  // not an error: the property methods then answer from the entry header fields, and the codec
  // private data is the configuration as it stands.
  return config.size() >= waveformatex_i::header_size;
}

// Low byte first, so 1536 (0x0600) becomes 00 06. Bits above the low 16 are dropped without a
// check, and append_le32 relies on this when it passes its full value for the low half.
void append_le16(std::vector<uint8_t>& out, uint32_t value)
{
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Low half before high half, which makes the four bytes little-endian as a whole: 0x00010203
// becomes 03 02 01 00.
void append_le32(std::vector<uint8_t>& out, uint32_t value)
{
  append_le16(out, value);
  append_le16(out, value >> 16);
}

// The WAVEFORMATEXTENSIBLE SubFormat GUIDs, in GUID byte order.
constexpr uint8_t dts_subformat[16] = {0x01, 0x20, 0x00, 0x00, 0x00, 0x00,
                                       0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
                                       0x00, 0x38, 0x9B, 0x71};
constexpr uint8_t ec3_subformat[16] = {0xAF, 0x87, 0xFB, 0xA7, 0x02, 0x2D,
                                       0xFB, 0x42, 0xA4, 0xD4, 0x05, 0xCD,
                                       0x93, 0x84, 0x3B, 0xDD};

// Speakers of each DTS ChannelLayout bit as WAVEFORMATEXTENSIBLE mask bits;
// bits 10 (Lw/Rw), 12 (LFE2) and 13 (Lhs/Rhs) have no speaker there.
constexpr uint32_t dts_layout_speakers[16] = {
  0x4,    0x3,    0x30,    0x8,     0x100, 0x5000, 0x30, 0x2000,
  0x800,  0xC0,   0,       0x600,   0,     0,      0x10000, 0x28000};

uint32_t dts_speaker_mask(uint32_t channel_layout)
{
  // The speakers are joined with OR, not added, because two layout bits can name the same pair:
  // bits 2 and 6 both give 0x30. Layout 0x000F gives 0x4 | 0x3 | 0x30 | 0x8 = 0x3F. Layout bits
  // above 15 are ignored.
  uint32_t mask = 0;
  for(uint32_t bit = 0; bit != 16; ++bit)
  {
    if(channel_layout & (1u << bit))
      mask |= dts_layout_speakers[bit];
  }
  return mask;
}

} // namespace

audio_specific_config_t get_audio_specific_config(
  audio_sample_entry_t const& entry)
{
  // Picks the overload that takes raw bytes. An entry without a configuration fails there, so for
  // mp4a the channel count, sample rate, frame length and MIME type all fail with it instead of
  // falling back to the header fields.
  return get_audio_specific_config(entry.codec_config_);
}

// ---------------------------------------------------------------------------
// Audio properties
// ---------------------------------------------------------------------------

uint32_t audio_sample_entry_t::get_channel_count() const
{
  // The first matching code decides. channel_count_ is reached only by codes without a branch
  // below and by a wma entry whose configuration is too short for a WAVEFORMATEX.
  uint32_t const code = get_original_fourcc();
  if(code == fourcc::ac_3)
    return dac3_of(codec_config_).get_channel_count();
  if(fourcc::is_dts(code))
    return ddts_t(ddts_of(codec_config_)).get_channel_count();
  // The trov:: qualifier is required: inside this class the bare name finds the member function,
  // which takes no argument and hides the free one.
  if(code == fourcc::dtsx)
    return trov::get_channel_count(udts_t(udts_of(codec_config_)));
  if(code == fourcc::ec_3)
    return dec3_of(codec_config_).get_channel_count();
  if(code == fourcc::mp4a)
  {
    audio_specific_config_t const asc = trov::get_audio_specific_config(*this);
    // Parametric stereo decodes a mono core into two channels: signal what
    // a decoder outputs, not what the core carries.
    if(asc.ps_present_flag_ == 1 && asc.channel_configuration_ == 1)
      return 2;
    return asc.get_channel_count();
  }
  if(code == fourcc::wma && has_waveformatex(codec_config_))
    return waveformatex_i(codec_config_.data()).channels();
  return channel_count_;
}

uint32_t audio_sample_entry_t::get_samplerate() const
{
  uint32_t const code = get_original_fourcc();
  if(code == fourcc::ac_3)
    return dac3_of(codec_config_).get_samplerate();
  if(fourcc::is_dts(code))
    return ddts_of(codec_config_).get_sampling_frequency();
  if(code == fourcc::dtsx)
    return udts_t(udts_of(codec_config_)).get_samplerate();
  if(code == fourcc::ec_3)
    return dec3_of(codec_config_).get_samplerate();
  if(code == fourcc::mp4a)
    return trov::get_audio_specific_config(*this).get_samplerate();
  if(code == fourcc::wma && has_waveformatex(codec_config_))
    return waveformatex_i(codec_config_.data()).samples_per_second();
  return samplerate_;
}

uint32_t audio_sample_entry_t::get_packet_size() const
{
  uint32_t const code = get_original_fourcc();
  if(code == fourcc::ac_3)
    return dac3_of(codec_config_).get_packet_size();
  if(fourcc::is_dts(code) || code == fourcc::dtsx)
    return 1;
  if(code == fourcc::ec_3)
    return dec3_of(codec_config_).get_packet_size();
  if(code == fourcc::mp4a && codec_config_.size() >= 2 &&
     trov::get_audio_specific_config(*this).audio_object_type_ == aot_mp3)
    return 1;
  if(code == fourcc::wma && has_waveformatex(codec_config_))
    return waveformatex_i(codec_config_.data()).block_align();
  // Two bytes per channel whatever sample_size_ says, so stereo gives 4. For mp4a the count
  // follows the parametric stereo rule of get_channel_count: a mono core with that flag set also
  // gives 4, not 2.
  return 2 * get_channel_count();
}

uint32_t audio_sample_entry_t::get_samples_per_frame() const
{
  uint32_t const code = get_original_fourcc();
  // Six audio blocks of 256 samples. An E-AC-3 sample in MP4 also gathers six blocks when its
  // individual frames carry fewer, so both codes share the constant.
  if(code == fourcc::ac_3 || code == fourcc::ec_3)
    return 1536;
  // The frame duration of 'dts+' and 'dts-' (DTS-HD with and without core
  // substream) varies; only the constant-duration codes announce one.
  if(code == fourcc::dtsc || code == fourcc::dtse || code == fourcc::dtsh ||
     code == fourcc::dtsl)
    return ddts_t(ddts_of(codec_config_)).get_samples_per_frame();
  // Each step of the duration code doubles the frame: code 0 gives 512 samples, 1 gives 1024 and 2
  // gives 2048.
  if(code == fourcc::dtsx)
    return 512u << udts_of(codec_config_).get_frame_duration_code();
  // Every object type but MP3 answers 1024, the length of an AAC core frame. Spectral band
  // replication does not double it here, even when the configuration flags it.
  if(code == fourcc::mp4a)
    return trov::get_audio_specific_config(*this).audio_object_type_ == aot_mp3
             ? 1152
             : 1024;
  // Zero means that no constant frame length is announced. Besides the varying DTS codes, wma and
  // any code not named above end here, so a caller must not divide by the result unchecked.
  return 0;
}

uint32_t audio_sample_entry_t::get_bits_per_sample() const
{
  if(get_original_fourcc() == fourcc::wma && has_waveformatex(codec_config_))
    return waveformatex_i(codec_config_.data()).bits_per_sample();
  // A header that stores 0 is reported as 16 bits, so the result from this path is never zero.
  return sample_size_ != 0 ? sample_size_ : 16;
}

std::string audio_sample_entry_t::get_mime_type() const
{
  uint32_t const code = get_original_fourcc();
  if(code == fourcc::ac_3)
    return "audio/ac3";
  if(code == fourcc::ec_3)
    return "audio/eac3";
  if(code != fourcc::mp4a)
    return std::string();
  audio_specific_config_t const asc = trov::get_audio_specific_config(*this);
  switch(asc.audio_object_type_)
  {
  case 1:
    return "audio/aac";
  case 2:
    // A low-complexity core counts as aacp only when one of the flags equals 1; any other flag
    // value leaves it plain aac. Types 5 and 29 name the extension themselves and need no flag.
    return asc.sbr_present_flag_ == 1 || asc.ps_present_flag_ == 1
             ? "audio/aacp"
             : "audio/aac";
  case 5:
  case 29:
    return "audio/aacp";
  case aot_mp3:
    return "audio/mpeg";
  default:
    return std::string();
  }
}

// ---------------------------------------------------------------------------
// Video properties
// ---------------------------------------------------------------------------

uint32_t video_sample_entry_t::get_nal_unit_length_size() const
{
  uint32_t const code = get_original_fourcc();
  if(fourcc::is_avc_family(code))
  {
    TROV_ASSERT(avcC_);
    return avcC_->nal_unit_length_;
  }
  if(fourcc::is_hevc_family(code))
  {
    TROV_ASSERT(hvcC_);
    // The HEVC record stores the length less one, while the AVC record above is returned
    // unchanged: a stored 3 means 4-byte lengths.
    return hvcC_->length_size_minus_one_ + 1u;
  }
  return 0;
}

frac32_t video_sample_entry_t::get_display_aspect_ratio() const
{
  if(width_ == 0 || height_ == 0)
    return frac32_t(0, 1);
  frac32_t const picture(width_, height_);
  frac32_t display(picture.x_ * pixel_aspect_ratio_.x_,
                   picture.y_ * pixel_aspect_ratio_.y_);
  // Aspect ratios are written as 16-bit terms.
  while(display.x_ >= 65536 || display.y_ >= 65536)
  {
    // Both terms are halved together to keep the ratio, at the cost of a low bit when a term is
    // odd: 100001:70000 becomes 50000:35000, and the loop stops because both now fit.
    display.x_ >>= 1;
    display.y_ >>= 1;
  }
  return display;
}

void video_sample_entry_t::apply_pixel_aspect_ratio(uint32_t& width,
                                                    uint32_t& height) const
{
  // The spacings alone choose the side, not the picture's own shape, and only one argument
  // changes. 720x576 at 64:45 becomes 1024x576, while 720x480 at 10:11 becomes 720x528. Equal
  // spacings take the first branch and leave the width as it was.
  uint32_t const h_spacing = pixel_aspect_ratio_.x_;
  uint32_t const v_spacing = pixel_aspect_ratio_.y_;
  // The larger dimension grows, so the picture never loses resolution.
  if(h_spacing >= v_spacing)
    width = rescale_time(width, h_spacing, v_spacing);
  else
    height = rescale_time(height, v_spacing, h_spacing);
}

// ---------------------------------------------------------------------------
// Codec private data
// ---------------------------------------------------------------------------

std::vector<uint8_t> get_dts_codec_private_data(sample_entry_t const& entry)
{
  ddts_t const ddts(ddts_of(entry.codec_config_));
  uint32_t const layout = ddts.get_channel_layout();
  std::vector<uint8_t> out;
  // These first 22 bytes are what follows cbSize in a WAVEFORMATEXTENSIBLE: samples per block (2),
  // speaker mask (4) and SubFormat (16). Their order is fixed by that structure.
  append_le16(out, ddts.get_samples_per_frame());
  append_le32(out, dts_speaker_mask(layout));
  out.insert(out.end(), std::begin(dts_subformat), std::end(dts_subformat));
  // Six DTS bytes complete the extension: construction (1), layout (2), flags (1) and two zero
  // bytes, 22 + 6 = 28 in total. The layout is stored here unmapped, so the bits without a speaker
  // in the mask are still carried.
  out.push_back(ddts.stream_construction_);
  append_16(out, layout);
  out.push_back(static_cast<uint8_t>(ddts.get_flags()));
  append_16(out, 0);
  return out;
}

std::vector<uint8_t> get_codec_private_data(sample_entry_t const& entry)
{
  uint32_t const code = entry.get_original_fourcc();
  std::vector<uint8_t> const& config = entry.codec_config_;
  // AVC and VC-1 keep their configuration in the records of a video entry.
  auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry);
  // These codes must leave before the final return, which would hand out their raw configuration.
  // For avc3 the parameter sets may travel in the samples themselves.
  if(code == fourcc::ac_3 || code == fourcc::avc3 || code == fourcc::dtsx)
    return std::vector<uint8_t>();
  if(code == fourcc::avc1)
  {
    // The cast gives null for an entry of another class, so the assertion covers both a wrong
    // class and a video entry whose record was never filled.
    TROV_ASSERT(video && video->avcC_);
    return video->avcC_->to_annexb();
  }
  if(fourcc::is_dts(code))
    return get_dts_codec_private_data(entry);
  if(code == fourcc::ec_3)
  {
    dec3_t const dec3 = dec3_of(config);
    std::vector<uint8_t> out;
    // The same 22-byte WAVEFORMATEXTENSIBLE tail as for DTS, followed by the whole configuration:
    // a 5-byte payload gives 27 bytes.
    append_le16(out, 1536);
    append_le32(out, dec3.get_chan_loc());
    out.insert(out.end(), std::begin(ec3_subformat), std::end(ec3_subformat));
    out.insert(out.end(), config.begin(), config.end());
    return out;
  }
  if(code == fourcc::vc_1)
  {
    TROV_ASSERT(video && video->dvc1_);
    return video->dvc1_->seqhdr_ephdr_;
  }
  // The fixed header is cut off and only the bytes behind it are returned: a 28-byte configuration
  // yields 10, and one of exactly 18 yields none.
  if(code == fourcc::wma && has_waveformatex(config))
    return std::vector<uint8_t>(config.begin() + waveformatex_i::header_size,
                                config.end());
  // Codes without a branch, such as mp4a and the HEVC ones, return their configuration as stored.
  return config;
}

std::vector<uint8_t> make_waveformatex(uint16_t format_tag, uint16_t channels,
                                       uint32_t samples_per_second,
                                       uint32_t average_bytes_per_second,
                                       uint16_t block_align,
                                       uint16_t bits_per_sample,
                                       std::vector<uint8_t> const& extra)
{
  // cbSize is 16 bits.
  TROV_ASSERT(extra.size() <= 0xffff);
  std::vector<uint8_t> out;
  out.reserve(waveformatex_i::header_size + extra.size());
  append_le16(out, format_tag);
  append_le16(out, channels);
  append_le32(out, samples_per_second);
  append_le32(out, average_bytes_per_second);
  append_le16(out, block_align);
  append_le16(out, bits_per_sample);
  // cbSize counts only the extra bytes, not the 18 before them: a 28-byte DTS extension writes 28
  // here and makes 46 bytes in all.
  append_le16(out, static_cast<uint32_t>(extra.size()));
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

} // namespace trov
