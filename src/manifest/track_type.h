#ifndef QUILLON_MANIFEST_TRACK_TYPE_H
#define QUILLON_MANIFEST_TRACK_TYPE_H

// What kind of track a track model is, as every output asks before it
// describes one: the track type text, the kinds that the track's user data
// gives it, and the sample entries of audio and video tracks by their
// concrete kinds. The predicates of the handler type (is_audio, is_video,
// is_image, ...) are the track model's (mp4/model/mp4_track.h).

#include "mp4/model/mp4_track.h"
#include "mp4/model/mp4_track_ops.h"

#include <cstdint>
#include <string>

namespace trov {

/// "video", "audio", "textstream", "meta", "hint", "data", "img" or "" by
/// handler type (and for 'vide' the first entry's code). The texts are
/// constants: callers may compare the pointers.
char const* get_track_type(trak_t const& trak);

/// An image track with the DASH-IF thumbnail-tile kind.
bool is_thumbnail_tile(trak_t const& trak);
/// A track with the DASH-IF trick-mode kind.
bool is_trickmode(trak_t const& trak);

/// The entry of a 1-based index as an audio or video entry. The handler
/// must be 'soun' or 'vide' (TROV_500 naming the check otherwise); the
/// index is checked as by trak_t::get_sample_entry.
audio_sample_entry_t const& get_audio_sample_entry(trak_t const& trak,
                                                   uint32_t index);
video_sample_entry_t const& get_video_sample_entry(trak_t const& trak,
                                                   uint32_t index);

} // namespace trov

#endif
