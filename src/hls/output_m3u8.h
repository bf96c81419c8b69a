#ifndef QUILLON_HLS_OUTPUT_M3U8_H
#define QUILLON_HLS_OUTPUT_M3U8_H

// HLS playlist requests: master, media and I-frame playlists.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_spec.h"

#include <string_view>

namespace trov {

/// The record of a playlist name [first, last) (parse_m3u8_request): no
/// selection for a master playlist (every track), else the track specs of
/// a media playlist (parse_track_spec) and their text; the keyframe-only
/// variant of HLS under a "keyframes" directory, else plain HLS.
request_name_t read_m3u8_request(ism_t const& ism, char const* first,
                                 char const* last);

/// The front of the playlist writer: its type, the name read, the HLS
/// playout switch. A playlist has no fragment codes.
inline constexpr request_front_t m3u8_front =
  request_front_t("application/vnd.apple.mpegurl", read_select_check)
    .with_name_reader(read_m3u8_request);

/// Writes the playlist that the name's record asks for (the master
/// playlist where it selects nothing); runs after m3u8_front. Returns 0;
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
  /// name and its '-'. It lies in the name read.
  std::string_view track_selection_;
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
