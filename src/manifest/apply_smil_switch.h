#ifndef QUILLON_MANIFEST_APPLY_SMIL_SWITCH_H
#define QUILLON_MANIFEST_APPLY_SMIL_SWITCH_H

// What a server manifest says about a track, applied to the track model of
// a loaded track: the manifest's language, bitrates and kinds win over what
// the media file says. A free function here because the sample table lives
// below the manifest and cannot know its attributes record.

#include "manifest/smil_switch.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/model/mp4_track.h"

namespace trov {

/// Sets the language when the attributes carry one (as
/// mdia_t::set_language), a non-zero `system_bitrate` as every entry's
/// average bitrate and a non-zero `nominal_bitrate` as its maximum, and
/// adds the attributes' kinds to the track's kinds.
void apply_smil_switch(trak_t& trak, smil_attributes_t const& attributes);

/// The same on the track of a loaded sample table; the samples stay as
/// they are.
void apply_smil_switch(sample_table_t& table,
                       smil_attributes_t const& attributes);

} // namespace trov

#endif
