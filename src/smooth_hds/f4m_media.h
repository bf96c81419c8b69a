#ifndef QUILLON_SMOOTH_HDS_F4M_MEDIA_H
#define QUILLON_SMOOTH_HDS_F4M_MEDIA_H

// The media and bootstrap entries of an F4M manifest made from the tracks
// of a client-manifest builder: one media per variant (version 1) or one
// per track (version 2 and later, alternate audio apart).

#include "core/mp4_uri.h"
#include "manifest/client_manifest.h"
#include "manifest/f4m_manifest.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "manifest/track_groups.h"

#include <string>
#include <utility>
#include <vector>

namespace trov {

/// What every media of one manifest is made with.
struct f4m_media_context_t
{
  f4m_media_context_t(create_client_manifest& builder, ism_t const& ism,
                      f4m::manifest_t& model, url_t reference,
                      std::string presentation_name)
    : builder_(builder), ism_(ism), model_(model),
      reference_(std::move(reference)),
      presentation_name_(std::move(presentation_name))
  {
  }

  create_client_manifest& builder_;
  ism_t const& ism_;
  f4m::manifest_t& model_;
  /// The query every URL carries (and the events prefix in its path).
  url_t reference_;
  std::string presentation_name_;
  /// Bootstraps inline (stored presentations) or by URL (live).
  bool inline_bootstrap_ = false;
  /// The manifest signals a DRM header ("ah1").
  bool drm_ = false;
  /// Children are F4M documents; `time_range_` the "t" argument of their
  /// URLs, empty for none.
  bool multi_level_ = false;
  std::string time_range_;
};

/// The reference URL with `name` appended to its path.
url_t make_reference_url(f4m_media_context_t const& media_context,
                         std::string const& name);

/// One media per variant, from the last variant to the first.
void add_variant_medias(f4m_media_context_t& media_context,
                        std::vector<track_variant_t> const& variants);

/// One media per track (manifest versions 2 and later).
void add_track_medias(f4m_media_context_t& media_context);

/// The track whose timeline a variant's bootstrap follows: the first
/// video, else the first audio, else the first text track, else the first
/// track. An empty list fails "!tracks.empty()" (TROV_500).
smil_switch_t const& find_sync_track(std::vector<smil_switch_t> const& tracks);

} // namespace trov

#endif
