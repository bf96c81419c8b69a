// The Adobe Access header of a track protected with the Adobe DRM scheme:
// its metadata sits, base64 encoded, at the bottom of the key-management
// boxes of the sample entry's scheme information.
#include "manifest/ism_add_input.h"

#include "core/mp4_util.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/mp4_views_asset.h"

#include <string_view>
#include <vector>

namespace trov {

pssh_t create_adkm_pssh(box_reader::box_t const& adkm)
{
  adkm_i const adkm_view(adkm);
  ahdr_i const ahdr(*adkm_view.ahdr_);
  aprm_i const aprm(*ahdr.aprm_);
  akey_i const akey(*aprm.akey_);
  flxs_i const flxs(*akey.flxs_);
  std::string_view const text = flxs.get_text();
  std::vector<uint8_t> metadata;
  base64_decode_to_vector(text.data(), text.data() + text.size(), metadata);
  return create_adobe_access_pssh({}, metadata);
}

} // namespace trov
