#ifndef QUILLON_HLS_OUTPUT_M3U8_H
#define QUILLON_HLS_OUTPUT_M3U8_H

// HLS playlist requests: master, media and I-frame playlists.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

#include <string>

namespace trov {

/// Writes the playlist that [first, last) (the name without its extension,
/// after any event prefix) asks for. Failures are thrown.
void output_m3u8(mp4_process_context_t& context, ism_t& ism,
                 char const* first, char const* last);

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
