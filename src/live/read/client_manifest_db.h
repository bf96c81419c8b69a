#ifndef QUILLON_LIVE_READ_CLIENT_MANIFEST_DB_H
#define QUILLON_LIVE_READ_CLIENT_MANIFEST_DB_H

// The client-manifest builder of live publishing points.

#include "core/mp4_process_context.h"
#include "manifest/client_manifest.h"
#include "manifest/ism.h"

#include <memory>

namespace trov {

/// The builder of a live publishing point's presentation.
std::unique_ptr<create_client_manifest>
create_client_manifest_db(mp4_process_context_t& context, ism_t& ism,
                          delivery_request_t delivery);

/// Registers create_client_manifest_db as the publishing-point builder;
/// called once at start-up.
void register_client_manifest_db();

} // namespace trov

#endif
