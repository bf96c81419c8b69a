// Which DRM systems an HLS output signals, chosen by the manifest's
// hls_playout, and which builder writes the key tags of each with which of
// the manifest's DRM settings.

#include "drm/cpix_internal.h"

#include "core/mp4_exception.h"
#include "drm/cpix_drm.h"
#include "manifest/ism_enums.h"
#include "mp4/entry/mp4_protection.h"

#include <algorithm>
#include <array>

namespace trov {
namespace cpix {
namespace detail {

namespace {

// The builders of the table rows: each takes from the key, the PSSH and
// the row's settings what its generator needs.

hls_signaling_pair_t empty_signaling(ism_t const&, content_key_t const&,
                                     uint128_t const&,
                                     optional<pssh_t> const&, drm_type_t,
                                     ism_drm_group_t const*)
{
  // Present but empty: the output generates it from the PSSH.
  return hls_signaling_pair_t(hls::hls_signaling_data_t(),
                              hls::hls_signaling_data_t());
}

hls_signaling_pair_t aes(ism_t const&, content_key_t const& key,
                         uint128_t const&, optional<pssh_t> const&,
                         drm_type_t drm_type, ism_drm_group_t const* settings)
{
  ism_drm_group_t const& s = require_drm_settings(drm_type, settings);
  return hls_signaling_aes(s.license_server_url, key.explicit_iv_,
                           s.key_format);
}

// Generators of the license URL and the key's IV.
template <hls_signaling_pair_t (*generate)(std::string const&,
                                           optional<uint128_t> const&)>
hls_signaling_pair_t url_iv(ism_t const&, content_key_t const& key,
                            uint128_t const&, optional<pssh_t> const&,
                            drm_type_t drm_type,
                            ism_drm_group_t const* settings)
{
  ism_drm_group_t const& s = require_drm_settings(drm_type, settings);
  return generate(s.license_server_url, key.explicit_iv_);
}

// Generators of the license URL alone.
template <hls_signaling_pair_t (*generate)(std::string const&)>
hls_signaling_pair_t url_only(ism_t const&, content_key_t const&,
                              uint128_t const&, optional<pssh_t> const&,
                              drm_type_t drm_type,
                              ism_drm_group_t const* settings)
{
  return generate(require_drm_settings(drm_type, settings).license_server_url);
}

// Generators of the key id, the IV and the system's PSSH.
template <hls_signaling_pair_t (*generate)(uint128_t const&,
                                           optional<uint128_t> const&,
                                           pssh_t const&)>
hls_signaling_pair_t kid_iv_pssh(ism_t const&, content_key_t const& key,
                                 uint128_t const& system_id,
                                 optional<pssh_t> const& pssh, drm_type_t,
                                 ism_drm_group_t const*)
{
  return generate(key.kid_, key.explicit_iv_,
                  get_pssh(system_id, key.kid_, pssh));
}

// The Adobe Access generators: settings first, then the PSSH.
template <hls_signaling_pair_t (*generate)(
  std::string const&, optional<uint128_t> const&, pssh_t const&,
  std::string const&, bool)>
hls_signaling_pair_t faxs(ism_t const& ism, content_key_t const& key,
                          uint128_t const& system_id,
                          optional<pssh_t> const& pssh, drm_type_t drm_type,
                          ism_drm_group_t const* settings)
{
  ism_drm_group_t const& s = require_drm_settings(drm_type, settings);
  return generate(s.license_server_url, key.explicit_iv_,
                  get_pssh(system_id, key.kid_, pssh),
                  ism.get_presentation_name(), ism.hls_inline_drm);
}

hls_signaling_pair_t playready_envelope(ism_t const&, content_key_t const&,
                                        uint128_t const&,
                                        optional<pssh_t> const&, drm_type_t,
                                        ism_drm_group_t const*)
{
  return hls_signaling_playready_envelope();
}

// The builder of each generator.
constexpr hls_signaling_builder_t conax = &url_iv<hls_signaling_conax>;
constexpr hls_signaling_builder_t dxdrm = &kid_iv_pssh<hls_signaling_dxdrm>;
constexpr hls_signaling_builder_t faxs_aes = &faxs<hls_signaling_faxs>;
constexpr hls_signaling_builder_t faxs_sample_aes =
  &faxs<hls_signaling_faxs_sample_aes>;
constexpr hls_signaling_builder_t irdeto = &url_iv<hls_signaling_irdeto>;
constexpr hls_signaling_builder_t irdeto_playready =
  &kid_iv_pssh<hls_signaling_irdeto_playready>;
constexpr hls_signaling_builder_t marlin = &url_only<hls_signaling_marlin>;
constexpr hls_signaling_builder_t sample_aes =
  &url_iv<hls_signaling_sample_aes>;
constexpr hls_signaling_builder_t sample_aes_streamingkeydelivery =
  &url_only<hls_signaling_sample_aes_streamingkeydelivery>;

// One table per hls_playout value, indexed by that value.
constexpr std::size_t hls_playout_count = playout_type_irdeto_playready + 1;
using hls_tables_t = std::array<drm_mappings_t, hls_playout_count>;

hls_tables_t const& hls_tables()
{
  // Built once, thread-safely, and only read afterwards.
  static hls_tables_t const tables = {{
    /* true */
    {{drm_type_iss, playready_system_id, &empty_signaling},
     {drm_type_widevine, widevine_system_id, &empty_signaling},
     {drm_type_hls, fairplay_system_id, sample_aes}},
    /* false */ {},
    /* clear */ {},
    /* aes */ {{drm_type_hls, aes_128_system_id, &aes}},
    /* dxdrm */ {{drm_type_dxdrm, playready_system_id, dxdrm}},
    /* faxs */ {{drm_type_hds, adobe_access_system_id, faxs_aes}},
    /* faxs_sample_aes */
    {{drm_type_hds, adobe_access_system_id, nullptr},
     {drm_type_hls, adobe_access_system_id, faxs_sample_aes}},
    /* marlin */ {{drm_type_marlin, marlin_system_id, marlin}},
    /* playready */ {{drm_type_iss, playready_system_id, &empty_signaling}},
    /* sample_aes */ {{drm_type_hls, fairplay_system_id, sample_aes}},
    /* verimatrix_hls */ {},
    /* irdeto */ {{drm_type_irdeto, aes_128_system_id, irdeto}},
    /* conax */ {{drm_type_conax, aes_128_system_id, conax}},
    /* widevine */ {{drm_type_widevine, widevine_system_id, &empty_signaling}},
    /* playready_envelope */
    {{drm_type_iss, playready_system_id, &playready_envelope}},
    /* sample_aes_streamingkeydelivery */
    {{drm_type_hls, fairplay_system_id, sample_aes_streamingkeydelivery}},
    /* irdeto_playready, without settings of its own: the row of iss */
    {{drm_type_iss, playready_system_id, irdeto_playready}},
  }};
  return tables;
}

// irdeto_playready with settings of its own uses them.
drm_mappings_t const& irdeto_playready_own_table()
{
  static drm_mappings_t const table = {
    {drm_type_irdeto_playready, playready_system_id, irdeto_playready}};
  return table;
}

} // namespace

drm_mappings_t const& hls_drm_mappings(ism_t const& ism)
{
  if(ism.hls_playout == playout_type_irdeto_playready &&
     ism.drm_.has_type(drm_type_irdeto_playready))
  {
    return irdeto_playready_own_table();
  }
  static drm_mappings_t const none;
  hls_tables_t const& tables = hls_tables();
  return ism.hls_playout < tables.size() ? tables[ism.hls_playout] : none;
}

optional<hls_signaling_pair_t> create_hls_signaling(
  ism_t const& ism, playout_format_t playout_format, content_key_t const& key,
  uint128_t const& system_id, optional<pssh_t> const& pssh)
{
  if(playout_format != playout_format_none &&
     playout_format != playout_format_hls)
  {
    return optional<hls_signaling_pair_t>();
  }

  drm_mappings_t const& mappings = hls_drm_mappings(ism);
  auto const builds = [&](drm_mapping_t const& row) {
    return row.system_id_ == system_id && row.create_signaling_ != nullptr;
  };
  auto const mapping = std::find_if(mappings.begin(), mappings.end(), builds);
  if(mapping == mappings.end())
    return optional<hls_signaling_pair_t>();
  auto const next_mapping = std::find_if(mapping + 1, mappings.end(), builds);
  TROV_ASSERT(next_mapping == mappings.end());

  auto const group = ism.drm_.groups.find(mapping->drm_type_);
  ism_drm_group_t const* const settings =
    group == ism.drm_.groups.end() ? nullptr : &group->second;
  return mapping->create_signaling_(ism, key, system_id, pssh,
                                    mapping->drm_type_, settings);
}

ism_drm_group_t const& require_drm_settings(drm_type_t drm_type,
                                            ism_drm_group_t const* settings)
{
  if(settings == nullptr)
  {
    throw exception(TROV_500,
                    std::string("No DRM specifics found for DRM type ") +
                      get_drm_type_name(drm_type));
  }
  return *settings;
}

} // namespace detail
} // namespace cpix
} // namespace trov
