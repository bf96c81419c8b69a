// Which configured DRM types and DRM systems take part in which delivery,
// and the DRM-system record of one key with the signalling markers of the
// deliveries it takes part in.

#include "drm/cpix_internal.h"

#include "drm/cpix_drm.h"
#include "manifest/ism_enums.h"
#include "mp4/entry/mp4_protection.h"

#include <algorithm>

namespace trov {
namespace cpix {
namespace detail {

namespace {

// The deliveries that format 0 (no particular one) takes part in, in the
// order they are tried.
constexpr playout_format_t every_playout_format[] = {
  playout_format_mpd, playout_format_hls, playout_format_iss,
  playout_format_hds};

// An empty table matches nothing, so a delivery that is switched off answers false here without a
// separate test.
bool has_row_of_type(drm_mappings_t const& rows, drm_type_t drm_type)
{
  return std::any_of(rows.begin(), rows.end(), [&](drm_mapping_t const& row) {
    return row.drm_type_ == drm_type;
  });
}

bool has_row_of_system(drm_mappings_t const& rows, uint128_t const& system_id)
{
  return std::any_of(rows.begin(), rows.end(), [&](drm_mapping_t const& row) {
    return row.system_id_ == system_id;
  });
}

// Keeps the order of first appearance. The linear search also spares callers a sort, which would
// lose that order.
void add_unique(std::vector<uint128_t>& ids, uint128_t const& id)
{
  if(std::find(ids.begin(), ids.end(), id) == ids.end())
    ids.push_back(id);
}

bool is_format_or_none(playout_format_t playout_format,
                       playout_format_t own_format)
{
  return playout_format == playout_format_none || playout_format == own_format;
}

} // namespace

// Only playout_type_true yields rows here, which is stricter than the Smooth and HDS tests in
// playout_rows, where every value but playout_type_false does. The result refers to a static
// table, so callers may hold the reference without copying it. No row has drm_type_cenc, so that
// type stands for no DRM system in this delivery.
drm_mappings_t const& mpd_drm_mappings(ism_t const& ism)
{
  // Built once, thread-safely, and only read afterwards.
  static drm_mappings_t const rows = {
    {drm_type_clearkey, clearkey_system_id},
    {drm_type_hds, adobe_access_system_id},
    {drm_type_irdeto_cenc, irdeto_system_id},
    {drm_type_iss, playready_system_id},
    {drm_type_latens, latens_system_id},
    {drm_type_marlin, marlin_system_id},
    {drm_type_verimatrix_hls, viewright_system_id},
    {drm_type_vodrm, viaccess_orca_system_id},
    {drm_type_widevine, widevine_system_id}};
  static drm_mappings_t const none;
  return ism.mpd_playout == playout_type_true ? rows : none;
}

namespace {

// The rows of one delivery (not format 0): Smooth and HDS each carry one
// DRM system, unless their playout is off.
drm_mappings_t const& playout_rows(ism_t const& ism, playout_format_t playout_format)
{
  static drm_mappings_t const iss_rows = {{drm_type_iss, playready_system_id}};
  static drm_mappings_t const hds_rows = {{drm_type_hds, adobe_access_system_id}};
  static drm_mappings_t const none;
  // Format 0 falls to the default and gets an empty table, so callers must split it into single
  // deliveries before they come here.
  switch(playout_format)
  {
  case playout_format_mpd:
    return mpd_drm_mappings(ism);
  case playout_format_hls:
    return hls_drm_mappings(ism);
  case playout_format_iss:
    return ism.iss_playout != playout_type_false ? iss_rows : none;
  case playout_format_hds:
    return ism.hds_playout != playout_type_false ? hds_rows : none;
  default:
    return none;
  }
}

// Whether `in` holds for one of the deliveries of format 0.
template<typename In>
bool in_some_playout(In in)
{
  return std::any_of(std::begin(every_playout_format), std::end(every_playout_format), in);
}

} // namespace

bool drm_type_in_playout(ism_t const& ism, playout_format_t playout_format,
                         drm_type_t drm_type)
{
  // Format 0 recurses exactly one level, because every_playout_format holds only single
  // deliveries. drm_type_cenc is accepted here without a row, whereas a request for
  // playout_format_mpd rejects it, since that table has none.
  if(playout_format == playout_format_none)
    return drm_type == drm_type_cenc || in_some_playout([&](playout_format_t format) {
             return drm_type_in_playout(ism, format, drm_type);
           });
  return has_row_of_type(playout_rows(ism, playout_format), drm_type);
}

bool system_id_in_playout(ism_t const& ism, playout_format_t playout_format,
                          uint128_t const& system_id)
{
  // Format 0 accepts a system as soon as one active delivery carries it, so a true result does not
  // tell which delivery that is.
  if(playout_format == playout_format_none)
    return in_some_playout([&](playout_format_t format) {
      return system_id_in_playout(ism, format, system_id);
    });
  return has_row_of_system(playout_rows(ism, playout_format), system_id);
}

// An empty result means the type adds no system, and add_drm_group_systems then skips it. For
// format 0 the tables overlap: with mpd_playout true and iss_playout not false, drm_type_iss finds
// playready_system_id in both the MPD and the Smooth table, yet the id is returned once.
std::vector<uint128_t> system_ids_for_drm_type(ism_t const& ism,
                                               playout_format_t playout_format,
                                               drm_type_t drm_type)
{
  std::vector<uint128_t> ids;
  if(playout_format == playout_format_none)
  {
    for(playout_format_t format : every_playout_format)
    {
      for(uint128_t const& id : system_ids_for_drm_type(ism, format, drm_type))
        add_unique(ids, id);
    }
    return ids;
  }
  for(drm_mapping_t const& row : playout_rows(ism, playout_format))
  {
    if(row.drm_type_ == drm_type)
      add_unique(ids, row.system_id_);
  }
  return ids;
}

// The default-constructed value is the marker itself: its presence says that the MPD signals this
// system, and an empty optional says that it does not. A PSSH is not required for that.
optional<mpd::content_protection_data_t> mark_mpd_signaling(
  ism_t const& ism, playout_format_t playout_format, uint128_t const& system_id,
  optional<pssh_t> const& /* pssh */)
{
  if(is_format_or_none(playout_format, playout_format_mpd) &&
     has_row_of_system(mpd_drm_mappings(ism), system_id))
  {
    return mpd::content_protection_data_t();
  }
  return optional<mpd::content_protection_data_t>();
}

optional<std::string> mark_smooth_signaling(ism_t const& ism,
                                            playout_format_t playout_format,
                                            uint128_t const& system_id,
                                            optional<pssh_t> const& /* pssh */)
{
  // The row test names playout_format_iss instead of passing playout_format on. With format 0
  // passed on, a system carried only by another delivery, such as Widevine in the MPD table, would
  // wrongly be marked for Smooth.
  if(is_format_or_none(playout_format, playout_format_iss) &&
     system_id_in_playout(ism, playout_format_iss, system_id))
  {
    // An empty string inside the optional still counts as present, so test the optional and not
    // the text.
    return std::string();
  }
  return optional<std::string>();
}

optional<f4m::drm_additional_header_t> mark_hds_signaling(
  ism_t const& ism, playout_format_t playout_format, uint128_t const& system_id,
  optional<pssh_t> const& pssh)
{
  // The HDS header is made from the Adobe Access PSSH: none without one.
  if(is_format_or_none(playout_format, playout_format_hds) && pssh &&
     system_id_in_playout(ism, playout_format_hds, system_id))
  {
    return f4m::drm_additional_header_t();
  }
  return optional<f4m::drm_additional_header_t>();
}

// Each marker is decided independently, so one record can carry several under format 0 and none
// when no delivery takes the system. The record is returned even then; callers filter systems
// beforehand if they need to.
drm_system_t create_drm_system(ism_t const& ism,
                               playout_format_t playout_format,
                               content_key_t const& key,
                               uint128_t const& system_id,
                               optional<pssh_t> const& pssh)
{
  drm_system_t system(system_id, key.kid_);
  system.pssh_ = pssh;
  system.content_protection_data_ =
    mark_mpd_signaling(ism, playout_format, system_id, system.pssh_);
  optional<hls_signaling_pair_t> hls = create_hls_signaling(
    ism, playout_format, key, system_id, system.pssh_);
  // Without HLS signalling both playlist fields keep their defaults.
  if(hls)
  {
    system.hls_signaling_data_media_ = std::move(hls->media_);
    system.hls_signaling_data_master_ = std::move(hls->master_);
  }
  system.smooth_protection_header_ =
    mark_smooth_signaling(ism, playout_format, system_id, system.pssh_);
  system.hds_signaling_data_ =
    mark_hds_signaling(ism, playout_format, system_id, system.pssh_);
  return system;
}

void add_companion_systems(std::vector<drm_system_t>& drm_systems,
                           ism_t const& ism, playout_format_t playout_format,
                           content_keys_t const& content_keys)
{
  // The size tests must precede front(), which is undefined on an empty vector. Requiring
  // PlayReady as the sole system also guarantees that the two systems added below duplicate
  // nothing.
  if(content_keys.size() != 1 || drm_systems.size() != 1 ||
     drm_systems.front().system_id_ != playready_system_id)
  {
    return;
  }
  content_key_t const& key = content_keys.front();
  // The empty data makes create_widevine_pssh generate the payload from the key id. The playout
  // tables are not consulted before adding, so the system is appended even where it gets no
  // marker.
  drm_systems.push_back(create_drm_system(ism, playout_format, key,
                                          widevine_system_id,
                                          create_widevine_pssh(key, {})));
  // Marlin goes without a PSSH, matching create_drm_pssh, which generates none for that type. Both
  // additions land at the end, so create_encrypt_cpix has to sort the systems after this call.
  drm_systems.push_back(create_drm_system(ism, playout_format, key,
                                          marlin_system_id,
                                          optional<pssh_t>()));
}

} // namespace detail
} // namespace cpix
} // namespace trov
