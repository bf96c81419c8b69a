#ifndef QUILLON_MANIFEST_TRACK_TEXT_H
#define QUILLON_MANIFEST_TRACK_TEXT_H

// Texts that describe a track and its sample entries in log lines: what an
// operator reads to see what a presentation holds.

#include "mp4/model/mp4_track.h"

#include <string>

namespace trov {

/// "handler/code dref=N bitrate=avg/max" and the audio or video fields of
/// the entry, then " scheme=" for each protection scheme.
std::string get_sample_entry_description(sample_entry_t const& entry,
                                         trak_t const& trak);

/// "id=… timescale=… lang=…", a line per kind, then a line per sample
/// entry.
std::string get_track_description(trak_t const& trak);

} // namespace trov

#endif
