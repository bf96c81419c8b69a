#ifndef QUILLON_MANIFEST_TRACK_DESCRIPTION_H
#define QUILLON_MANIFEST_TRACK_DESCRIPTION_H

// The numbers and capabilities by which outputs describe a track: the
// timescale each output writes it in, the audio frame duration, frame rate,
// scan type and transfer characteristics from the codec configuration, the
// bitrates of its sample entries, and which outputs can carry it. The
// codecs text, CMAF brands and Smooth names have headers of their own.

#include "core/delivery.h"
#include "core/mp4_exception.h"
#include "core/mp4_types.h"
#include "manifest/cmaf_brand.h"
#include "manifest/codec_string.h"
#include "manifest/smil_switch.h"
#include "manifest/smooth_description.h"
#include "manifest/track_type.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <string>

namespace trov {

/// Smooth 10000000, HDS 1000, HLS the media timescale; MPEG-DASH a
/// timescale that holds the track's frames or audio rate exactly (44100,
/// 48000, 600, 60000, the rate itself, or the media timescale).
uint32_t get_output_timescale(trak_t const& trak, playout_format_t output_kind);

/// The ticks (media timescale) of one audio frame of the first entry; 0
/// when the entry has no sample rate. A result beyond 32 bits fails with
/// TROV_500.
uint32_t get_audio_frame_duration(trak_t const& trak);

/// The frame rate from the entry's codec configuration (AV1, AVC and Dolby
/// Vision over AVC, HEVC and Dolby Vision over HEVC, VC-1). TROV_NOP, `out`
/// unchanged, for other codes or when the configuration has no timing.
trov_result get_framerate(sample_entry_t const& entry, frac32_t& out);

/// Whether the first video entry is progressive, by the same codes as
/// get_framerate; TROV_NOP for others or without the information.
trov_result get_progressive(trak_t const& trak, bool& out);

/// The colour transfer characteristics of the first video entry.
uint32_t get_transfer_characteristics(trak_t const& trak);

/// The largest average and the largest maximum bitrate over the track's
/// sample entries; 0 without entries.
uint32_t get_sample_entry_avg_bitrate(trak_t const& trak);
uint32_t get_sample_entry_max_bitrate(trak_t const& trak);

/// RFC 4337: the type of an MP4 fragment of the track, "audio/mp4" for
/// sound, "video/mp4" for pictures, "application/mp4" for a track with
/// neither (text, metadata).
char const* get_fragment_mime_type(trak_t const& trak);

/// get_fragment_mime_type, but for a text track without a coded first
/// entry the MIME type of its source's extension when known.
std::string get_track_mime_type(smil_switch_t const& record);

/// Whether a delivery can carry the track (its handler and first
/// entry's code); no particular delivery takes every track of a
/// handler that some output carries.
bool is_supported_by_output(trak_t const& trak, playout_format_t output_kind);

} // namespace trov

#endif
