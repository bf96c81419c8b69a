#ifndef QUILLON_DASH_MPD_LIVE_END_H
#define QUILLON_DASH_MPD_LIVE_END_H

// The MPD of a live presentation whose streams have all ended: nothing
// more will come, so it becomes static, which tells DASH players to play
// to its end and stop there (a dynamic one, even with a duration, has them
// wait for segments that no encoder will send).

#include "mpd/mpd_model.h"

namespace trov {

/// Makes the finished dynamic `mpd` static, lasting to the end of its last
/// Period. Every segment keeps its presentation time, so that a player that
/// followed the live edge carries on where it was; a Period whose media
/// begin whole seconds after its start (the live window of a point stamped
/// with the wall clock starts decades after 1970) starts at its media
/// instead, so that a player starting the finished presentation starts
/// there rather than at a start of the Period where nothing is. Each
/// Period then lasts until the next one starts, the last (which is given
/// no duration) until the presentation ends, where the first of its audio
/// and video tracks ends (with a segment timeline; a number template keeps
/// the Period's end).
void end_live_presentation(mpd::mpd_t& mpd);

} // namespace trov

#endif
