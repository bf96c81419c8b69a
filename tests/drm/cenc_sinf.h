#ifndef QUILLON_TESTS_DRM_CENC_SINF_H
#define QUILLON_TESTS_DRM_CENC_SINF_H

#include "core/mp4_read.h"
#include "mp4/mp4_records_protection.h"
#include "support/test_util.h"

#include <string>

namespace trov_test {

/// The protection record of a 'cenc' avc1 entry whose scheme information
/// boxes are `schi_hex`.
inline trov::sinf_t sinf_with(std::string const& schi_hex)
{
  trov::sinf_t sinf;
  sinf.original_format_ = trov::make_fourcc("avc1");
  sinf.schm_ = trov::schm_t(trov::make_fourcc("cenc"), 1, 0);
  sinf.schi_ = bytes_of_hex(schi_hex);
  return sinf;
}

} // namespace trov_test

#endif
