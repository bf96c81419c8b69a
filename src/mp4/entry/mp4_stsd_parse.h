#ifndef QUILLON_MP4_ENTRY_MP4_STSD_PARSE_H
#define QUILLON_MP4_ENTRY_MP4_STSD_PARSE_H

// Turns one child box of an stsd box into a sample entry: the fixed fields
// of the entry, its strings, its codec configuration box, its protection
// (sinf) and bitrate (btrt) boxes and, for video, its pixel aspect ratio
// and colour boxes. Everything is read in place from the box bytes, and
// every offset is checked against the entry's payload before it is read.
//
// Offsets below count from the first byte after the entry's 8-byte box
// header (the payload).

#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_box_reader.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

struct sample_description_i;

/// A new sample entry of the class the factory makes for the handler type
/// and the box type, filled from the box. The data reference index 0 reads
/// as 1. `stsd_version` is the version byte of the enclosing stsd.
std::shared_ptr<sample_entry_t> stsd_parse_entry(uint32_t stsd_version,
                                                 box_reader::box_t const& box,
                                                 uint32_t handler_type);

/// VisualSampleEntry fields, inline VC-1 configurations, child boxes, the
/// codec configuration by codec type, pasp and colr.
void stsd_parse_video(video_sample_entry_t& entry, uint8_t const* buffer,
                      uint64_t size);

/// AudioSampleEntry fields (with the QuickTime sound-description versions
/// when the stsd is version 0), inline WAVEFORMATEX, child boxes, the codec
/// configuration by codec type and the unrecognised child boxes.
void stsd_parse_audio(audio_sample_entry_t& entry, uint8_t const* buffer,
                      uint64_t size, uint32_t stsd_version);

/// Plain text entries (stxt, wvtt, dfxp, ...) and 3GPP text (tx3g).
void stsd_parse_text(sample_entry_t& entry, uint8_t const* buffer,
                     uint64_t size);

/// stpp and sbtt.
void stsd_parse_subt(subtitle_sample_entry_t& entry, uint8_t const* buffer,
                     uint64_t size);

/// metx and urim.
void stsd_parse_meta(meta_data_sample_entry_t& entry, uint8_t const* buffer,
                     uint64_t size);

/// The DecoderSpecificInfo of an esds payload, or an AudioSpecificConfig
/// built from an audio entry's rate and channels when there is none; sets
/// the entry's buffer size and bitrates from the DecoderConfigDescriptor.
/// A damaged esds fails with TROV_415.
std::vector<uint8_t> stsd_parse_esds(sample_entry_t& entry, uint8_t const* data,
                                     uint64_t size);

/// Every sinf into the entry's protection list, btrt into its buffer size
/// and bitrates.
void stsd_parse_common(sample_entry_t& entry,
                       sample_description_i const& sample_description);

} // namespace trov

#endif
