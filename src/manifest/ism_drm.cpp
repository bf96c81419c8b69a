#include "manifest/ism_drm.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "manifest/ism_keys.h"

#include <cstring>
#include <iterator>

namespace trov {

namespace {

char const* const drm_type_names[] = {
  "cenc", "clearkey", "conax", "dxdrm", "hds", "hls", "irdeto",
  "irdeto_cenc", "irdeto_playready", "iss", "latens", "marlin",
  "verimatrix_hls", "vodrm", "widevine"};

} // namespace

bool find_drm_type(char const* text, drm_type_t& value)
{
  for(std::size_t i = 0; i != std::size(drm_type_names); ++i)
  {
    if(std::strcmp(text, drm_type_names[i]) == 0)
    {
      value = static_cast<drm_type_t>(i);
      return true;
    }
  }
  return false;
}

drm_type_t parse_drm_type(char const* text)
{
  drm_type_t value = drm_type_cenc;
  if(!find_drm_type(text, value))
    throw exception(TROV_500, "Invalid DRM type");
  return value;
}

char const* get_drm_type_name(drm_type_t value)
{
  if(value >= std::size(drm_type_names))
    throw exception(TROV_500, "Invalid DRM type");
  return drm_type_names[value];
}

bool ism_drm_t::has_type(drm_type_t drm_type) const
{
  return groups.find(drm_type) != groups.end();
}

void ism_drm_group_t::set_key_id(char const* /* group_id */, std::string const& text)
{
  if(text.size() == 32)
  {
    // The key id as the encrypted samples' 'tenc' carries it, in every
    // group: PlayReady's own fields turn it into GUID byte order when they
    // are written, as its clients read them.
    key_id = parse_key_hex(text, "key_id");
    return;
  }
  if(text.size() == 36)
  {
    // Stored manifests rely on UUID text being read as a GUID in every group.
    key_id = guid_byte_order(parse_key_uuid(text, "key_id"));
    return;
  }
  key_id = parse_key_base64(text, "key_id");
}

} // namespace trov
