#ifndef QUILLON_METADATA_SCTE35_SECTION_H
#define QUILLON_METADATA_SCTE35_SECTION_H

// Checked read views over a binary SCTE-35 splice_info_section (ANSI/SCTE
// 35, unencrypted, protocol version 0), and the names of its command and
// segmentation types.
//
// The bytes come from outside (TS streams, event messages, XML Binary
// elements), so every view is bounded by the bytes it was given: a length
// that points past them is refused with TROV_415 naming the failed check,
// and nothing outside them is ever read. Misuse by a caller (asking for a
// field that the flags say is absent) is TROV_500.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trov {
namespace scte {

/// splice_command_type values.
constexpr uint8_t splice_null = 0x00;
constexpr uint8_t splice_schedule = 0x04;
constexpr uint8_t splice_insert = 0x05;
constexpr uint8_t time_signal = 0x06;
constexpr uint8_t bandwidth_reservation = 0x07;
constexpr uint8_t private_command = 0xFF;

/// splice_descriptor_tag values.
constexpr uint8_t avail_descriptor_tag = 0;
constexpr uint8_t dtmf_descriptor_tag = 1;
constexpr uint8_t segmentation_descriptor_tag = 2;
constexpr uint8_t time_descriptor_tag = 3;

/// The identifier of the descriptors this system writes ("CUEI").
constexpr uint32_t cuei_identifier = 0x43554549;

/// table_id of a splice_info_section.
constexpr uint8_t scte35_table_id = 0xFC;

/// What follows the command in a section: descriptor_loop_length, and the
/// CRC_32 that ends it, in bytes.
constexpr std::size_t loop_length_size = 2;
constexpr std::size_t crc_size = 4;

/// The splice_command_length that says the sender did not give it.
constexpr uint32_t unknown_command_length = 0xFFF;

/// The segmentation_upid_type of a MID (a list of UPIDs).
constexpr uint8_t upid_type_mid = 0x0D;

/// The segmentation_upid_type whose bytes begin with a format identifier.
constexpr uint8_t upid_type_mpu = 0x0C;

/// The name of a splice command type ("reserved" for unknown types).
char const* splice_command_type_name(uint32_t type);

/// The name of a segmentation_type_id ("reserved" for unknown ids).
char const* segmentation_type_name(uint32_t type);

/// Refuses (TROV_415 with the text `what`) a field of n bytes at offset p
/// that the bytes [0, size) do not hold.
void check_room(std::size_t p, std::size_t n, std::size_t size, char const* what);

/// True for the segmentation types that carry sub_segment_num and
/// sub_segments_expected (0x34 and 0x36).
bool has_sub_segments(uint32_t segmentation_type_id);

/// A splice_time(): 1 byte without a time, 5 with one.
class splice_time_i
{
public:
  /// The splice_time at the start of [data, data + size).
  splice_time_i(uint8_t const* data, std::size_t size);

  bool get_time_specified_flag() const;
  /// The 33-bit pts_time; requires get_time_specified_flag().
  uint64_t get_pts_time() const;
  /// 5 with a time, else 1.
  std::size_t size() const;

private:
  uint8_t const* data_;
};

/// A break_duration(): auto_return and a 33-bit duration (5 bytes).
struct break_duration_i
{
  /// The 5 bytes at `data` (the caller checked that they are there).
  explicit break_duration_i(uint8_t const* data) : data_(data) {}

  bool get_auto_return() const;
  /// 90 kHz ticks.
  uint64_t get_duration() const;

  uint8_t const* data_;
};

/// One component of a component splice_insert.
struct splice_insert_component_t
{
  uint8_t component_tag_;
  /// Null bytes for an immediate splice (no splice_time).
  uint8_t const* splice_time_;
  std::size_t splice_time_size_;
};

/// A splice_insert() command, from its splice_command_type byte. The
/// layout is checked on construction against `size` (the bytes that the
/// section has for the command and what follows it).
class splice_insert_i
{
public:
  splice_insert_i(uint8_t const* data, std::size_t size);

  uint32_t get_splice_event_id() const;
  bool get_splice_event_cancel_indicator() const;
  /// The flags need a splice_insert that is not canceled.
  bool get_out_of_network_indicator() const;
  bool get_program_splice_flag() const;
  bool get_duration_flag() const;
  bool get_splice_immediate_flag() const;
  /// The program's splice_time: a program splice that is not immediate.
  splice_time_i get_splice_time() const;
  /// The components of a component splice.
  std::vector<splice_insert_component_t> get_components() const;
  /// Requires get_duration_flag().
  break_duration_i get_break_duration() const;
  uint32_t get_unique_program_id() const;
  uint32_t get_avail_num() const;
  uint32_t get_avails_expected() const;

  /// Offset from the type byte of the position after the splice times.
  std::size_t get_splice_times_end() const { return times_end_; }
  /// The bytes the command takes, its type byte included.
  std::size_t size() const { return end_; }

private:
  void check_not_canceled() const;

  uint8_t const* data_;
  std::size_t times_end_;
  std::size_t end_;
};

/// A time_signal() command, from its splice_command_type byte.
class time_signal_i
{
public:
  time_signal_i(uint8_t const* data, std::size_t size);

  splice_time_i get_splice_time() const;
  /// The bytes the command takes, its type byte included.
  std::size_t size() const;

private:
  uint8_t const* data_;
  std::size_t size_;
};

/// The commands this system recognises by their type byte only.
struct splice_schedule_t
{
  splice_schedule_t(uint8_t const* data, std::size_t size);
};
struct bandwidth_reservation_t
{
  bandwidth_reservation_t(uint8_t const* data, std::size_t size);
};
struct private_command_t
{
  private_command_t(uint8_t const* data, std::size_t size);
};

/// One entry of the descriptor loop: the tag, the identifier and the
/// payload after the identifier.
struct splice_descriptor_i
{
  uint8_t tag_;
  uint32_t identifier_;
  uint8_t const* payload_;
  std::size_t payload_size_;
};

/// avail_descriptor() payload: exactly 4 bytes.
class avail_descriptor_i
{
public:
  avail_descriptor_i(uint8_t const* data, std::size_t size);
  uint32_t get_provider_avail_id() const;

private:
  uint8_t const* data_;
};

/// DTMF_descriptor() payload: preroll, dtmf_count and the characters.
class dtmf_descriptor_t
{
public:
  dtmf_descriptor_t(uint8_t const* data, std::size_t size);
  uint32_t get_preroll() const;
  uint32_t get_dtmf_count() const;
  /// The dtmf_count characters.
  char const* get_chars() const;

private:
  uint8_t const* data_;
};

/// time_descriptor() payload: exactly 12 bytes.
class time_descriptor_t
{
public:
  time_descriptor_t(uint8_t const* data, std::size_t size);
  uint64_t get_tai_seconds() const;
  uint32_t get_tai_ns() const;
  uint32_t get_utc_offset() const;

private:
  uint8_t const* data_;
};

/// One UPID: its type, its length and its bytes.
class segmentation_upid_i
{
public:
  /// Over [data, data + size): at least the type and length bytes, and
  /// the length's bytes after them.
  segmentation_upid_i(uint8_t const* data, std::size_t size);

  uint32_t get_segmentation_upid_type() const;
  uint32_t get_segmentation_upid_length() const;
  uint8_t const* get_bytes() const;

private:
  uint8_t const* data_;
};

/// One component of a segmentation descriptor.
struct segmentation_component_t
{
  uint8_t component_tag_;
  uint64_t pts_offset_;
};

/// segmentation_descriptor() payload (after the identifier). Its layout is
/// checked on construction. For the types with sub-segments (0x34, 0x36),
/// sub_segment_num and sub_segments_expected may be left out: earlier
/// revisions of the standard (and its own sample sections) end the
/// descriptor after segments_expected.
class segmentation_descriptor_i
{
public:
  segmentation_descriptor_i(uint8_t const* data, std::size_t size);

  uint32_t get_segmentation_event_id() const;
  bool get_segmentation_event_cancel_indicator() const;
  // The fields below need a descriptor that is not canceled.
  bool get_program_segmentation_flag() const;
  bool get_segmentation_duration_flag() const;
  bool get_delivery_not_restricted_flag() const;
  /// These four need !get_delivery_not_restricted_flag().
  bool get_web_delivery_allowed_flag() const;
  bool get_no_regional_blackout_flag() const;
  bool get_archive_allowed_flag() const;
  uint32_t get_device_restrictions() const;
  std::vector<segmentation_component_t> get_components() const;
  /// Requires get_segmentation_duration_flag(); 40 bits, 90 kHz ticks.
  uint64_t get_segmentation_duration() const;
  uint32_t get_segmentation_upid_type() const;
  /// The UPIDs: the entries of a MID, no bytes for type 0, else one.
  std::vector<segmentation_upid_i> get_segmentation_upids() const;
  uint32_t get_segmentation_type_id() const;
  uint32_t get_segment_num() const;
  uint32_t get_segments_expected() const;
  /// Whether sub_segment_num and sub_segments_expected are present.
  bool has_sub_segment_fields() const;
  /// 0 when absent.
  uint32_t get_sub_segment_num() const;
  uint32_t get_sub_segments_expected() const;

private:
  void check_not_canceled() const;

  uint8_t const* data_;
  std::size_t size_;
  std::size_t components_;  // offset of component_count
  std::size_t duration_;    // offset of segmentation_duration
  std::size_t upid_;        // offset of segmentation_upid_type
  std::size_t type_;        // offset of segmentation_type_id
};

/// A whole splice_info_section from table_id, over the bytes the caller
/// owns. The section ends where section_length says; the given bytes must
/// hold it.
class splice_info_section_i
{
public:
  splice_info_section_i(uint8_t const* data, std::size_t size);

  uint32_t get_table_id() const;
  uint32_t get_section_syntax_indicator() const;
  uint32_t get_private_indicator() const;
  uint32_t get_section_length() const;
  uint32_t get_protocol_version() const;
  uint32_t get_encrypted_packet() const;
  /// 33 bits.
  uint64_t get_pts_adjustment() const;
  uint32_t get_cw_index() const;
  /// 12 bits.
  uint32_t get_tier() const;
  uint32_t get_splice_command_type() const;
  /// The command's length after its type byte, derived when the section
  /// gives 0xFFF; a command whose length cannot be derived fails
  /// "splice_command_length_ != 0xfff" (TROV_415).
  uint32_t get_splice_command_length() const;
  /// The command from its type byte: 1 + get_splice_command_length() bytes.
  uint8_t const* get_splice_command() const { return data_ + command_offset; }
  /// The descriptor loop, in order.
  std::vector<splice_descriptor_i> get_descriptors() const;

  /// The bytes of the section, CRC_32 included.
  uint8_t const* data() const { return data_; }
  std::size_t size() const { return size_; }

  /// Offset of splice_command_type.
  static constexpr std::size_t command_offset = 13;

private:
  uint8_t const* data_;
  std::size_t size_;
  uint32_t splice_command_length_;
};

} // namespace scte
} // namespace trov

#endif
