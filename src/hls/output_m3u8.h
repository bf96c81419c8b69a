#ifndef QUILLON_HLS_OUTPUT_M3U8_H
#define QUILLON_HLS_OUTPUT_M3U8_H

// HLS playlist requests: master, media and I-frame playlists.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_spec.h"

#include <string>

namespace trov {

/// The tracks a playlist name [first, last) selects: none for a master
/// playlist (every track), else the track specs of a media playlist
/// (parse_track_spec).
optional<insert_track_t> read_m3u8_selection(ism_t const& ism,
                                             char const* first,
                                             char const* last);

/// The front of the playlist writer: its type, the tracks of the name, the
/// HLS playout switch. A playlist has no fragment codes.
inline constexpr request_front_t m3u8_front = request_front_t::selecting(
  "application/vnd.apple.mpegurl", read_m3u8_selection, playout_format_hls);

/// Writes the playlist that the name's text (without its extension, after
/// any event prefix) asks for; runs after m3u8_front. Returns 0;
/// failures are thrown.
trov_result output_m3u8(mp4_process_context_t& context, ism_t& ism,
                        request_name_t const& name);

/// What a playlist name asks for.
struct m3u8_request_t
{
  /// A directory component "keyframes" comes before the last component.
  bool i_frames_ = false;
  /// The master playlist (else a media playlist).
  bool master_ = false;
  /// The track-selection text: the last component after the presentation
  /// name and its '-'.
  std::string track_selection_;
};

/// Reads a playlist name (without extension) of a presentation.
m3u8_request_t parse_m3u8_request(ism_t const& ism, char const* first,
                                  char const* last);

/// The extension of a media playlist's segments by the tracks it holds
/// (any of the three may be null): ".ts", ".aac", ".ac3", ".ec3",
/// ".webvtt", ".smptett" or ".m4s".
char const* get_segment_extension(ism_t const& ism,
                                  smil_switch_t const* audio_track,
                                  smil_switch_t const* video_track,
                                  smil_switch_t const* text_track);

} // namespace trov

#endif
