#ifndef QUILLON_MANIFEST_ISM_ENUMS_H
#define QUILLON_MANIFEST_ISM_ENUMS_H

// The enumerated option values of a server manifest and their texts: the
// same texts are read from a manifest's head and written back to it.

#include "core/delivery.h"

#include <cstdint>
#include <string>

namespace trov {

/// How an output is played out: in the clear, refused, or protected by one
/// of the named systems.
enum playout_type_t : uint32_t
{
  playout_type_true = 0,
  playout_type_false = 1,
  playout_type_clear = 2,
  playout_type_aes = 3,
  playout_type_dxdrm = 4,
  playout_type_faxs = 5,
  playout_type_faxs_sample_aes = 6,
  playout_type_marlin = 7,
  playout_type_playready = 8,
  playout_type_sample_aes = 9,
  playout_type_verimatrix_hls = 10,
  playout_type_irdeto = 11,
  playout_type_conax = 12,
  playout_type_widevine = 13,
  playout_type_playready_envelope = 14,
  playout_type_sample_aes_streamingkeydelivery = 15,
  playout_type_irdeto_playready = 16
};

/// The exact, case-sensitive text of a playout type; any other text throws
/// TROV_400 "Invalid playout type".
playout_type_t parse_playout_type(std::string const& text);

/// The text of a playout type; "<unknown>" outside the table.
char const* get_playout_type_name(playout_type_t value);

/// The MPEG-DASH profile of an MPD; 0 when none is given.
enum mpd_profile_t : uint32_t
{
  mpd_profile_none = 0,
  mpd_profile_on_demand = 1,
  mpd_profile_live = 2,
  mpd_profile_main = 3,
  mpd_profile_full = 4,
  mpd_profile_mp2t_main = 5,
  mpd_profile_dash264 = 6,
  mpd_profile_hbbtv_live = 7,
  mpd_profile_dvb_dash = 8,
  mpd_profile_dvb_dash_ext_live = 9
};

/// The profile of a whole URN text; another text throws TROV_400
/// "Invalid profile: " + the text.
mpd_profile_t parse_mpd_profile(std::string const& text);

/// The URN of a profile 1 to 9; another value throws TROV_500
/// "Unknown mpd_profile_t value: " + the value.
char const* get_mpd_profile_urn(mpd_profile_t value);

/// How MPD segments are addressed; undefined lets the manifest choose.
enum mpd_segment_template_t : uint32_t
{
  mpd_segment_template_undefined = 0,
  mpd_segment_template_time = 1,
  mpd_segment_template_number = 2
};

/// "time" or "number"; another text (even "undefined") throws TROV_500
/// "Unknown mpd_segment_template_t value: " + the text.
mpd_segment_template_t parse_mpd_segment_template(std::string const& text);

/// "undefined", "time" or "number"; a value above 2 throws TROV_500
/// "Unknown mpd_segment_template_t value: " + the value.
char const* get_mpd_segment_template_name(mpd_segment_template_t value);

} // namespace trov

#endif
