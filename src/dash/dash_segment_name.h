#ifndef QUILLON_DASH_DASH_SEGMENT_NAME_H
#define QUILLON_DASH_DASH_SEGMENT_NAME_H

// The name of a DASH or CMAF segment request, as the segment templates of
// the MPD and the fMP4 HLS playlists make it (the extension already taken
// off): "[<dir>/...][<presentation>-]<track specs>[(<attributes>)][-<n>]".
// The name is the client's: every way it can be wrong is a bad request
// (TROV_400), never a server fault.

#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_spec.h"

#include <cstdint>
#include <string_view>

namespace trov {

/// One parsed segment name.
struct dash_segment_name_t
{
  /// The delivery the directories ask for: MPEG-DASH by default, "hls"
  /// HLS, "keyframes" HLS key frames; the last such directory wins.
  delivery_request_t delivery_ = playout_format_mpd;
  /// On for "keyframes" and for the attribute "mode=trik".
  bool trick_mode_ = false;
  /// The track-spec text.
  char const* specs_first_ = nullptr;
  char const* specs_last_ = nullptr;
  /// Without a number the name asks for the initialisation segment.
  bool has_number_ = false;
  /// The start time (".dash") or the 1-based segment number (".m4s").
  uint64_t number_ = 0;
};

/// Reads the whole name [first, last). Fails with TROV_400: "Invalid
/// request" (nothing after the presentation name), "Missing ) of custom
/// attributes", "Missing time specifier" (text after the specs that is
/// not "-<n>"), the texts of parse_request_uint64 for the number. The
/// track specs are found here but read by read_dash_segment_selection.
dash_segment_name_t read_dash_segment_name(ism_t const& ism, char const* first,
                                           char const* last);

/// The tracks the name's specs select (parse_track_spec; no images).
insert_track_t read_dash_segment_selection(dash_segment_name_t const& name);

/// The playout switch a segment name's delivery decides by: HLS for
/// "hls", MPEG-DASH otherwise (key-frame segments included).
playout_format_t get_dash_segment_switch(delivery_request_t delivery);

/// The name reader of a time-addressed segment (".dash"):
/// read_dash_segment_name, its selection, the delivery of its directories.
request_name_t read_dash_time_segment_request(ism_t const& ism,
                                              char const* first,
                                              char const* last);

/// The name reader of a number-addressed segment (".m4s"): as
/// read_dash_time_segment_request, but a numbered segment keeps every track
/// of the presentation (a number past the last cue of a subtitle track is
/// answered from where its Period ends), and notes whether HLS's keys
/// protect it (request_name_t::hls_keys_).
request_name_t read_cmaf_segment_request(ism_t const& ism, char const* first,
                                         char const* last);


} // namespace trov

#endif
