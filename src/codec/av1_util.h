#ifndef QUILLON_CODEC_AV1_UTIL_H
#define QUILLON_CODEC_AV1_UTIL_H

// The AV1 codec configuration record (the av1C box of an av01 sample entry)
// with its configuration OBUs held as parsed records, and what the rest of
// the system asks of an AV1 track: picture size, frame rate, scan type,
// colour information, the codecs text, and the sub-sample layout of one OBU.

#include "codec/av1_obu.h"
#include "codec/sample_records.h"
#include "core/mp4_exception.h"
#include "core/mp4_types.h"
#include "core/mp4_memory_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trov {
namespace av1 {

/// A metadata OBU of the configuration, kept as its two type bytes and the
/// rest of its payload so that it is written back unchanged.
struct metadata_t
{
  /// The first two payload bytes, big-endian.
  uint16_t metadata_type_ = 0;
  /// The payload after those two bytes.
  std::vector<uint8_t> payload_;
};

/// The AV1 codec configuration record.
struct av1C_t
{
  uint8_t seq_profile_ = 0;
  uint8_t seq_level_idx_0_ = 0;
  bool seq_tier_0_ = false;
  bool high_bitdepth_ = false;
  bool twelve_bit_ = false;
  bool monochrome_ = false;
  bool chroma_subsampling_x_ = false;
  bool chroma_subsampling_y_ = false;
  uint8_t chroma_sample_position_ = 0;
  bool initial_presentation_delay_present_ = false;
  uint8_t initial_presentation_delay_minus_one_ = 0;
  /// Every sequence header OBU of the configuration, in order.
  std::vector<sequence_header_t> sequence_headers_;
  /// Every metadata OBU of the configuration, in order.
  std::vector<metadata_t> metadatas_;

  /// The configuration OBUs as they follow the four header bytes of an av1C
  /// box: each sequence header (written again from its record), then each
  /// metadata OBU, all with a size field and without extension byte.
  std::vector<uint8_t> get_config_obus() const;
};

/// Fills `av1C` from an av1C box payload of `size` bytes: the standard
/// record (marker bit set) or the earlier full-box layout (marker clear,
/// version and flags 0, one byte longer). Sequence header and metadata OBUs
/// are kept, other OBUs skipped. With version 0 and a sequence header, the
/// header fields are taken from the first sequence header. A short,
/// damaged or inconsistent payload fails with TROV_415.
void av1C_read(av1C_t& av1C, uint8_t const* data, std::size_t size);

/// Reads a metadata OBU into `metadata` (its payload needs at least the two
/// type bytes: TROV_415 "size >= 2").
void read(metadata_t& metadata, obu_t const& obu);

/// The sub-sample record of one OBU of a sample: its whole size, and for
/// tile group, frame and tile list OBUs codec-specific parameters
/// 0x20000000 (their payload may be encrypted); the clear part is the
/// header and the size field (slice_data_offset_ in bits). A sequence header
/// OBU must parse and fill its payload exactly (TROV_415 otherwise).
subs_t::subsample_t get_subsample(obu_t const& obu);

/// The colour information of the first sequence header ('nclx', full range
/// when color_range is set); the defaults without one.
colr_t get_colr(av1C_t const& av1C);

/// time_scale / (num_units_in_display_tick * (num_ticks_per_picture_minus_1
/// + 1)) of the first sequence header. TROV_NOP without a sequence header,
/// without timing information, or when the denominator is 0 or does not
/// fit in 32 bits; `framerate` is set only on TROV_OK.
trov_result get_framerate(av1C_t const& av1C, frac32_t& framerate);

/// The maximum frame size of the first sequence header. Without one the
/// record cannot describe the picture: TROV_415
/// "av1C config OBUs missing sequence header".
void get_width_height(av1C_t const& av1C, uint32_t& width, uint32_t& height);

/// AV1 has no interlaced coding: always progressive, TROV_OK.
trov_result is_progressive(av1C_t const& av1C, bool& progressive);

/// The codecs text after "av01." (AV1 ISO-BMFF binding form) from the first
/// sequence header: profile, level and tier and bit depth ("0.08M.08"),
/// followed, unless every one has its default (not monochrome, 4:2:0 with
/// unknown position, BT.709 colour, limited range), by all of monochrome,
/// subsampling with chroma position, primaries, transfer, matrix and range
/// ("0.04M.10.0.112.09.16.09.0"; unspecified colour is "02.02.02"). Fails
/// without a sequence header as get_width_height does.
std::string output_video_codec_format(av1C_t const& av1C);

/// The bytes of the AV1CodecConfigurationRecord of `av1C` (four header
/// bytes, then get_config_obus), as an av1C box carries them.
std::size_t av1C_payload_size(av1C_t const& av1C);

/// Writes that record. A presentation delay that does not fit its four
/// bits fails with "!av1C.initial_presentation_delay_present_ ||
/// av1C.initial_presentation_delay_minus_one_ < 16".
void av1C_payload_write(av1C_t const& av1C, memory_writer& writer);

} // namespace av1
} // namespace trov

#endif
