#ifndef QUILLON_DASH_MPD_AUDIO_CHANNELS_H
#define QUILLON_DASH_MPD_AUDIO_CHANNELS_H

// The sampling rate and AudioChannelConfiguration of an audio
// Representation, in the scheme of its codec family (MPEG, Dolby, DTS),
// and the Dolby Atmos markers of E-AC-3.

#include "mp4/model/mp4_track.h"
#include "mpd/mpd_model.h"

namespace trov {

/// From the first audio entry of the track. A damaged configuration box
/// (dac3 longer than 3 bytes, dec3 with several independent substreams or
/// cut short, udts under 8 bytes) fails with TROV_415.
void add_audio_channel_configuration(mpd::common_attributes_t& common,
                                     trak_t const& trak);

} // namespace trov

#endif
