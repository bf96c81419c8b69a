#ifndef QUILLON_REQUEST_MP4_PROCESS_H
#define QUILLON_REQUEST_MP4_PROCESS_H

// The one entry through which a request enters the packaging core.

#include "core/mp4_process_context.h"
#include "core/mp4_version.h"

#include <string>

/// Answers the request the context describes: the response goes into the
/// context's buckets, or a result code and text into the context. Returns
/// the HTTP status of the result. No exception leaves it: a missing file
/// name, log callback or global context answers 500 with the failed
/// condition as the result text (a null context answers 500 and is not
/// touched).
///
/// The roads, in this order: a .flv file from the byte the `begin` option
/// names; a .f4x index serves a stored HDS fragment; a `file` option runs
/// the output dispatcher (the answer gets an ETag with the version tag
/// blanked); without `file` a server manifest (.ism, .isml, .m3u8, .smil)
/// answers TROV_403 "No virtual path specified" and a media file is sent as
/// a progressive MP4. Query arguments that are not options are added to the
/// source URL, unless the source is signed with the context's S3 keys.
int mp4_process(mp4_process_context_t* context);

namespace trov {

/// " (version=<product version>-<build>)", exactly 24 characters: the text
/// blanked when the ETag of a generated answer is computed.
using ::create_version_tag;

} // namespace trov

#endif
