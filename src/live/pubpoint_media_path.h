#ifndef QUILLON_LIVE_PUBPOINT_MEDIA_PATH_H
#define QUILLON_LIVE_PUBPOINT_MEDIA_PATH_H

// Where a publishing point's media files lie. Each point keeps them in a
// folder of its own, named after its server manifest (live.isml keeps
// live.isml.d/camera1.ismv), so that two points side by side, or two events
// of one point, never append to, purge or remove each other's files; the
// web-server glue refuses to serve anything inside such a folder. Points
// whose database was made before that layout keep their files beside the
// manifest, where they were written.

#include "core/mp4_uri.h"
#include "io/db.h"
#include "manifest/ism.h"

#include <cstdint>
#include <string>

namespace trov {

enum class media_layout_t
{
  /// Media files beside the server manifest (databases made before the
  /// point's own folder).
  beside_manifest,
  /// Media files in the point's own folder.
  own_folder
};

/// The database's user_version of a database with the own-folder layout.
constexpr int32_t pubpoint_own_folder_version = 1;

/// The layout the database was made with (its user_version).
media_layout_t query_media_layout(db_t& db);

/// The suffix of a point's media folder after the manifest's file name.
constexpr char const pubpoint_media_folder_suffix[] = ".d";

/// The file of archive segment `segment` of the stream `stream_name`:
/// ism_t::make_archive_path's naming, with the point's own folder (the
/// manifest's file name and pubpoint_media_folder_suffix) between the
/// event's folder and the stream name in the own-folder layout.
url_t pubpoint_media_url(ism_t const& ism, media_layout_t layout,
                         std::string const& stream_name, uint32_t segment);

/// Creates the point's media folder and the folders a stream name has
/// below it (the event's folder must exist).
void make_pubpoint_media_folders(ism_t const& ism, media_layout_t layout,
                                 std::string const& stream_name);

} // namespace trov

#endif
