#ifndef QUILLON_CODEC_AVC_DUMP_H
#define QUILLON_CODEC_AVC_DUMP_H

// Readable dumps of an AVC configuration record and its parameter sets, for
// debug logs. Labels are the H.264 syntax element names; nothing parses the
// text.

#include "codec/avc_parameter_sets.h"
#include "codec/avc_util.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace trov {
namespace avc {

/// Profile and level, then each SPS and each PPS as upper-case hexadecimal
/// NAL unit bytes followed by its field dump.
std::ostream& print_avcC(std::ostream& os, avcC_t const& record);

/// The fields of an SPS, one group per line, with its VUI when present.
std::ostream& print_sps(std::ostream& os, sps_t const& sps);

/// The fields of a PPS, one group per line.
std::ostream& print_pps(std::ostream& os, pps_t const& pps);

/// The fields of a VUI (of its HRD parameters only the NAL ones).
std::ostream& print_vui(std::ostream& os, vui_parameters_t const& vui);

/// The fields of HRD parameters, each line indented by two blanks.
std::ostream& print_hrd(std::ostream& os, hrd_parameters_t const& hrd);

/// The decimal text of an 8-bit value.
std::string byte_to_string(uint8_t value);

} // namespace avc
} // namespace trov

#endif
