#ifndef QUILLON_SMOOTH_HDS_ISMV_REQUEST_H
#define QUILLON_SMOOTH_HDS_ISMV_REQUEST_H

// The name of a Smooth Streaming fragment request, as the URL template of
// the client manifest makes it:
// QualityLevels(<bitrate>[,<name>=<value>...])/<noun>(<track>=<time>).
// Every failure is a bad request: TROV_PARSE_ERROR (HTTP 400), or the
// TROV_400 of parse_request_uint32/parse_request_uint64 for bad digits.

#include "core/mp4_uri.h"

#include <cstdint>
#include <string>

namespace trov {

/// Noun codes of a fragment request.
constexpr uint32_t ismv_noun_fragments = 0;
constexpr uint32_t ismv_noun_fragment_info = 1;
constexpr uint32_t ismv_noun_key_frames = 2;

/// One parsed fragment request.
struct ismv_request_t
{
  /// The number after "QualityLevels(".
  uint32_t bitrate = 0;
  /// The ","-separated name=value pairs after the bitrate; kept, not used.
  url_args_t custom_attributes;
  /// "Fragments", "FragmentInfo" or "KeyFrames" as written.
  std::string noun;
  std::string track_name;
  /// In 100-nanosecond units.
  uint64_t start_time = 0;
};

/// Reads "QualityLevels(<bitrate>[,<attributes>])" from [first, last) into
/// the bitrate and custom attributes of `request`. Without '(' fails with
/// "Error parsing bitrate (" + the text + ")"; the bitrate's digits fail as
/// parse_request_uint32 says (TROV_400).
void parse_quality_levels(char const* first, char const* last,
                          ismv_request_t& request);

/// Reads "<noun>(<track>=<time>)" from [first, last) into the noun, track
/// name and start time of `request`. Fails with "Invalid fragments noun"
/// (no '('), "Invalid track name" (no '=' after it) or "Missing start time"
/// (no ')' after that); the time's digits fail as parse_request_uint64
/// says.
void parse_fragment_noun(char const* first, char const* last,
                         ismv_request_t& request);

/// The whole name: the text before the first '/' by parse_quality_levels,
/// the text after it (empty without one) by parse_fragment_noun.
ismv_request_t parse_ismv_request(char const* first, char const* last);

/// The noun's code, compared without regard to case; any other noun fails
/// with "Invalid fragments noun: " + noun.
uint32_t get_ismv_noun(std::string const& noun);

/// "Fragments", "FragmentInfo", "KeyFrames"; "Invalid noun" for any other
/// code.
char const* ismv_noun_name(uint32_t noun);

} // namespace trov

#endif
