/*
 * Translates general fragment errors into the codes of the playout format being served. One switch
 * picks the format and hands the code to that format's mapping, while MPD is mapped in place.
 * Codes and formats without a mapping pass through unchanged.
 */
#include "core/delivery.h"

namespace trov {

trov_result fragment_error_for_output(playout_format_t format, trov_result code)
{
  switch(format)
  {
  case playout_format_iss:
    return iss_fragment_error(code);
  case playout_format_hls:
    return hls_fragment_error(code);
  case playout_format_hds:
    return hds_fragment_error(code);
  case playout_format_mpd:
    switch(code)
    {
    case TROV_FRAGMENT_NOT_FOUND: return TROV_MPD_FRAGMENT_NOT_FOUND;
    case TROV_FRAGMENT_MISSING: return TROV_MPD_FRAGMENT_MISSING;
    // A plain 503 is reported like a fragment that is not available yet.
    case TROV_FRAGMENT_NOT_AVAILABLE:
    case TROV_503: return TROV_MPD_FRAGMENT_NOT_AVAILABLE;
    default: return code;
    }
  default:
    return code;
  }
}

trov_result iss_fragment_error(trov_result code)
{
  switch(code)
  {
  case TROV_FRAGMENT_NOT_FOUND: return TROV_ISS_FRAGMENT_NOT_FOUND;
  case TROV_FRAGMENT_MISSING: return TROV_ISS_FRAGMENT_MISSING;
  case TROV_FRAGMENT_NOT_AVAILABLE:
  case TROV_503: return TROV_ISS_FRAGMENT_NOT_AVAILABLE;
  default: return code;
  }
}

// Unlike the other three mappings, this one lets TROV_503 through as it is.
trov_result hls_fragment_error(trov_result code)
{
  switch(code)
  {
  case TROV_FRAGMENT_NOT_FOUND: return TROV_HLS_FRAGMENT_NOT_FOUND;
  case TROV_FRAGMENT_MISSING: return TROV_HLS_FRAGMENT_MISSING;
  case TROV_FRAGMENT_NOT_AVAILABLE: return TROV_HLS_FRAGMENT_NOT_AVAILABLE;
  default: return code;
  }
}

trov_result hds_fragment_error(trov_result code)
{
  switch(code)
  {
  case TROV_FRAGMENT_NOT_FOUND: return TROV_HDS_FRAGMENT_NOT_FOUND;
  case TROV_FRAGMENT_MISSING: return TROV_HDS_FRAGMENT_MISSING;
  case TROV_FRAGMENT_NOT_AVAILABLE:
  case TROV_503: return TROV_HDS_FRAGMENT_NOT_AVAILABLE;
  // The mapping is a single step: a 404 leaves as TROV_503 and is not turned into the HDS code
  // above.
  case TROV_404: return TROV_503;
  default: return code;
  }
}

} // namespace trov
