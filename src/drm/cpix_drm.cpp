/*
 * Supplies the fixed names of playout formats and DRM systems, and hands out a PSSH once it is
 * known to belong to the system asked for. A drm_system_t takes its name from its system id when
 * it is constructed.
 */
#include "drm/cpix_drm.h"

#include "core/mp4_exception.h"
#include "drm/cpix_result.h"
#include "mp4/entry/mp4_writer_protection.h"

namespace trov {

char const* playout_format_name(playout_format_t playout_format)
{
  switch(playout_format)
  {
  case playout_format_mpd:
    return "MPD";
  case playout_format_hls:
    return "HLS";
  case playout_format_iss:
    return "ISS";
  case playout_format_hds:
    return "HDS";
  default:
    return "<unknown>";
  }
}

namespace cpix {

std::string default_drm_system_name(uint128_t const& system_id)
{
  if(system_id == playready_system_id)
    return "MSPR 2.0";
  if(system_id == adobe_access_system_id)
    return "AdobeAccess 5.0";
  return std::string();
}

drm_system_t::drm_system_t(uint128_t const& system_id, uint128_t const& kid)
  : system_id_(system_id), kid_(kid), name_(default_drm_system_name(system_id))
{
}

namespace detail {

// The result refers into the caller's optional, which must therefore outlive every use of it. A
// PSSH of another system throws just as an absent one does; only the start of the text differs.
pssh_t const& get_pssh(uint128_t const& system_id, uint128_t const& kid,
                       optional<pssh_t> const& pssh)
{
  if(pssh && pssh->system_id_ == system_id)
    return *pssh;

  std::string text = pssh ? "System ID mismatch in PSSH for"
                          : "No PSSH available for";
  text += " system ID ";
  text += uint128_to_uuid(system_id);
  text += " (";
  text += get_drm_system_name(system_id);
  text += "), KID ";
  text += uint128_to_uuid(kid);
  // The manifest or CPIX document that gives the system no PSSH (or
  // another system's) is at fault, as everywhere signalling is missing.
  throw exception(TROV_400, text);
}

} // namespace detail
} // namespace cpix
} // namespace trov
