#ifndef QUILLON_DASH_MPD_REPRESENTATION_H
#define QUILLON_DASH_MPD_REPRESENTATION_H

// The Representations of an MPD from track records: what a player needs to
// pick one (id, bandwidth, MIME type, codecs, dependencies) and the
// codec-specific attributes of its audio or video. A multiplexed
// Representation gets one call per track.

#include "manifest/smil_switch.h"
#include "mp4/model/mp4_track.h"
#include "mpd/mpd_model.h"

#include <vector>

namespace trov {

/// Adds one track to the Representation: its bitrate to the bandwidth, its
/// "name=bitrate" to the id (joined by "-"), its codecs (joined by ","),
/// MIME type, startWithSAP 1, the names of the tracks of `tracks` that its
/// track references point to as dependencies, the audio, video or image
/// attributes, the trick-mode and thumbnail-tile kinds as essential
/// properties, the event-stream kinds as InbandEventStreams and its
/// description as a Label.
void add_track_to_representation(mpd::representation_t& representation,
                                 smil_switch_t const& track,
                                 std::vector<smil_switch_t> const& tracks);

/// Size, pixel aspect ratio, frame rate, scan type and the colour code
/// points other than BT.709 and unspecified, of the first video entry.
void add_video_attributes(mpd::common_attributes_t& common,
                          trak_t const& trak);

} // namespace trov

#endif
