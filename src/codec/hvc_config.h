#ifndef QUILLON_CODEC_HVC_CONFIG_H
#define QUILLON_CODEC_HVC_CONFIG_H

// An HEVC decoder configuration record made from parameter sets found in a
// byte stream, and the display size its SPS gives.

#include "codec/hvc_util.h"

#include <cstdint>
#include <vector>

namespace trov {
namespace hvc {

/// A version-1 record with 4-byte NAL lengths from VPS, SPS and PPS units
/// (each without start code or length), one complete array per unit in the
/// order given. The header fields come from the first SPS: its
/// profile-tier-level bytes as coded, chroma format, bit depths, sub-layers
/// and temporal nesting. Without an SPS or a PPS, or with a unit that is
/// not a parameter set or does not parse, it fails with TROV_415.
hvcC_t make_hvcC(std::vector<std::vector<uint8_t>> const& parameter_sets);

/// The picture size of the record's SPS inside its conformance window;
/// TROV_NOP without an SPS (the sizes are left alone). A window that covers
/// the whole picture fails with TROV_415.
trov_result get_width_height(hvcC_t const& hvcC, uint32_t& width, uint32_t& height);

} // namespace hvc
} // namespace trov

#endif
