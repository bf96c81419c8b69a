#ifndef QUILLON_HLS_TS_DESCRIPTORS_H
#define QUILLON_HLS_TS_DESCRIPTORS_H

// The PMT descriptors of the elementary-stream writers. Each writes at
// `out`, refuses to pass `last` (TROV_500 naming the descriptor) and
// returns the end of what it wrote.

#include <cstdint>
#include <vector>

namespace trov {

struct sample_entry_t;
struct trak_t;

/// ISO 639 language (0x0A): the media header's code and audio_type 0; none
/// for "und".
uint8_t* write_language_descriptor(uint8_t* out, uint8_t* last, trak_t const& track);

/// Maximum bitrate (0x0E) from the entries' average bitrate, else their
/// maximum; none when both are 0.
uint8_t* write_max_bitrate_descriptor(uint8_t* out, uint8_t* last, trak_t const& track);

/// Private data indicator (0x0F) by the entry's code.
uint8_t* write_private_data_indicator(uint8_t* out, uint8_t* last,
                                      sample_entry_t const& entry);

/// Registration (0x05) "apad" with the audio setup information.
uint8_t* write_apad_registration(uint8_t* out, uint8_t* last,
                                 sample_entry_t const& entry,
                                 std::vector<uint8_t> const& setup);

/// Any descriptor: tag, length, body.
uint8_t* write_descriptor(uint8_t* out, uint8_t* last, uint8_t tag,
                          uint8_t const* body, std::size_t size);

} // namespace trov

#endif
