#ifndef QUILLON_MP4_WRITE_MP4_WRITER_FRAGMENT_H
#define QUILLON_MP4_WRITE_MP4_WRITER_FRAGMENT_H

// The movie fragment box (moof) with its track fragments: headers, decode
// times, trick-play data, track runs, sub-samples, the encryption boxes and
// the Smooth Streaming time boxes. The brand record `mp4_writer` decides
// which optional boxes are written and the trun versions.

#include "mp4/mp4_records.h"
#include "mp4/mp4_writer.h"

#include <cstdint>

namespace trov {

/// The bytes of the moof: 24 (the box and its mfhd) plus every traf.
uint64_t moof_size(ftyp_t const& mp4_writer, moof_t const& moof);

/// Writes the moof. The writer's position 0 must be the moof's first byte:
/// the saio offsets are taken from the writer's position and count from
/// the moof. With more than one traf, each tfhd is written with
/// default-base-is-moof, since each traf's offsets then count from the moof
/// whatever the brands say.
uint64_t moof_write(ftyp_t const& mp4_writer, moof_t const& moof,
                    memory_writer& writer);

/// The Smooth Streaming fragment time: always version 1, 44 bytes.
uint64_t tfxd_size();
uint64_t tfxd_write(tfxd_t const& tfxd, memory_writer& writer);

} // namespace trov

#endif
