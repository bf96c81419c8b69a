#ifndef QUILLON_INPUT_MPEGTS_DESCRIPTORS_H
#define QUILLON_INPUT_MPEGTS_DESCRIPTORS_H

// The elementary-stream descriptors of a PMT entry and what they set on the
// stream's track.

#include "core/mp4_process_context.h"
#include "input/mpegts_stream.h"
#include "mp4/scheme_id.h"

#include <cstdint>
#include <functional>

namespace trov {
namespace mpegts {

/// Called for a CA descriptor with (CA_system_ID, CA_PID).
using ca_descriptor_callback_t = std::function<void(uint32_t ca_system_id, uint32_t ca_pid)>;

/// Reads the descriptor loop [first, last) of one elementary stream into
/// `stream`. A descriptor that does not fit the loop, or is shorter than
/// its fields, fails with TROV_415.
void read_descriptors(mp4_process_context_t const& context, uint8_t const* first,
                      uint8_t const* last, mp4_stream_t& stream,
                      ca_descriptor_callback_t const& on_ca);

/// The 3-byte dac3 payload of an AC-3 audio stream descriptor's first three
/// bytes.
std::vector<uint8_t> dac3_from_ac3_descriptor(uint8_t const* p);

/// The 5-byte dec3 payload of an E-AC-3 audio descriptor (3 bytes with its
/// bsid, else 2).
std::vector<uint8_t> dec3_from_eac3_descriptor(uint8_t const* p);

/// The role that an AC-3 bsmod or E-AC-3 audio_service_type (0 to 7)
/// names.
scheme_id_value_pair_t get_audio_service_role(uint32_t value);

} // namespace mpegts
} // namespace trov

#endif
