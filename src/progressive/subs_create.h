#ifndef QUILLON_PROGRESSIVE_SUBS_CREATE_H
#define QUILLON_PROGRESSIVE_SUBS_CREATE_H

// The sub-sample information box (subs) of a progressive file, grown take
// by take from the unit lists that the samples carry.

#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"

namespace trov {

/// Adds the unit lists of `fragment_samples` to the track's subs box, the
/// samples numbered on from the track's current sample count (stsz), so it
/// must run before the samples are appended. A sample without a list is
/// added with an empty one. The samples must carry unit lists
/// ("fragment_samples.has_subsamples()").
void subs_create(trak_t& trak, fragment_samples_t const& fragment_samples);

} // namespace trov

#endif
