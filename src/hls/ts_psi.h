#ifndef QUILLON_HLS_TS_PSI_H
#define QUILLON_HLS_TS_PSI_H

// The program tables of a transport-stream segment: the PAT and the PMT of
// its one program, each one packet, with the CRC of MPEG-2 sections.

#include "core/crc32_mpeg2.h"

#include <cstddef>
#include <cstdint>

namespace trov {

struct mpegts_muxer_t;

/// One PAT packet with the muxer's PAT counter (which advances).
void write_pat(mpegts_muxer_t& muxer);

/// One PMT packet with the muxer's PMT counter (which advances): the PCR
/// PID, a metadata pointer descriptor when the metadata stream exists, and
/// the audio, video and metadata streams in that order. A table that does
/// not fit one packet fails (TROV_500 naming section_length).
void write_pmt(mpegts_muxer_t& muxer);

} // namespace trov

#endif
