#ifndef QUILLON_HLS_TS_PSI_H
#define QUILLON_HLS_TS_PSI_H

// The program tables of a transport-stream segment: the PAT and the PMT of
// its one program, each one packet, with the CRC of MPEG-2 sections.

#include <cstddef>
#include <cstdint>

namespace trov {

struct mpegts_muxer_t;

/// CRC-32 of MPEG-2 sections: polynomial 0x04C11DB7, most significant bit
/// first, no reflection, no final XOR; `crc` is the start value (0xFFFFFFFF
/// for a section).
uint32_t crc32_mpeg2(uint32_t crc, uint8_t const* data, std::size_t size);

/// One PAT packet with the muxer's PAT counter (which advances).
void write_pat(mpegts_muxer_t& muxer);

/// One PMT packet with the muxer's PMT counter (which advances): the PCR
/// PID, a metadata pointer descriptor when the metadata stream exists, and
/// the audio, video and metadata streams in that order. A table that does
/// not fit one packet fails (TROV_500 naming section_length).
void write_pmt(mpegts_muxer_t& muxer);

} // namespace trov

#endif
