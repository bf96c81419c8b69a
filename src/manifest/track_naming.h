#ifndef QUILLON_MANIFEST_TRACK_NAMING_H
#define QUILLON_MANIFEST_TRACK_NAMING_H

// Names and order of the tracks of a server manifest. Outputs address
// tracks by name, so every track without an explicit name gets a derived
// one that does not collide with the others; outputs list tracks by kind
// and name and list the same rendition found in several files once.

#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// The place of a track's kind in output order, by handler type: 'vide' 0,
/// 'soun' 1, 'data' 2, 'subt' 3, 'text' 4, 'sbtl' 5, 'meta' 6; images and
/// every other handler 7.
uint32_t get_kind_rank(trak_t const& trak);

/// The text that identifies a track by its content: the default name, each
/// kind as "_" scheme "-" value, "_" and the first entry's code (the DTS
/// codes folded to "dtse" and "dtsc"), and for audio the AAC object type
/// (mp4a with a configuration of more than one byte), channel count and
/// sample rate: audio_eng_urn:mpeg:dash:role:2011-main_mp4a_2_2_48000.
std::string get_long_track_name(trak_t const& trak);

/// Gives every record of `ism.tracks_` without an explicit name a distinct
/// derived name: records with the same long name share one, others whose
/// default name is taken get it with "_1", "_2", ... A record keeps an
/// empty `track_name` while its name is the default one. A
/// `parent_track_name` that names a record's key follows its new name.
void update_track_names(ism_t& ism);

/// Sorts by kind rank, name, bitrate and source (stable), then drops
/// repeated renditions (same rank, name and bitrate, no parent): of each
/// such group the first copy from a source that an earlier kept record
/// came from stays, else the first copy.
void sort_tracks(std::vector<smil_switch_t>& tracks);

} // namespace trov

#endif
