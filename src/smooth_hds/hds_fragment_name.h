#ifndef QUILLON_SMOOTH_HDS_HDS_FRAGMENT_NAME_H
#define QUILLON_SMOOTH_HDS_HDS_FRAGMENT_NAME_H

// The name of an HDS fragment made from the source:
// "[dir/...]<presentation>-<track specs>-Seg<n>-Frag<N>". A directory
// "alternate" marks the media of an alternate audio rendition; the segment
// number is not used (every fragment lies in segment 1).

#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_spec.h"

#include <cstdint>
#include <vector>

namespace trov {

struct hds_fragment_name_t
{
  /// A directory component before the name is "alternate".
  bool alternate_ = false;
  /// The track specs between the presentation name and "-Seg".
  std::vector<track_spec_t> track_specs_;
  /// The number after "-Frag", counted from 1 (0 is read as given).
  uint64_t fragment_ = 0;
};

/// Reads the `file` text [first, last). Every failure is the client's:
/// TROV_400 "Missing -Seg specifier" / "Missing -Frag specifier", the
/// track-spec texts of parse_track_spec, "Missing fragment number" for
/// nothing after "-Frag", and parse_request_uint64's text for a fragment
/// number that is not a 64-bit decimal.
hds_fragment_name_t parse_hds_fragment_name(ism_t const& ism,
                                            char const* first,
                                            char const* last);

/// The record of a fragment name (parse_hds_fragment_name): the tracks it
/// names (images are never taken along), its fragment number and whether
/// it is an alternate rendition's; a bad name fails here.
request_name_t read_hds_fragment_request(ism_t const& ism, char const* first,
                                         char const* last);

} // namespace trov

#endif
