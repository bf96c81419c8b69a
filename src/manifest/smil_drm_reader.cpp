// The DRM paramGroups of a manifest's head: the "drm" group (protection
// system data to announce, explicit keys) and one group per DRM system
// configured on the fly.
#include "manifest/smil_reader.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "manifest/ism.h"
#include "manifest/ism_keys.h"
#include "mp4/entry/mp4_protection.h"

#include <cstring>
#include <string>

namespace trov {

namespace {

// A DRM paramGroup of the head: each `meta` child's name and content go to
// set(); any other child is warned about and skipped.
struct xml_drm_metas : xml_element_parser
{
  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t /* length */,
                   char const** atts) override
  {
    if(std::strcmp(name, "meta") != 0)
      return std::make_unique<xml_warning_element_parser>();
    try
    {
      char const* key = nullptr;
      char const* value = nullptr;
      get_name_value(atts, "content", key, value);
      set(key, value);
    }
    catch(exception const&)
    {
      rethrow_in_element(name);
    }
    return std::make_unique<xml_element_parser>();
  }

  virtual void set(char const* key, char const* value) = 0;
};

struct xml_drm : xml_drm_metas
{
  explicit xml_drm(ism_t& ism) : ism_(ism) {}

  void set(char const* name, char const* value) override
  {
    std::string const key(name);
    if(key == "key")
      ism_.drm_.keys.push_back(
        parse_key_pair(value, value + std::strlen(value)));
    else if(key == "SystemID")
      system_id_ = uuid_to_uint128_ntbs(value);
    else if(key == "SystemData")
    {
      TROV_ASSERT_WHERE(TROV_400, system_id_ != uint128_t(),
                        "SystemData without SystemID");
      std::vector<uint8_t> data;
      base64_decode_to_vector(value, value + std::strlen(value), data);
      insert_pssh(ism_.drm_.pssh, pssh_t(system_id_, {}, std::move(data)));
    }
  }

  ism_t& ism_;
  uint128_t system_id_;
};

struct xml_drm_on_the_fly : xml_drm_metas
{
  xml_drm_on_the_fly(mp4_process_context_t* context, ism_t& ism,
                     char const* group_id)
    : context_(context), ism_(ism), group_id_(group_id),
      group_(ism.drm_.groups[parse_drm_type(group_id)])
  {
  }

  void set(char const* key, char const* value) override
  {
    set_drm_group_option(context_, group_, group_id_.c_str(), key, value, ism_);
  }

  mp4_process_context_t* context_;
  ism_t& ism_;
  std::string group_id_;
  ism_drm_group_t& group_;
};

} // namespace

std::unique_ptr<xml_element_parser> create_smil_drm_parser(ism_t& ism)
{
  return std::make_unique<xml_drm>(ism);
}

std::unique_ptr<xml_element_parser>
create_smil_drm_on_the_fly_parser(mp4_process_context_t* context, ism_t& ism,
                                  char const* group_id)
{
  return std::make_unique<xml_drm_on_the_fly>(context, ism, group_id);
}

} // namespace trov
