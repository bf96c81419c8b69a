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
// reach other hosts.

#include "core/mp4_uri.h"
#include "mp4/mp4_records.h"

#include <cstdint>

namespace trov {

/// The media URL for a self-contained data reference; otherwise the
/// entry's location resolved against the media URL (checked as above).
url_t get_data_location(dref_t const& dref, uint32_t data_reference_index,
                        url_t const& media_url);

/// After a track was read from `media_url`: self-contained entries become
/// external entries naming the media URL, external entries are resolved
/// against it (checked as above). Neither is done for stdin or a data: URL;
/// self-contained entries stay for an empty media URL too.
void resolve_dref_urls(dref_t& dref, url_t const& media_url);

} // namespace trov

#endif
