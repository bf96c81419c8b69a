#ifndef QUILLON_MP4_ENTRY_MP4_WRITER_ESDS_H
#define QUILLON_MP4_ENTRY_MP4_WRITER_ESDS_H

// The MPEG-4 elementary stream descriptor box (esds) of 'mp4a' and 'mp4v'
// entries, and the descriptor length coding it uses.

#include "core/mp4_memory_writer.h"

#include <cstdint>

namespace trov {

struct sample_entry_t;

/// An MPEG-4 descriptor length in as few 7-bit groups as it needs, most
/// significant first, the top bit set on every byte but the last.
void write_descriptor_length(memory_writer& writer, uint32_t value);

/// The esds box of an entry: ES descriptor, decoder configuration with the
/// entry's buffer size and bit rates, the configuration bytes as decoder
/// specific information when there are any, and the MP4 SL configuration.
/// An esds beyond 256 bytes fails the memory writer's bound check.
uint64_t esds_size(sample_entry_t const& sample_entry);
uint64_t esds_write(sample_entry_t const& sample_entry, memory_writer& writer);

} // namespace trov

#endif
