#ifndef QUILLON_CORE_PUBPOINT_STORE_H
#define QUILLON_CORE_PUBPOINT_STORE_H

// What a live publishing point stores for itself and no answer may hand
// out or read for anything but that point: its media folder (<name>.d, as
// live.isml.d,
// which holds the archive in the clear even where the point's outputs are
// encrypted), its database with the files SQLite keeps beside it, and the
// temporary files the module writes before renaming them into place. The
// names are judged on the path a request resolves to, so a symbolic link
// with an innocent name leading into them names them too.

#include <string_view>

namespace trov {

/// Whether a '/'-separated component of `path` is a publishing point's
/// store: a name ending in .isml.d, .ssml.d, .db3, .db3-wal, .db3-shm or
/// .db3-journal (any case), or holding the temporary-file marker ".kvx.".
bool names_pubpoint_store(std::string_view path);

/// Whether `path` is one of the stored files that the document `document`
/// may read (both absolute and with their links resolved): for a
/// publishing point's server manifest, what lies below its media folder
/// <name>.d (live.isml.d for live.isml) beside it or in an event's folder
/// beside it, and a database (.db3 and the files SQLite keeps beside it)
/// in its folder tree but in no point's media folder; for a file in a
/// point's media folder, what lies in that folder. Nothing for any other
/// document.
bool is_own_pubpoint_store(std::string_view path, std::string_view document);

} // namespace trov

#endif
