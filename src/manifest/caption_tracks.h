#ifndef QUILLON_MANIFEST_CAPTION_TRACKS_H
#define QUILLON_MANIFEST_CAPTION_TRACKS_H

// CEA-608/708 captions carried in the SEI of a video track: whether a
// loaded video track has them, and the caption track record that serves
// them from the video track's own samples.

#include "manifest/smil_switch.h"
#include "mp4/model/mp4_sample_table.h"

namespace trov {

/// Whether the first unconsumed sample of a video track carries caption
/// SEI messages (sample_has_captions on its video sample entry); false
/// without samples. The table is left as it was. A track that is not video
/// fails with "is_video(trak)" (TROV_500).
bool has_captions(sample_table_t& table);

/// Turns a copy of a video track record into its caption track record: a
/// "textstream" of handler 'sbtl' (timescale 10000000, system bitrate 0)
/// whose parent is the video's name, with one 'csei' entry per former entry
/// (average bitrate 1000) and a 'csei' track reference to the video's track
/// id. Source and track id stay, so the captions are read from the video's
/// samples. A record that is not video fails with
/// "is_video(smil_switch.trak_)" (TROV_500).
void morph_captions(smil_switch_t& smil_switch);

} // namespace trov

#endif
