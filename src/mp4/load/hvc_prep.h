#ifndef QUILLON_MP4_LOAD_HVC_PREP_H
#define QUILLON_MP4_LOAD_HVC_PREP_H

// Cleaning of an HEVC (or Dolby Vision over HEVC) track before it is
// packaged: parameter sets leave the samples of 'hvc1'/'dvh1' output, those
// of 'hev1'/'dvhe' input are copied into the sample entry, filler data
// leaves every track and trailing zero bytes are cut from the units that
// stay.

#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_writer_options.h"

#include <cstdint>
#include <string>

struct mp4_process_context_t;

namespace trov {
namespace hvc {

/// The cleaned track; `sample_table` is consumed. Reads `video_fourcc_` of
/// `options`.
sample_table_t prep_hvc(mp4_process_context_t& context,
                        sample_table_t sample_table,
                        mp4_writer_options_t const& options);

/// The debug description of the NAL units of the sample [first, last) with
/// length prefixes of `nal_unit_length` bytes: " (" and, separated by ", ",
/// each unit's type name, its temporal id plus one when not 1 and, for SEI
/// units, their messages in parentheses; then ")".
std::string nal_units_to_string(uint8_t const* first, uint8_t const* last,
                                uint32_t nal_unit_length);

} // namespace hvc
} // namespace trov

#endif
