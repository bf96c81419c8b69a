#ifndef QUILLON_REQUEST_MP4_PROCESS_H
#define QUILLON_REQUEST_MP4_PROCESS_H

// The one entry through which a request enters the packaging core.

#include "core/mp4_process_context.h"

#include <string>

/// Answers the request the context describes: the response goes into the
/// context's buckets, or a result code and text into the context. Returns
/// the HTTP status of the result. No exception leaves it.
int mp4_process(mp4_process_context_t* context);

namespace trov {

/// " (version=<product version>-<build>)", the text blanked when the ETag of
/// a generated answer is computed.
std::string create_version_tag();

} // namespace trov

#endif
