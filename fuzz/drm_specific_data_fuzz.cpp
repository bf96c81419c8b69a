// Reads arbitrary bytes as the DRM-specific data of every DRM type of a
// server manifest: a pssh box, a PlayReady object, an Adobe Access amet box
// or AMF0 additional header, or plain data. Only trov::exception may
// escape; a record from a supplied box lists the key or no key at all.
#include "codec/amf0.h"
#include "drm/cpix_internal.h"
#include "fuzz_util.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  trov::cpix::content_key_t const key(
    trov::uint128_t(0x1011121314151617ull, 0x1819202122232425ull),
    trov::uint128_t(0x0011223344556677ull, 0x8899aabbccddeeffull));
  trov::ism_drm_group_t settings;
  settings.drm_specific_data.assign(data, data + size);

  for(uint32_t type = trov::drm_type_cenc; type <= trov::drm_type_widevine;
      ++type)
  {
    trov::fuzz::guarded([&] {
      trov::optional<trov::pssh_t> const pssh =
        trov::cpix::detail::pssh_from_drm_specific_data(
          key, static_cast<trov::drm_type_t>(type), settings);
      if(pssh && !pssh->kids_.empty() &&
         std::find(pssh->kids_.begin(), pssh->kids_.end(), key.kid_) ==
           pssh->kids_.end())
        std::abort();
    });
    trov::fuzz::guarded([&] {
      trov::cpix::detail::create_drm_pssh(
        key, static_cast<trov::drm_type_t>(type), settings);
    });
  }

  // One AMF0 value: the cursor stays within the bytes.
  trov::fuzz::guarded([&] {
    uint8_t const* first = data;
    trov::amf0_read_value(first, data + size);
    if(first < data || first > data + size)
      std::abort();
  });
  return 0;
}
