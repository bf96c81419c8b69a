#ifndef QUILLON_SMOOTH_HDS_HDS_DRM_HEADER_H
#define QUILLON_SMOOTH_HDS_HDS_DRM_HEADER_H

// The Adobe Access data of a track's content key: the DRM additional header
// an F4M manifest signals, and the system data of the key's PSSH.

#include "drm/cpix.h"
#include "manifest/f4m_manifest.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <vector>

namespace trov {

/// The key of `trak` is the one its protection's default KID names, or,
/// for a clear track, the one the document's usage rules select. The
/// header is the HDS signalling data of the first Adobe Access system of
/// that key that gives any; empty when there is none (or no key).
f4m::drm_additional_header_t get_hds_drm_header(trak_t const& trak,
                                                cpix::cpix_t const& document,
                                                bool allow_unencrypted);

/// The Flash Access content metadata (the `amet` data) of the one Adobe
/// Access system of the key of `trak` (chosen as above) that carries a
/// PSSH. None or more than one such system is TROV_404 saying so; a broken
/// `amet` box fails with its own checks (TROV_500).
std::vector<uint8_t> get_drmfaxs(trak_t const& trak,
                                 cpix::cpix_t const& document,
                                 bool allow_unencrypted);

} // namespace trov

#endif
