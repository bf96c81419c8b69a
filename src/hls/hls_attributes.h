#ifndef QUILLON_HLS_HLS_ATTRIBUTES_H
#define QUILLON_HLS_HLS_ATTRIBUTES_H

// The attribute values by which HLS playlists describe one track: the
// EXT-X-MEDIA record of a rendition (TYPE, GROUP-ID, LANGUAGE, NAME,
// AUTOSELECT, FORCED, INSTREAM-ID, CHARACTERISTICS, CHANNELS, CODECS,
// resolution, frame rate, VIDEO-RANGE) and each of its values on its own,
// for the master-playlist writer and the rendition and variant builder.

#include "core/mp4_types.h"
#include "input/m3u8_types.h"
#include "manifest/smil_switch.h"
#include "mp4/model/mp4_track.h"

#include <string>

namespace trov {
namespace hls {

/// TYPE by handler: 'sbtl' "CLOSED-CAPTIONS", 'soun' "AUDIO", 'subt' and
/// 'text' "SUBTITLES", 'vide' "VIDEO"; empty for any other handler.
std::string get_media_type(trak_t const& trak);

/// GROUP-ID: the record's own group text (`extra_text`) when set; else the
/// record's type name, then for audio and video "-" and the lower-case
/// Smooth FourCC of the first sample entry, then for every track but a text
/// track "-" and the bitrate in kbit/s (rounded down): audio-aacl-128.
std::string get_group_id(smil_switch_t const& record);

/// Fills LANGUAGE and NAME of `media` from the track's language, the
/// record's description, its name, its roles and `media.characteristics_`
/// (which must be set first).
void get_name(smil_switch_t const& record, media_t& media);

/// CHARACTERISTICS, values joined by ",": audio with an audio-description
/// kind "public.accessibility.describes-video"; a text track with the role
/// caption "public.accessibility.describes-music-and-sound"; a subtitle
/// track with the role easyreader "public.easy-to-read".
std::string get_characteristics(trak_t const& trak);

/// CHANNELS of an audio track (TROV_500 for another handler): the channel
/// count of its first entry, or for E-AC-3 with Atmos (JOC) the complexity
/// index followed by "/JOC".
std::string get_channels(trak_t const& trak);

/// INSTREAM-ID of a CEA-608 caption track: "CC1".
std::string get_instream_id(trak_t const& trak);

/// FRAME-RATE of a video track from its first entry's codec configuration;
/// 0/1 when the configuration carries none.
frac32_t get_framerate(trak_t const& trak);

/// VIDEO-RANGE of a video track (TROV_500 for another handler) by its
/// transfer characteristics: "SDR", "PQ", "HLG"; for other values "PQ" on
/// Dolby Vision entries (dvh1, dvhe), else empty (no attribute).
std::string get_video_range(trak_t const& trak);

/// The EXT-X-MEDIA record of a track; DEFAULT is left to the playlist
/// writer.
media_t create_media(smil_switch_t const& record);

} // namespace hls
} // namespace trov

#endif
