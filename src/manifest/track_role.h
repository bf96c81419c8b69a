#ifndef QUILLON_MANIFEST_TRACK_ROLE_H
#define QUILLON_MANIFEST_TRACK_ROLE_H

// The roles of a track as the DASH role scheme names them; manifests give
// them as text and descriptions write them back.

#include <cstdint>
#include <string>

namespace trov {

enum role_t : uint32_t
{
  role_unknown = 0,
  role_caption,
  role_subtitle,
  role_main,
  role_alternate,
  role_supplementary,
  role_commentary,
  role_dub,
  role_description,
  role_sign,
  role_metadata,
  role_enhanced_audio_intelligibility,
  role_emergency,
  role_forced_subtitle,
  role_easyreader,
  role_karaoke
};

/// The role of an exact, case-sensitive text; any other text (also
/// "unknown") gives role_unknown.
role_t parse_role(std::string const& text);

/// The text of a role; "unknown" for values outside the table.
char const* get_role_name(role_t role);

} // namespace trov

#endif
