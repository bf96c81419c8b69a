#ifndef QUILLON_MANIFEST_TRACK_TYPE_H
#define QUILLON_MANIFEST_TRACK_TYPE_H

#include <cstdint>

namespace trov {

struct trak_t;

/// The track type text of a track by its handler type: "data", "hint",
/// "meta", "textstream" (sbtl, subt, text), "audio" (soun), "video" or, for
/// a vide track whose first entry is JPEG or PNG, "img"; the empty text for
/// any other handler. The texts are constants that callers may compare by
/// identity.
char const* get_track_type(trak_t const& trak);

} // namespace trov

#endif
