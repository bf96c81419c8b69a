#ifndef QUILLON_DRM_CENC_SCHEME_H
#define QUILLON_DRM_CENC_SCHEME_H

// The protection scheme types the sample transforms know.

#include "core/mp4_read.h"
#include "mp4/entry/mp4_protection.h"

#include <cstdint>

namespace trov {
namespace cenc {

inline constexpr uint32_t scheme_cenc = make_fourcc("cenc");
inline constexpr uint32_t scheme_cens = make_fourcc("cens");
inline constexpr uint32_t scheme_cbc1 = make_fourcc("cbc1");
inline constexpr uint32_t scheme_cbcs = make_fourcc("cbcs");
inline constexpr uint32_t scheme_piff = make_fourcc("piff");
inline constexpr uint32_t scheme_adkm = make_fourcc("adkm");

/// The Common Encryption schemes and PIFF: the schemes whose samples carry
/// CENC auxiliary records.
using ::trov::is_sample_encryption_scheme;

} // namespace cenc
} // namespace trov

#endif
