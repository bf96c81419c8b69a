#ifndef QUILLON_DRM_CENC_SCHEME_H
#define QUILLON_DRM_CENC_SCHEME_H

// The protection scheme types the sample transforms know.

#include "core/mp4_read.h"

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
constexpr bool is_sample_encryption_scheme(uint32_t scheme_type)
{
  return scheme_type == scheme_cenc || scheme_type == scheme_cens ||
         scheme_type == scheme_cbc1 || scheme_type == scheme_cbcs ||
         scheme_type == scheme_piff;
}

} // namespace cenc
} // namespace trov

#endif
