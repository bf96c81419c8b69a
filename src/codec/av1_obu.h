#ifndef QUILLON_CODEC_AV1_OBU_H
#define QUILLON_CODEC_AV1_OBU_H

// AV1 Open Bitstream Units: the OBU header and its leb128 size, a walk over
// the OBUs of a byte range, writing an OBU, and the sequence header OBU
// (with its timing, decoder model, operating point and colour
// configuration syntax) read from and written to a bit stream.
//
// Everything read here comes from outside: a short, damaged or
// inconsistent OBU fails with TROV_415 naming the broken condition, and no
// byte outside the given range is ever read.

#include "core/mp4_memory_reader.h"
#include "core/mp4_memory_writer.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace trov {
namespace av1 {

/// OBU types (obu_type) of the AV1 bitstream.
enum obu_type_t : uint8_t
{
  OBU_SEQUENCE_HEADER = 1,
  OBU_TEMPORAL_DELIMITER = 2,
  OBU_FRAME_HEADER = 3,
  OBU_TILE_GROUP = 4,
  OBU_METADATA = 5,
  OBU_FRAME = 6,
  OBU_REDUNDANT_FRAME_HEADER = 7,
  OBU_TILE_LIST = 8,
  OBU_PADDING = 15
};

/// Temporal and spatial id of an OBU without extension header.
constexpr uint8_t no_layer_id = 0xFF;

/// A view of one OBU; the bytes belong to the caller.
struct obu_t
{
  /// Parses the OBU header at `data` with `size` bytes available. With the
  /// has-size flag the OBU ends where its leb128 size says; without it, it
  /// takes all `size` bytes. Fails with TROV_415 when the header or the size
  /// field is cut short, the size points past the available bytes, or a
  /// forbidden or reserved bit is set.
  obu_t(uint8_t const* data, std::size_t size);

  /// obu_forbidden_bit (always 0 once constructed).
  uint32_t forbidden_bit() const { return data_[0] >> 7; }
  /// obu_type.
  uint32_t obu_type() const { return (data_[0] >> 3) & 0x0F; }
  /// obu_extension_flag: a second header byte follows.
  uint32_t extension_flag() const { return (data_[0] >> 2) & 1; }
  /// obu_has_size_field: a leb128 payload size follows the header.
  uint32_t has_size_field() const { return (data_[0] >> 1) & 1; }
  /// obu_reserved_1bit (always 0 once constructed).
  uint32_t reserved_1bit() const { return data_[0] & 1; }

  /// 1, or 2 with the extension byte.
  uint32_t header_size() const { return 1 + extension_flag(); }
  /// The bytes of the leb128 size field; 0 without the has-size flag.
  uint32_t size_field_size() const { return size_field_size_; }
  /// The first payload byte.
  uint8_t const* payload_data() const
  {
    return data_ + header_size() + size_field_size_;
  }
  /// The payload bytes: size_ less header and size field.
  uint32_t payload_size() const
  {
    return size_ - header_size() - size_field_size_;
  }

  /// The first header byte.
  uint8_t const* data_;
  /// The whole OBU in bytes: header, size field and payload.
  uint32_t size_;
  /// From the extension byte; no_layer_id without one.
  uint8_t temporal_id_;
  uint8_t spatial_id_;

private:
  uint32_t size_field_size_;
};

/// The number of bytes of the leb128 number at `first`: the position of the
/// first byte with a clear top bit plus one, at most 8 (the eighth byte ends
/// the number whatever its top bit). Running out of bytes first fails with
/// TROV_415 ("Leb128Bytes < std::distance(first, last)").
uint32_t sizeof_leb128(uint8_t const* first, uint8_t const* last);

/// The value of the leb128 number at `first`; a value above 0xFFFFFFFF
/// fails with TROV_415 ("value <= UINT32_MAX").
uint32_t read_leb128(uint8_t const* first, uint8_t const* last);

/// Appends `value` as the shortest leb128 (at least one byte).
void write_leb128(std::vector<uint8_t>& out, uint32_t value);

/// Walks the OBUs of [first, last) front to back.
class obu_reader
{
public:
  obu_reader(uint8_t const* first, uint8_t const* last);

  /// Forward iterator; dereferencing parses the OBU at the position with
  /// the bytes up to the end of the range available.
  class const_iterator
  {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = obu_t;
    using difference_type = std::ptrdiff_t;
    using pointer = obu_t const*;
    using reference = obu_t;

    const_iterator(uint8_t const* pos, uint8_t const* last);

    obu_t operator*() const;

    /// Moves to the byte after the OBU at the position (TROV_415 when the
    /// OBU is damaged or runs past the end of the range).
    const_iterator& operator++();

    bool operator==(const_iterator const& other) const
    {
      return pos_ == other.pos_;
    }
    bool operator!=(const_iterator const& other) const
    {
      return pos_ != other.pos_;
    }

  private:
    uint8_t const* pos_;
    uint8_t const* last_;
  };

  const_iterator begin() const { return const_iterator(first_, last_); }
  const_iterator end() const { return const_iterator(last_, last_); }

private:
  uint8_t const* first_;
  uint8_t const* last_;
};

/// Appends one OBU to `out`: the header byte (has-size flag set), the
/// extension byte only when `temporal_id` <= 7 and `spatial_id` <= 3, the
/// payload size as the shortest leb128, then the payload.
void write_obu(std::vector<uint8_t>& out, uint8_t obu_type,
               std::vector<uint8_t> const& payload, uint8_t temporal_id,
               uint8_t spatial_id);

/// A bit-writer sink that appends every byte to a vector it refers to.
class vector_writer final : public writer_policy_t
{
public:
  explicit vector_writer(std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  void put_byte(uint8_t byte) override { bytes_.push_back(byte); }

private:
  std::vector<uint8_t>& bytes_;
};

/// chroma_sample_position of the colour configuration.
enum class chroma_sample_position_t : uint8_t
{
  UNKNOWN = 0,
  VERTICAL = 1,
  COLOCATED = 2,
  RESERVED = 3
};

/// seq_force_screen_content_tools_ / seq_force_integer_mv_: decided per
/// frame (seq_choose_screen_content_tools / seq_choose_integer_mv set).
constexpr uint8_t select_per_frame = 2;

/// Number of operating points a sequence header can describe.
constexpr uint32_t max_operating_points = 32;

/// The syntax elements of a sequence header OBU, named as in the AV1
/// bitstream, with the values that the syntax implies where an element is
/// not coded.
struct sequence_header_t
{
  /// All zero, colour code points 2 (unspecified).
  sequence_header_t();

  uint8_t seq_profile_;
  bool still_picture_;
  bool reduced_still_picture_header_;
  bool timing_info_present_flag_;
  bool decoder_model_info_present_flag_;
  bool initial_display_delay_present_flag_;
  uint32_t operating_points_cnt_minus_1_;
  uint16_t operating_point_idc_[max_operating_points];
  uint8_t seq_level_idx_[max_operating_points];
  /// Coded only when the level is above 7.
  uint8_t seq_tier_[max_operating_points];
  uint8_t decoder_model_present_for_this_op_[max_operating_points];
  uint8_t initial_display_delay_present_for_this_op_[max_operating_points];
  uint8_t initial_display_delay_minus_1_[max_operating_points];
  /// The coded value plus 1; the bit counts are not kept (the writer uses
  /// the fewest that hold the value).
  uint32_t max_frame_width_;
  uint32_t max_frame_height_;
  bool frame_id_numbers_present_flag_;
  uint8_t delta_frame_id_length_minus_2_;
  uint8_t additional_frame_id_length_minus_1_;
  bool use_128x128_superblock_;
  bool enable_filter_intra_;
  bool enable_intra_edge_filter_;
  bool enable_interintra_compound_;
  bool enable_masked_compound_;
  bool enable_warped_motion_;
  bool enable_dual_filter_;
  bool enable_order_hint_;
  bool enable_jnt_comp_;
  bool enable_ref_frame_mvs_;
  /// 0, 1, or select_per_frame.
  uint8_t seq_force_screen_content_tools_;
  /// 0, 1, or select_per_frame.
  uint8_t seq_force_integer_mv_;
  uint8_t order_hint_bits_minus_1_;
  bool enable_superres_;
  bool enable_cdef_;
  bool enable_restoration_;
  // Colour configuration.
  /// BitDepth: 8, 10 or 12.
  uint8_t bit_depth_;
  bool mono_chrome_;
  bool color_description_present_flag_;
  uint32_t color_primaries_;
  uint32_t transfer_characteristics_;
  uint32_t matrix_coefficients_;
  bool color_range_;
  bool subsampling_x_;
  bool subsampling_y_;
  chroma_sample_position_t chroma_sample_position_;
  bool separate_uv_delta_q_;
  bool film_grain_params_present_;
  // Timing information.
  uint32_t num_units_in_display_tick_;
  uint32_t time_scale_;
  bool equal_picture_interval_;
  uint32_t num_ticks_per_picture_minus_1_;
  // Decoder model information.
  uint8_t buffer_delay_length_minus_1_;
  uint32_t num_units_in_decoding_tick_;
  uint8_t buffer_removal_time_length_minus_1_;
  uint8_t frame_presentation_time_length_minus_1_;
  // Operating parameters.
  uint32_t decoder_buffer_delay_[max_operating_points];
  uint32_t encoder_buffer_delay_[max_operating_points];
  uint8_t low_delay_mode_flag_[max_operating_points];
};

/// Field-by-field equality.
bool operator==(sequence_header_t const& a, sequence_header_t const& b);
bool operator!=(sequence_header_t const& a, sequence_header_t const& b);

/// Reads a sequence header OBU payload, its trailing bits included (a one
/// bit, then zero bits up to the next byte boundary: a header whose fields
/// end on a byte boundary carries a whole 0x80 byte). Bad input fails with
/// TROV_415: a reserved profile (3 to 7), a reduced still-picture header
/// without the still-picture flag, the reserved chroma sample position,
/// wrong trailing bits, or too few bits.
void read_sequence_header_obu(bitstream_t& is, sequence_header_t& sh);

/// Writes a sequence header OBU payload from `sh`, trailing bits included,
/// so that it ends on a byte boundary. Frame size bit counts are the fewest
/// that hold the maximum frame size minus 1. A colour configuration that the
/// syntax cannot carry fails with TROV_500.
void write_sequence_header_obu(bit_writer_t& os, sequence_header_t const& sh);

/// The payload of a sequence header OBU, as write_sequence_header_obu
/// writes it.
std::vector<uint8_t> sequence_header_payload(sequence_header_t const& sh);

/// Parses the payload of a sequence header OBU; the payload must end exactly
/// where the trailing bits end (TROV_415 "sequence header OBU size
/// mismatch").
sequence_header_t parse_sequence_header(obu_t const& obu);

} // namespace av1
} // namespace trov

#endif
