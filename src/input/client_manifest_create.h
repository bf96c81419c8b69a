#ifndef QUILLON_INPUT_CLIENT_MANIFEST_CREATE_H
#define QUILLON_INPUT_CLIENT_MANIFEST_CREATE_H

// Picking the client-manifest builder of a presentation by its source:
// stored MP4 files, HLS and HDS presentations (built here) or a live
// publishing point (built by the live area, which registers its builder at
// start-up).

#include "core/mp4_process_context.h"
#include "manifest/client_manifest.h"
#include "manifest/ism.h"

#include <memory>

namespace trov {

/// The builder for the manifest's first track's source, with
/// collect_tracks already run. A manifest without tracks fails with
/// TROV_EMPTY_MANIFEST. An `.f4m` source gives the HDS builder, an
/// `.m3u8` one the HLS builder; otherwise a live publishing point without
/// vod2live gives the publishing-point builder and anything else the MP4
/// builder.
std::unique_ptr<create_client_manifest>
create_client_manifest_for(mp4_process_context_t& context, ism_t& ism, delivery_request_t delivery);

/// create_client_manifest_for, and the response's times from the builder:
/// its modification time the later of its own and the builder's, its
/// expiry the builder's.
std::unique_ptr<create_client_manifest>
create_client_manifest_for_response(mp4_process_context_t& context, ism_t& ism,
                                    delivery_request_t delivery);

/// A builder of one kind of source, without its tracks collected.
using client_manifest_builder_t = std::unique_ptr<create_client_manifest> (*)(
  mp4_process_context_t& context, ism_t& ism, delivery_request_t delivery);

/// Installs the builder of live publishing points; called once at
/// start-up, before any request. Until then a publishing point fails
/// loudly. Returns the builder it replaces (null at first).
client_manifest_builder_t register_publishing_point_builder(client_manifest_builder_t builder);

/// The builders of stored MP4 files, HLS and HDS presentations.
std::unique_ptr<create_client_manifest>
create_client_manifest_mp4(mp4_process_context_t& context, ism_t& ism,
                           delivery_request_t delivery);
std::unique_ptr<create_client_manifest>
create_client_manifest_m3u8(mp4_process_context_t& context, ism_t& ism,
                            delivery_request_t kind);
std::unique_ptr<create_client_manifest>
create_client_manifest_f4m(mp4_process_context_t& context, ism_t& ism,
                           delivery_request_t kind);

} // namespace trov

#endif
