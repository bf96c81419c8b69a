#ifndef QUILLON_DRM_FLASHACCESS_DRM_HEADER_H
#define QUILLON_DRM_FLASHACCESS_DRM_HEADER_H

// The Flash Access DRM additional header of HDS: an AMF0 script value that
// names the encryption (AES-CBC, 16-byte keys) and carries the content
// metadata of an Adobe Access protection-system record.

#include "io/bucket_writer.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <vector>

namespace trov {

/// The Flash Access content metadata of an Adobe Access record: the data
/// of the `amet` box that is its system data. Fails (TROV_500) with
/// "pssh.system_id_ == mp4_system_id_flashaccess" for another system, and
/// with the `amet` checks of read_amet_data.
std::vector<uint8_t> get_flxs_metadata(pssh_t const& pssh);

/// Writes the version 2 additional header of an Adobe Access record: the
/// AMF0 string "|AdditionalHeader", then an object whose "Encryption"
/// names method "Standard", algorithm "AES-CBC", key length 16 and, as key
/// info of subtype "FlashAccessv2", the base64 metadata. Fails like
/// get_flxs_metadata before anything is written.
void create_flashaccess_drm_header(bucket_writer& writer, pssh_t const& pssh);

} // namespace trov

#endif
