#ifndef QUILLON_METADATA_SCTE35_MODEL_H
#define QUILLON_METADATA_SCTE35_MODEL_H

// The in-memory model of a splice_info_section, as the SCTE 35 2016 XML
// reader fills it in place, and its binary form (to_bin).

#include "core/mp4_types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {
namespace scte {

/// A splice_time with time_specified_flag 1; an absent optional is one
/// without a time.
struct splice_time_t
{
  /// 33 bits used.
  uint64_t pts_time = 0;
};

struct splice_null_t
{
};

struct program_t
{
  optional<splice_time_t> opt_splice_time_;
};

struct component_t
{
  /// 8 bits used.
  uint32_t component_tag = 0;
  optional<splice_time_t> opt_splice_time_;
};

struct break_duration_t
{
  bool auto_return = false;
  /// 90 kHz ticks, 33 bits used.
  uint64_t duration = 0;
};

struct splice_insert_t
{
  uint32_t splice_event_id = 0;
  bool splice_event_cancel_indicator = false;
  bool out_of_network_indicator = false;
  bool splice_immediate_flag = false;
  /// Set for a program splice; components_ is then empty.
  std::shared_ptr<program_t> program_;
  /// Non-empty for a component splice.
  std::vector<component_t> components_;
  std::shared_ptr<break_duration_t> break_duration_;
  /// Written as 16, 8 and 8 bits.
  uint32_t unique_program_id = 0;
  uint32_t avail_num = 0;
  uint32_t avails_expected = 0;
};

struct time_signal_t
{
  optional<splice_time_t> opt_splice_time_;
};

/// A descriptor of the loop; its dynamic type tells which.
struct splice_descriptor_t
{
  explicit splice_descriptor_t(uint32_t tag) : splice_descriptor_tag(tag) {}
  virtual ~splice_descriptor_t() = default;

  uint32_t splice_descriptor_tag;
};

struct avail_descriptor_t : splice_descriptor_t
{
  avail_descriptor_t() : splice_descriptor_t(0) {}

  uint32_t provider_avail_id = 0;
};

struct delivery_restrictions_t
{
  bool web_delivery_allowed_flag = false;
  bool no_regional_blackout_flag = false;
  bool archive_allowed_flag = false;
  /// 2 bits used.
  uint32_t device_restrictions = 0;
};

struct segmentation_upid_t
{
  /// 8 bits used.
  uint32_t segmentation_upid_type = 0;
  std::vector<uint8_t> bytes;
};

struct segmentation_descriptor_t : splice_descriptor_t
{
  segmentation_descriptor_t() : splice_descriptor_t(2) {}

  uint32_t segmentation_event_id = 0;
  bool segmentation_event_cancel_indicator = false;
  /// 90 kHz ticks, 40 bits used; UINT64_MAX means none.
  uint64_t segmentation_duration = UINT64_MAX;
  /// 8 bits used each.
  uint32_t segmentation_type_id = 0;
  uint32_t segment_num = 0;
  uint32_t segments_expected = 0;
  uint32_t sub_segment_num = 0;
  uint32_t sub_segments_expected = 0;
  /// Whether sub_segment_num and sub_segments_expected are written for the
  /// types that carry them (0x34, 0x36); earlier revisions of the standard
  /// end the descriptor after segments_expected.
  bool sub_segment_fields = true;
  /// Absent: delivery is not restricted.
  optional<delivery_restrictions_t> delivery_restrictions_opt_;
  std::vector<segmentation_upid_t> upids;
};

struct splice_info_section_t
{
  /// The low 33 bits are written.
  uint64_t pts_adjustment = 0;
  /// Kept from the XML; the binary form always carries 0.
  uint32_t protocol_version = 0;
  /// The low 12 bits are written.
  uint32_t tier = 0xFFF;
  std::shared_ptr<splice_null_t> splice_null_;
  std::shared_ptr<splice_insert_t> splice_insert_;
  std::shared_ptr<time_signal_t> time_signal_;
  std::vector<std::shared_ptr<splice_descriptor_t>> descriptors;
};

/// What one XML Signal element held: exactly one of the two is set.
struct signal_t
{
  std::shared_ptr<splice_info_section_t> splice_info_section_;
  std::shared_ptr<std::vector<uint8_t>> binary_;
};

/// The binary section of `section`, CRC_32 included: a splice_insert when
/// one is set, else a time_signal when one is set, else a splice_null.
/// Reserved bits are ones; cw_index is 0xFF, as encoders write it for a
/// section in the clear. A section, command, descriptor or UPID longer than
/// its length field can say fails with TROV_415 "Error writing to
/// bitstream".
std::vector<uint8_t> to_bin(splice_info_section_t const& section);

} // namespace scte
} // namespace trov

#endif
