/*
 * Converts the enumerated options of a manifest between their texts and their values. Most of the
 * work is done by name tables in which an entry's index is the numeric value of its enumerator, so
 * parsing searches a table and naming indexes it. Unknown text always throws. An out-of-range
 * value throws too, except for a playout type, which gets a placeholder name.
 */
#include "manifest/ism_enums.h"

#include "core/mp4_exception.h"

#include <iterator>

namespace trov {

namespace {

// Keep this in the order of playout_type_t: "aes" stands at index 3 and so parses to
// playout_type_aes. Inserting an entry in the middle would silently shift the meaning of those
// after it.
char const* const playout_type_names[] = {
  "true", "false", "clear", "aes", "dxdrm", "faxs", "faxs_sample_aes",
  "marlin", "playready", "sample_aes", "verimatrix_hls", "irdeto", "conax",
  "widevine", "playready_envelope", "sample_aes_streamingkeydelivery",
  "irdeto_playready"
};

// Index 0 (no profile) has no URN.
char const* const mpd_profile_urns[] = {
  nullptr,
  "urn:mpeg:dash:profile:isoff-on-demand:2011",
  "urn:mpeg:dash:profile:isoff-live:2011",
  "urn:mpeg:dash:profile:isoff-main:2011",
  "urn:mpeg:dash:profile:full:2011",
  "urn:mpeg:dash:profile:mp2t-main:2011",
  "urn:com:dashif:dash264",
  "urn:hbbtv:dash:profile:isoff-live:2012",
  "urn:dvb:dash:profile:dvb-dash:2014",
  "urn:dvb:dash:profile:dvb-dash:isoff-ext-live:2014"
};

char const* const mpd_segment_template_names[] = { "undefined", "time",
                                                   "number" };

} // namespace

playout_type_t parse_playout_type(std::string const& text)
{
  for(std::size_t i = 0; i != std::size(playout_type_names); ++i)
    if(text == playout_type_names[i])
      return static_cast<playout_type_t>(i);
  throw exception(TROV_400, "Invalid playout type");
}

char const* get_playout_type_name(playout_type_t value)
{
  // The bound follows the table's size, so an enumerator added without a text here gives the
  // placeholder rather than a read past the end.
  return value < std::size(playout_type_names) ? playout_type_names[value]
                                               : "<unknown>";
}

mpd_profile_t parse_mpd_profile(std::string const& text)
{
  // Starts at 1 because entry 0 is null, and comparing a string with a null pointer is undefined.
  for(std::size_t i = 1; i != std::size(mpd_profile_urns); ++i)
    if(text == mpd_profile_urns[i])
      return static_cast<mpd_profile_t>(i);
  throw exception(TROV_400, "Invalid profile: " + text);
}

char const* get_mpd_profile_urn(mpd_profile_t value)
{
  if(value == mpd_profile_none || value >= std::size(mpd_profile_urns))
    throw exception(TROV_500, "Unknown mpd_profile_t value: " +
                                std::to_string(static_cast<uint32_t>(value)));
  return mpd_profile_urns[value];
}

mpd_segment_template_t parse_mpd_segment_template(std::string const& text)
{
  if(text == "time")
    return mpd_segment_template_time;
  if(text == "number")
    return mpd_segment_template_number;
  throw exception(TROV_500, "Unknown mpd_segment_template_t value: " + text);
}

char const* get_mpd_segment_template_name(mpd_segment_template_t value)
{
  if(value >= std::size(mpd_segment_template_names))
    throw exception(TROV_500, "Unknown mpd_segment_template_t value: " +
                                std::to_string(static_cast<uint32_t>(value)));
  return mpd_segment_template_names[value];
}

} // namespace trov
