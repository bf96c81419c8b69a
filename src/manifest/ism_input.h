#ifndef QUILLON_MANIFEST_ISM_INPUT_H
#define QUILLON_MANIFEST_ISM_INPUT_H

// An input of a presentation: the media it names and which of its tracks it
// contributes (by track type, track id and a track-selection expression).

#include "core/mp4_uri.h"
#include "manifest/smil_switch.h"
#include "mp4/mp4_box_reader.h"

#include <cstdint>
#include <string>

namespace trov {

struct ism_input_t
{
  explicit ism_input_t(smil_attributes_t attributes);

  /// The filter accepts the record: its track type (when the filter names
  /// one), its track id (when not 0) and the expression (when not empty,
  /// evaluated with no other tracks) all agree. A bad expression fails as
  /// the expression parser and evaluator do.
  bool matches(smil_switch_t const& record) const;

  /// matches() of the record made from a `trak` box with empty attributes.
  bool matches_trak(box_reader::box_t const& trak) const;

  /// A track type text ("video", "audio", ...); empty for any.
  std::string track_type_;
  /// 0 for any.
  uint32_t track_id_ = 0;
  /// A track-selection expression; empty for none.
  std::string expression_;
  smil_attributes_t attributes_;
  url_args_t options_;
};

/// The input that loads the one track a manifest record stands for: the
/// record's attributes, its track id and its track type (so an `audio`
/// element without a track id takes the source's first audio track, not its
/// first track).
ism_input_t make_record_input(smil_switch_t const& record);

} // namespace trov

#endif
