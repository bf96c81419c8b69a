// The media element of one track record in a written server manifest.
#include "manifest/output_ism.h"

#include "core/mp4_file_format.h"
#include "core/mp4_language.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "manifest/smooth_description.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/sinf_schi.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <string>
#include <vector>

namespace trov {

namespace {

// Compared for exact equality below, so a kind under any other scheme gives no Role param.
constexpr char const role_scheme[] = "urn:mpeg:dash:role:2011";

// The layout of the DTS codec private data that the comment describes:
// wSamplesPerBlock, dwChannelMask, and the channel layout of the DTS
// extension.
constexpr std::size_t dts_samples_per_block_offset = 0;
// The mask follows the two-byte samples-per-block field and takes four bytes, 2 to 5.
constexpr std::size_t channel_mask_offset = 2;
constexpr std::size_t dts_channel_layout_offset = 23;
// More than the reads themselves need: the furthest is the two-byte channel layout at 23, which
// ends at byte 25.
constexpr std::size_t dts_comment_min_size = 28;
// The mask's offset plus its width, 2 + 4 = 6: the least size at which read_le32 stays inside the
// data.
constexpr std::size_t channel_mask_min_size = 6;

// Low byte first, so the bytes 00 02 read as 512. The caller must have checked that two bytes are
// there.
uint16_t read_le16(uint8_t const* p)
{
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Each byte is widened to unsigned before its shift: a top byte of 0x80 or more, shifted by 24 as
// a signed int, would not fit.
uint32_t read_le32(uint8_t const* p)
{
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string upper_hex(std::vector<uint8_t> const& bytes)
{
  return encode(bytes);
}

// The two size checks guard fixed-offset reads and are independent. DTS data of 28 bytes or more
// gets both comments, DTS data of 6 to 27 bytes only the channel mask, and shorter data none.
void write_codec_comments(indent_writer_t& writer, uint32_t smooth_fourcc,
                          std::vector<uint8_t> const& data)
{
  bool const dts = fourcc::is_dts(smooth_fourcc);
  if(dts && data.size() >= dts_comment_min_size)
  {
    writer.write_comment(
      "wSamplesPerBlock=" +
      to_decimal_u32(read_le16(data.data() + dts_samples_per_block_offset)) +
      " dwChannelMask=" +
      encode_u32(read_le32(data.data() + channel_mask_offset)) +
      " dtsChannelLayout=" +
      encode_u16(read_16(data.data() + dts_channel_layout_offset)));
  }
  // EC-3 shares the mask's offset with DTS but has no samples-per-block comment.
  if((dts || smooth_fourcc == make_fourcc("EC-3")) &&
     data.size() >= channel_mask_min_size)
    write_channel_mask_comment(writer,
                               read_le32(data.data() + channel_mask_offset));
}

// The schemes for which write_protection goes on to read the track encryption defaults; with any
// other, just the scheme and its version are written.
bool is_sample_encryption_scheme(uint32_t scheme)
{
  return scheme == make_fourcc("cbc1") || scheme == make_fourcc("cbcs") ||
         scheme == make_fourcc("cenc") || scheme == make_fourcc("cens") ||
         scheme == make_fourcc("piff");
}

// Writes from the general to the specific and stops early: the scheme and version come first, the
// algorithm needs a known scheme, and the IV size and key ID need a non-zero algorithm.
void write_protection(indent_writer_t& writer, sinf_t const& sinf)
{
  uint32_t const scheme = sinf.schm_.scheme_type_;
  write_param(writer, "Scheme", fourcc_to_string(scheme));
  // The two halves are joined as decimal text, so major 1 and minor 0 give "1.0".
  write_param(writer, "SchemeVersion",
              to_decimal_u32(sinf.schm_.major_version_) + "." +
                to_decimal_u32(sinf.schm_.minor_version_));
  if(!is_sample_encryption_scheme(scheme))
    return;
  sinf_schi_t const schi(sinf);
  tenc_i const tenc = schi.get_tenc();
  // The protection flag itself serves as the algorithm number; at 0 the default IV size and key ID
  // are left out.
  uint32_t const algorithm_id = tenc.is_protected();
  write_param(writer, "AlgorithmID", algorithm_id);
  if(algorithm_id == 0)
    return;
  write_param(writer, "IVSize", tenc.per_sample_iv_size());
  write_param(writer, "KID", uint128_to_hex(tenc.default_kid()));
}

// Writes the params that depend on the sample entry: first those of its media kind, then the
// codec's, then the protection. An entry whose class does not match the track's kind loses just
// the first group, since the failed cast is skipped over.
void write_entry(indent_writer_t& writer, smil_switch_t const& track,
                 sample_entry_t const& entry)
{
  trak_t const& trak = track.trak_;
  if(is_video(trak))
  {
    if(auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry))
    {
      uint32_t const code = entry.get_original_fourcc();
      // Written for these three codes when the length is not 4, so a missing param stands for 4; a
      // two-byte length is written as 2.
      if((code == fourcc::avc1 || code == fourcc::hev1 ||
          code == fourcc::hvc1) &&
         video->get_nal_unit_length_size() != 4)
        write_param(writer, "NALUnitLengthField",
                    video->get_nal_unit_length_size());
      write_param(writer, "MaxWidth", video->get_width());
      write_param(writer, "MaxHeight", video->get_height());
    }
  }
  else if(is_audio(trak))
  {
    if(auto const* audio = dynamic_cast<audio_sample_entry_t const*>(&entry))
    {
      write_param(writer, "SamplingRate", audio->get_samplerate());
      write_param(writer, "Channels", audio->get_channel_count());
      write_param(writer, "BitsPerSample", audio->get_bits_per_sample());
      write_param(writer, "PacketSize", audio->get_packet_size());
      write_param(writer, "AudioTag", get_audio_tag(entry));
    }
  }

  // Zero means there is no code to write, yet the value still goes to write_codec_comments, where
  // it selects no EC-3 comment.
  uint32_t const smooth_fourcc = get_smooth_fourcc(entry);
  if(smooth_fourcc != 0)
    write_param(writer, "FourCC", fourcc_to_string(smooth_fourcc));
  if(!track.subtype.empty())
    write_param(writer, "Subtype", track.subtype);

  std::vector<uint8_t> const private_data = get_codec_private_data(entry);
  write_codec_comments(writer, smooth_fourcc, private_data);
  // Passed on without a check for empty data, unlike FourCCData below.
  write_param(writer, "CodecPrivateData", upper_hex(private_data));
  std::vector<uint8_t> const raw = get_raw_codec_private_data(entry);
  if(!raw.empty())
    write_param(writer, "FourCCData", upper_hex(raw));

  // Just the first protection record is described, even where the entry carries several.
  if(!entry.sinfs_.empty())
    write_protection(writer, entry.sinfs_.front());
}

} // namespace

// Writes in the order the XML needs: attributes while the start tag is open, then the params as
// children, then the end tag under the same element name. Most values are left out when they equal
// a default, so a reader has to apply the same defaults.
void write_ism_media_element(indent_writer_t& writer, ism_t const& ism,
                             smil_switch_t const& track)
{
  trak_t const& trak = track.trak_;
  std::string const type = get_track_type(trak);
  // A track whose type has no name still needs an element, and the same string must close it at
  // the end.
  std::string const element = type.empty() ? "ref" : type;

  writer.start_element(element);
  if(!track.src.empty())
  {
    // The flag is set again before each attribute, so the layout does not depend on whether src
    // was written.
    writer.same_line_ = true;
    writer.write_attribute("src", get_relative_url_text(track.src, ism.url_));
  }
  writer.same_line_ = true;
  writer.write_attribute("systemBitrate", to_decimal_u32(get_bitrate(track)));
  std::string const language = trak.mdia_.get_language();
  // "und" is the ISO 639 code for an undetermined language, which a missing attribute expresses as
  // well.
  if(language != "und")
  {
    writer.same_line_ = true;
    writer.write_attribute("systemLanguage", prefer_iso639_2(language));
  }
  // No attribute can follow this call; everything after it is a child of the element.
  writer.close_start_tag();

  // Zero is not a valid track ID in an MP4 file, so it is treated as having none.
  if(trak.tkhd_.track_id_ != 0)
    write_param(writer, "trackID", trak.tkhd_.track_id_);
  for(track_reference_t const& reference : trak.trefs_)
  {
    // Other reference types are dropped. Each ID gets a param of its own: a reference to tracks 3
    // and 4 gives two trackRef params.
    if(reference.reference_type_ != make_fourcc("lyra"))
      continue;
    for(uint32_t id : reference.track_ids_)
      write_param(writer, "trackRef", id);
  }
  std::string const name = get_track_name(track);
  // A name set on the record is written even when it equals the type; a derived name is written
  // when it differs from the type.
  if(!track.track_name.empty() || name != type)
    write_param(writer, "trackName", name);
  if(!track.parent_track_name.empty())
    write_param(writer, "parentTrackName", track.parent_track_name);
  if(track.manifest_output)
    write_param(writer, "manifestOutput", "TRUE");
  // 10000000 ticks per second is the Smooth Streaming default, so it is left implicit; a timescale
  // of 48000 is written.
  if(trak.mdia_.mdhd_.timescale_ != 10000000)
    write_param(writer, "TimeScale", trak.mdia_.mdhd_.timescale_);
  // Both conditions must hold: a non-zero media time from a source with any other extension is not
  // recorded here.
  if(get_format_by_extension(track.src.path_) == FILE_FORMAT_M3U8 &&
     trak.edts_.get_media_time() != 0)
    write_param(writer, "InitialPTS",
                to_decimal_u64(trak.edts_.get_media_time()));
  if(!track.description.empty())
    write_param(writer, "Description", track.description);
  for(scheme_id_value_pair_t const& kind : trak.udta_.kinds_)
  {
    if(kind.scheme_id_uri == role_scheme)
      write_param(writer, "Role", kind.value);
  }

  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  // The check keeps front() from being called on an empty list; entries after the first are not
  // described.
  if(!entries.empty())
    write_entry(writer, track, *entries.front());

  writer.end_element(element);
}

} // namespace trov
