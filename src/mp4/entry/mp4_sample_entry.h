#ifndef QUILLON_MP4_ENTRY_MP4_SAMPLE_ENTRY_H
#define QUILLON_MP4_ENTRY_MP4_SAMPLE_ENTRY_H

// The sample descriptions of a track (the entries of its stsd box), one
// class per media kind rooted in sample_entry_t. Entries are shared between
// tracks and consumers through std::shared_ptr and treated as read-only once
// filled: code that changes one clones it first and replaces the pointer.
// Consumers tell the kinds apart by dynamic type after looking at the
// track's handler type, never by a kind field.

#include "codec/sample_records.h"
#include "core/mp4_types.h"
#include "mp4/mp4_records_protection.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trov {

class memory_writer;
struct audio_specific_config_t;
struct ftyp_t;

namespace av1 {
struct av1C_t;
}
namespace avc {
struct avcC_t;
}
namespace dvc {
struct dvcC_t;
}
namespace hvc {
struct hvcC_t;
}
namespace vc1 {
struct dvc1_t;
}
namespace vpc {
struct vpcC_t;
}

/// One entry of a sample-description table.
struct sample_entry_t
{
  explicit sample_entry_t(uint32_t fourcc);
  virtual ~sample_entry_t() = 0;

  /// A deep copy of the same dynamic class, owned by the caller.
  virtual sample_entry_t* clone() const = 0;

  /// Writes the entry box (the 16-byte header for the base) and returns the
  /// bytes written; checks them against size(). `mp4_writer` is the brand
  /// record whose brands decide the optional boxes.
  virtual std::size_t write(ftyp_t const& mp4_writer,
                            memory_writer& writer) const;

  /// The number of bytes write() writes.
  virtual std::size_t size(ftyp_t const& mp4_writer) const;

  /// The original format of the first protection record when there is one,
  /// else fourcc_: protected entries decide as their codec.
  uint32_t get_original_fourcc() const;

  /// fourcc_, data_reference_index_, then codec_config_ as unsigned bytes
  /// (a prefix sorts first): -1, 0 or 1.
  int compare_base(sample_entry_t const& other) const;

  /// compare_base, then max_bitrate_, then avg_bitrate_.
  int compare(sample_entry_t const& other) const;

  /// False, changing nothing, when compare_base finds a difference; else
  /// takes the larger of each bit rate and returns true.
  bool merge(sample_entry_t const& other);

  /// Marks the entry protected: appends a protection record (the current
  /// code as the original format, `schm`, `schi` as the scheme information)
  /// and turns the code into encv, enca, enct or encm by `handler_type`
  /// (vide, soun, subt or text, meta). Any other handler fails with
  /// "Unsupported handler_type" (TROV_500) and changes nothing.
  void add_sinf(uint32_t handler_type, schm_t const& schm,
                std::vector<uint8_t> schi);

  /// add_sinf with `tenc` serialised for the scheme: a tenc box for the
  /// Common Encryption schemes, the PIFF track-encryption box for piff, no
  /// scheme information for any other scheme.
  void add_sinf_from_tenc(uint32_t handler_type, schm_t const& schm,
                          tenc_t const& tenc);

  uint32_t fourcc_;
  /// 1-based index into the track's data references (written as 16 bits).
  uint32_t data_reference_index_ = 1;
  /// The payload of the entry's codec configuration box, as read.
  std::vector<uint8_t> codec_config_;
  uint32_t buffer_size_db_ = 0;
  uint32_t max_bitrate_ = 0;
  uint32_t avg_bitrate_ = 0;
  /// One record per sinf box, in file order.
  std::vector<sinf_t> sinfs_;
  /// Complete child boxes not interpreted, written back after the sinfs.
  std::vector<uint8_t> other_boxes_;

protected:
  sample_entry_t(sample_entry_t const&) = default;
  sample_entry_t& operator=(sample_entry_t const&) = default;
};

/// A visual sample entry (handler 'vide', any code).
struct video_sample_entry_t : sample_entry_t
{
  /// Every default, the compressor name by code (get_compressor_name).
  explicit video_sample_entry_t(uint32_t fourcc);
  video_sample_entry_t(video_sample_entry_t const& other);
  video_sample_entry_t& operator=(video_sample_entry_t const& other);
  ~video_sample_entry_t() override;

  video_sample_entry_t* clone() const override;
  std::size_t write(ftyp_t const& mp4_writer,
                    memory_writer& writer) const override;
  std::size_t size(ftyp_t const& mp4_writer) const override;

  /// Fills the entry from the payload of its codec configuration box, read
  /// as `fourcc` (the original code of a protected entry).
  void read_codec_boxes(uint32_t fourcc, std::vector<uint8_t> const& payload);

  /// Reads a Dolby Vision configuration (dvcC/dvvC payload); fails unless
  /// it describes a single track with RPU and base layer.
  void read_dolby_vision_config(std::vector<uint8_t> const& payload);

  /// width_, height_, resolutions, frame_count_, compressorname_, depth_.
  int compare_video_fields(video_sample_entry_t const& other) const;

  /// sample_entry_t::compare, compare_video_fields, then avcC_ and hvcC_
  /// (absent sorts before present).
  int compare(video_sample_entry_t const& other) const;

  /// Joins the parameter sets of `other` into this entry's records; false
  /// when the video fields differ or the records conflict.
  bool merge(video_sample_entry_t const& other);

  uint16_t get_width() const { return width_; }
  uint16_t get_height() const { return height_; }
  frac32_t get_pixel_aspect_ratio() const { return pixel_aspect_ratio_; }

  /// The NAL unit length of avcC_ (AVC and Dolby Vision over AVC) or hvcC_
  /// (HEVC and Dolby Vision over HEVC); 0 for other codes.
  uint32_t get_nal_unit_length_size() const;

  /// Width over height scaled by the pixel aspect ratio, reduced, both terms
  /// below 65536.
  frac32_t get_display_aspect_ratio() const;

  /// Grows the smaller dimension by the pixel aspect ratio.
  void apply_pixel_aspect_ratio(uint32_t& width, uint32_t& height) const;

  uint16_t width_ = 0;
  uint16_t height_ = 0;
  /// 16.16 fixed point.
  uint32_t horizresolution_ = 0x00480000;
  uint32_t vertresolution_ = 0x00480000;
  uint16_t frame_count_ = 1;
  /// At most 31 characters are written.
  std::string compressorname_;
  uint16_t depth_ = 24;
  /// Set by the MPEG-2 video stream reader on the first sample it takes
  /// into the entry; not written.
  std::unique_ptr<uint16_t> mpeg2_seen_;
  std::unique_ptr<av1::av1C_t> av1C_;
  std::unique_ptr<avc::avcC_t> avcC_;
  std::unique_ptr<vc1::dvc1_t> dvc1_;
  std::unique_ptr<dvc::dvcC_t> dvcC_;
  std::unique_ptr<hvc::hvcC_t> hvcC_;
  std::unique_ptr<vpc::vpcC_t> vpcC_;
  /// Horizontal over vertical spacing (pasp).
  frac32_t pixel_aspect_ratio_ = frac32_t(1, 1);
  colr_t colr_;
};

/// An audio sample entry (handler 'soun', any code).
struct audio_sample_entry_t : sample_entry_t
{
  explicit audio_sample_entry_t(uint32_t fourcc) : sample_entry_t(fourcc) {}

  audio_sample_entry_t* clone() const override;
  std::size_t write(ftyp_t const& mp4_writer,
                    memory_writer& writer) const override;
  std::size_t size(ftyp_t const& mp4_writer) const override;

  /// Fills the entry from the payload of its codec configuration box (for
  /// mp4a the AudioSpecificConfig bytes), read as `fourcc`.
  void read_codec_boxes(uint32_t fourcc, std::vector<uint8_t> const& payload);

  /// sample_entry_t::compare, then channel_count_, sample_size_,
  /// samplerate_.
  int compare(audio_sample_entry_t const& other) const;

  /// Channel count, sample size and sample rate all equal.
  bool same_format(audio_sample_entry_t const& other) const;

  // Properties, by original code, preferring the codec configuration.
  uint32_t get_channel_count() const;
  uint32_t get_samplerate() const;
  uint32_t get_packet_size() const;
  uint32_t get_samples_per_frame() const;
  uint32_t get_bits_per_sample() const;
  /// "audio/aac", "audio/aacp", "audio/mpeg", "audio/ac3", "audio/eac3" or
  /// empty.
  std::string get_mime_type() const;

  uint16_t channel_count_ = 2;
  /// Bits.
  uint16_t sample_size_ = 16;
  /// Hz, as read from the entry header.
  uint32_t samplerate_ = 0;
};

/// Base of hint entries.
struct hint_sample_entry_t : sample_entry_t
{
  explicit hint_sample_entry_t(uint32_t fourcc) : sample_entry_t(fourcc) {}
  hint_sample_entry_t* clone() const override;
};

/// The Adobe mux hint entry ('rtmp').
struct adobe_mux_hint_sample_entry_t : hint_sample_entry_t
{
  /// One entry of the amhp box.
  struct amhp_entry_t
  {
    uint8_t mux_hint_mode_ = 0;
    uint8_t mux_hint_settings_ = 0;
    uint8_t trailer_length_ = 0;
  };

  explicit adobe_mux_hint_sample_entry_t(uint32_t fourcc)
    : hint_sample_entry_t(fourcc)
  {
  }
  adobe_mux_hint_sample_entry_t* clone() const override;
  std::size_t write(ftyp_t const& mp4_writer,
                    memory_writer& writer) const override;
  std::size_t size(ftyp_t const& mp4_writer) const override;

  uint16_t hint_track_version_ = 0;
  uint16_t highest_compatible_version_ = 0;
  uint16_t max_packet_size_ = 0;
  std::vector<amhp_entry_t> amhp_entries_;
};

/// Text carried as whole documents ('dfxp', 'csei') and the base of the
/// simple-text and WebVTT entries.
struct plain_text_sample_entry_t : sample_entry_t
{
  explicit plain_text_sample_entry_t(uint32_t fourcc) : sample_entry_t(fourcc)
  {
  }
  plain_text_sample_entry_t* clone() const override;
};

/// 'stxt'.
struct simple_text_sample_entry_t : plain_text_sample_entry_t
{
  explicit simple_text_sample_entry_t(uint32_t fourcc)
    : plain_text_sample_entry_t(fourcc)
  {
  }
  simple_text_sample_entry_t* clone() const override;
  std::size_t write(ftyp_t const& mp4_writer,
                    memory_writer& writer) const override;
  std::size_t size(ftyp_t const& mp4_writer) const override;

  std::string content_encoding_;
  std::string mime_format_;
};

/// 'wvtt'.
struct wvtt_sample_entry_t : plain_text_sample_entry_t
{
  explicit wvtt_sample_entry_t(uint32_t fourcc)
    : plain_text_sample_entry_t(fourcc)
  {
  }
  wvtt_sample_entry_t* clone() const override;
  std::size_t write(ftyp_t const& mp4_writer,
                    memory_writer& writer) const override;
  std::size_t size(ftyp_t const& mp4_writer) const override;

  /// The WebVTT file header of the vttC box.
  std::string config_ = "WEBVTT";
};

/// 3GPP timed text ('tx3g'); written as these 30 bytes in order.
struct text_sample_entry_t : sample_entry_t
{
  explicit text_sample_entry_t(uint32_t fourcc) : sample_entry_t(fourcc) {}
  text_sample_entry_t* clone() const override;
  std::size_t write(ftyp_t const& mp4_writer,
                    memory_writer& writer) const override;
  std::size_t size(ftyp_t const& mp4_writer) const override;

  uint32_t display_flags_ = 0;
  int8_t horizontal_justification_ = 0;
  int8_t vertical_justification_ = 0;
  uint8_t background_color_rgba_[4] = {0, 0, 0, 0};
  int16_t box_top_ = 0;
  int16_t box_left_ = 0;
  int16_t box_bottom_ = 0;
  int16_t box_right_ = 0;
  uint16_t start_char_ = 0;
  uint16_t end_char_ = 0;
  uint16_t font_id_ = 0;
  uint8_t face_style_flags_ = 0;
  uint8_t font_size_ = 0;
  uint8_t text_color_rgba_[4] = {0, 0, 0, 0};
};

/// Base of subtitle entries.
struct subtitle_sample_entry_t : sample_entry_t
{
  explicit subtitle_sample_entry_t(uint32_t fourcc) : sample_entry_t(fourcc)
  {
  }
  subtitle_sample_entry_t* clone() const override;
};

/// 'stpp'.
struct xml_subtitle_sample_entry_t : subtitle_sample_entry_t
{
  explicit xml_subtitle_sample_entry_t(uint32_t fourcc)
    : subtitle_sample_entry_t(fourcc)
  {
  }
  xml_subtitle_sample_entry_t* clone() const override;
  std::size_t write(ftyp_t const& mp4_writer,
                    memory_writer& writer) const override;
  std::size_t size(ftyp_t const& mp4_writer) const override;

  std::string namespace_ = "http://www.w3.org/ns/ttml";
  std::string schema_location_;
  std::string auxiliary_mime_types_;
  /// Content type of the optional mime box (written when not empty).
  std::string content_type_;
};

/// 'sbtt'.
struct text_subtitle_sample_entry_t : subtitle_sample_entry_t
{
  explicit text_subtitle_sample_entry_t(uint32_t fourcc)
    : subtitle_sample_entry_t(fourcc)
  {
  }
  text_subtitle_sample_entry_t* clone() const override;
  std::size_t write(ftyp_t const& mp4_writer,
                    memory_writer& writer) const override;
  std::size_t size(ftyp_t const& mp4_writer) const override;

  std::string content_encoding_;
  std::string mime_format_;
};

/// Base of timed-metadata entries.
struct meta_data_sample_entry_t : sample_entry_t
{
  explicit meta_data_sample_entry_t(uint32_t fourcc) : sample_entry_t(fourcc)
  {
  }
  meta_data_sample_entry_t* clone() const override;
};

/// 'metx'.
struct xml_meta_data_sample_entry_t : meta_data_sample_entry_t
{
  explicit xml_meta_data_sample_entry_t(uint32_t fourcc)
    : meta_data_sample_entry_t(fourcc)
  {
  }
  xml_meta_data_sample_entry_t* clone() const override;
  std::size_t write(ftyp_t const& mp4_writer,
                    memory_writer& writer) const override;
  std::size_t size(ftyp_t const& mp4_writer) const override;

  std::string content_encoding_;
  std::string namespace_;
  std::string schema_location_;
};

/// 'urim'.
struct uri_meta_sample_entry_t : meta_data_sample_entry_t
{
  explicit uri_meta_sample_entry_t(uint32_t fourcc)
    : meta_data_sample_entry_t(fourcc)
  {
  }
  uri_meta_sample_entry_t* clone() const override;
  std::size_t write(ftyp_t const& mp4_writer,
                    memory_writer& writer) const override;
  std::size_t size(ftyp_t const& mp4_writer) const override;

  /// The text of the uri box ("http://www.id3.org/" for timed ID3).
  std::string uri_;
  /// Copied by clone, not written.
  std::vector<uint8_t> uri_init_;
};

/// Any other handler and code: the body after the 16-byte header is kept
/// and written back verbatim.
struct unknown_sample_entry_t : sample_entry_t
{
  explicit unknown_sample_entry_t(uint32_t fourcc) : sample_entry_t(fourcc) {}
  unknown_sample_entry_t* clone() const override;
  std::size_t write(ftyp_t const& mp4_writer,
                    memory_writer& writer) const override;
  std::size_t size(ftyp_t const& mp4_writer) const override;

  std::vector<uint8_t> data_;
};

/// A new entry of the class for the handler type and code, at its defaults.
std::shared_ptr<sample_entry_t> create_sample_entry(uint32_t handler_type,
                                                    uint32_t fourcc);

/// create_sample_entry, then filled from the codec configuration payload.
std::shared_ptr<sample_entry_t> create_sample_entry_from_boxes(
  uint32_t handler_type, uint32_t fourcc, std::vector<uint8_t> const& payload);

/// The AudioSpecificConfig of an mp4a entry (its codec_config_); fails
/// with "Missing AudioSpecificConfig" when there is none.
audio_specific_config_t get_audio_specific_config(
  audio_sample_entry_t const& entry);

/// The compressor name written for a video code ("AVC Coding", ...; empty
/// for codes without one).
std::string get_compressor_name(uint32_t fourcc);

/// The codec private data of a track description, by original code.
std::vector<uint8_t> get_codec_private_data(sample_entry_t const& entry);

/// The 28-byte DTS extension of a DTS entry's codec private data.
std::vector<uint8_t> get_dts_codec_private_data(sample_entry_t const& entry);

/// An 18-byte WAVEFORMATEX (little-endian) followed by `extra`.
std::vector<uint8_t> make_waveformatex(uint16_t format_tag, uint16_t channels,
                                       uint32_t samples_per_second,
                                       uint32_t average_bytes_per_second,
                                       uint16_t block_align,
                                       uint16_t bits_per_sample,
                                       std::vector<uint8_t> const& extra);

} // namespace trov

#endif
