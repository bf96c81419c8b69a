#ifndef QUILLON_MP4_MP4_DATA_LOCATION_H
#define QUILLON_MP4_MP4_DATA_LOCATION_H

// Where the samples of a track lie: the data references of a track read
// from a media URL, resolved against that URL.
//
// A data reference comes from inside the media file, so it is outside
// input: it may name only a resource of the media URL's scheme and
// authority, at or below the media file's directory, without a ".."
// segment. Anything else fails with TROV_415 naming the reference, so that
// an uploaded or remote file cannot make the server read local files or
// reach other hosts. A local reference is then held to the media file's
// directory (or the directories the operator allows) by the file system
// too, through only the symbolic links the location allows
// (check_local_reference): TROV_403 otherwise, as for the sources of a
// server manifest.

#include "core/mp4_uri.h"
#include "mp4/mp4_records.h"

#include <cstdint>

struct mp4_process_context_t;

namespace trov {

/// The media URL for a self-contained data reference; otherwise the
/// entry's location resolved against the media URL, checked by its text
/// and, when local, on the file system under the context's rules (as
/// above). Called where the data is opened, so that what is read is what
/// was checked.
url_t get_data_location(mp4_process_context_t const& context, dref_t const& dref,
                        uint32_t data_reference_index, url_t const& media_url);

/// After a track was read from `media_url`: self-contained entries become
/// external entries naming the media URL, external entries are resolved
/// against it (checked by their text; they are not opened here). Neither is done for stdin or a data: URL;
/// self-contained entries stay for an empty media URL too.
void resolve_dref_urls(dref_t& dref, url_t const& media_url);

} // namespace trov

#endif
