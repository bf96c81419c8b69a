#ifndef QUILLON_CODEC_AVC_UTIL_H
#define QUILLON_CODEC_AVC_UTIL_H

// The AVC decoder configuration record (the avcC box of ISO/IEC 14496-15)
// with its parameter sets held as parsed records: reading from an avcC
// payload or Annex B bytes, writing back to both, look-ups, comparison,
// merging, and the picture properties derived from the first SPS.

#include "codec/avc_parameter_sets.h"
#include "codec/sample_records.h"
#include "core/mp4_exception.h"
#include "core/mp4_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trov {
namespace avc {

/// The AVC decoder configuration record of an avc1/avc3 sample entry.
/// The high-profile extension of the box is not kept: chroma format and bit
/// depths always come from the SPS records.
struct avcC_t
{
  uint8_t configuration_version_ = 0;
  /// AVCProfileIndication.
  uint8_t profile_ = 0;
  /// profile_compatibility.
  uint8_t profile_compatibility_ = 0;
  /// AVCLevelIndication.
  uint8_t level_ = 0;
  /// The size of the length prefix of every NAL unit of the samples
  /// (lengthSizeMinusOne + 1).
  uint8_t nal_unit_length_ = 0;
  /// The parameter sets in the order they were read, which need not be
  /// the order of their ids; a set added later goes before the first set
  /// of a larger id.
  std::vector<sps_t> sps_;
  std::vector<pps_t> pps_;

  /// The avcC payload (without box header): the five header bytes, the SPS
  /// and PPS lists written from the records; no high-profile extension.
  /// SPSs that disagree in chroma format or bit depths fail with TROV_500.
  std::vector<uint8_t> get_fourcc_data() const;

  /// Fills `record` from the SPS and PPS NAL units found in Annex B bytes
  /// [first, last): version 1, profile and level the largest of the SPSs,
  /// compatibility the AND of their constraint bytes; a set of an id read
  /// before replaces that one where it stands. An empty unit fails
  /// with TROV_INVALID_NAL_SIZE; no SPS or no PPS with TROV_415 "no sps/pps
  /// for avc sequence header".
  static void read_annexb(avcC_t& record, uint8_t const* first,
                          uint8_t const* last, uint32_t nal_unit_length);

  /// Every SPS and then every PPS, each behind the start code 00 00 00 01.
  std::vector<uint8_t> to_annexb() const;

  /// The id of the first stored SPS equal to `sps` (ids ignored); otherwise
  /// `sps` is stored under the lowest free id, which is returned.
  uint8_t find_or_add_sps(sps_t const& sps);

  /// The same for a PPS: equal means the same seq_parameter_set_id_ and
  /// equal fields; a new one gets the lowest free pic_parameter_set_id.
  uint8_t find_or_add_pps(pps_t const& pps);

  /// Three-way comparison: the header bytes, then the SPS lists, then the
  /// PPS lists, each lexicographically. Negative, 0 or positive.
  int compare(avcC_t const& other) const;

  /// The cropped frame size of the first SPS; TROV_NOP without one.
  trov_result get_width_height(uint32_t& width, uint32_t& height) const;

  /// time_scale / (2 * num_units_in_tick) of the first SPS when its VUI
  /// has timing info and a fixed frame rate; TROV_NOP otherwise.
  trov_result get_framerate(frac32_t& framerate) const;

  /// Whether the first SPS is frame-only (frame_mbs_only_flag); TROV_NOP
  /// without an SPS.
  trov_result is_progressive(bool& progressive) const;

  /// Colour information of the first SPS's VUI ('nclx'); the defaults when
  /// there is no SPS.
  colr_t get_colr() const;
};

/// Fills a default-constructed record from the payload of an avcC box (the
/// bytes after the 8-byte box header). What a decoder keeps: a set of an id
/// read before replaces that one where it stands. Fails with TROV_415; the
/// sets read before a failure stay in the record.
void avcC_read(avcC_t& record, uint8_t const* payload, std::size_t size);

/// The SPS whose seq_parameter_set_id_ equals `id` (as 8 bits), first match
/// in list order; TROV_415 "Missing SPS id=<id>" when there is none.
sps_t const& find_sps(std::vector<sps_t> const& sps, uint32_t id);

/// The PPS whose pic_parameter_set_id_ equals `id` (as 8 bits); TROV_415
/// "Missing PPS id=<id>" when there is none.
pps_t const& find_pps(std::vector<pps_t> const& pps, uint32_t id);

/// Overwrites the first set with the same id, or inserts the set before
/// the first one of a larger id.
void insert_or_replace_sps(std::vector<sps_t>& list, sps_t const& sps);
void insert_or_replace_pps(std::vector<pps_t>& list, pps_t const& pps);

/// Three-way comparison of every SPS field but seq_parameter_set_id_.
int compare_sps(sps_t const& lhs, sps_t const& rhs);

/// Three-way comparison of every PPS field but the two ids.
int compare_pps(pps_t const& lhs, pps_t const& rhs);

/// Joins rhs's parameter sets into lhs (two sample entries becoming one).
/// False, with lhs unchanged, when the header bytes differ or a PPS id of
/// rhs means something else in lhs.
bool merge(avcC_t& lhs, avcC_t const& rhs);

/// The sample aspect ratio of the first SPS (1:1 without VUI aspect
/// information or for an unknown aspect_ratio_idc), reduced.
frac32_t get_sar(avcC_t const& record);

} // namespace avc
} // namespace trov

#endif
