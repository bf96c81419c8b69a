/*
 * Moves what the Representations of a set have in common up to the set, works out the set's
 * ranges, and then adjusts the thumbnail and trick-mode properties. update_adaptation_attributes
 * has to run first: the other two passes look for their properties on the set, where the hoisting
 * puts them. The hoisting copies the first Representation's values, drops those that another one
 * contradicts, and finally clears the survivors from the Representations. The trick-mode pass
 * needs the ids and groups of the whole list of sets to be final.
 */
#include "dash/mpd_adaptation_set_finish.h"

#include "core/mp4_exception.h"
#include "mp4/scheme_id.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace trov {

namespace {

// Calls `f` with each pair of the members that a set and a Representation
// may share, set's first. The scan type is checked but stays on the
// Representations; protection and producer reference times are never moved.
template<class F>
void for_each_shared(mpd::common_attributes_t& set,
                     mpd::common_attributes_t& rep, F f)
{
  // One list of members serves the copying, comparing and clearing passes, so they cannot drift
  // apart. A member added here also needs a line in check_nothing_hoisted, since the copying pass
  // overwrites whatever the set held.
  f(set.width_, rep.width_);
  f(set.height_, rep.height_);
  f(set.sar_, rep.sar_);
  f(set.framerate_, rep.framerate_);
  f(set.audio_sampling_rate_, rep.audio_sampling_rate_);
  f(set.mime_type_, rep.mime_type_);
  f(set.codecs_, rep.codecs_);
  f(set.start_with_sap_, rep.start_with_sap_);
  f(set.max_playout_rate_, rep.max_playout_rate_);
  f(set.coding_dependency_, rep.coding_dependency_);
  f(set.audio_channel_configurations_, rep.audio_channel_configurations_);
  f(set.essential_properties_, rep.essential_properties_);
  f(set.supplemental_properties_, rep.supplemental_properties_);
  f(set.inband_event_streams_, rep.inband_event_streams_);
  f(set.group_labels_, rep.group_labels_);
  f(set.labels_, rep.labels_);
}

// Zero numbers, empty texts and lists, and fractions of value 0 (a cleared
// sar is 0/1) all equal their default.
template<class T>
bool is_set(T const& value)
{
  return !(value == T());
}

void check_nothing_hoisted(mpd::adaptation_set_t const& adaptation_set)
{
  // A value already on the set would be lost when the first Representation's is copied over it.
  // This also means that the hoisting cannot be run twice on a set once it has moved something up.
  TROV_ASSERT(!adaptation_set.common_.width_);
  TROV_ASSERT(!adaptation_set.common_.height_);
  TROV_ASSERT(adaptation_set.common_.sar_ == frac32_t(0, 1));
  TROV_ASSERT(!adaptation_set.common_.framerate_.x_);
  TROV_ASSERT(!adaptation_set.common_.audio_sampling_rate_);
  TROV_ASSERT(adaptation_set.common_.mime_type_.empty());
  TROV_ASSERT(adaptation_set.common_.codecs_.empty());
  TROV_ASSERT(!adaptation_set.common_.start_with_sap_);
  TROV_ASSERT(adaptation_set.common_.max_playout_rate_ == frac32_t(0, 1));
  TROV_ASSERT(adaptation_set.common_.coding_dependency_.empty());
  TROV_ASSERT(adaptation_set.common_.scantype_.empty());
  TROV_ASSERT(adaptation_set.common_.audio_channel_configurations_.empty());
  TROV_ASSERT(adaptation_set.common_.essential_properties_.empty());
  TROV_ASSERT(adaptation_set.common_.supplemental_properties_.empty());
  TROV_ASSERT(adaptation_set.common_.inband_event_streams_.empty());
  TROV_ASSERT(adaptation_set.common_.group_labels_.empty());
  TROV_ASSERT(adaptation_set.common_.labels_.empty());
}

// `value` × `num` / `den`, which must fit 32 bits; the pixel aspect ratio
// comes from the media, so an absurd one is refused as damaged media.
uint32_t scale_size(uint32_t value, uint32_t num, uint32_t den)
{
  // The product of two 32-bit numbers fits 64 bits, so only the quotient needs the range check.
  // The division rounds down.
  uint64_t const r = uint64_t(value) * num / den;
  TROV_ASSERT_CODE(TROV_415, r <= std::numeric_limits<uint32_t>::max());
  return static_cast<uint32_t>(r);
}

// The picture size a player displays: the stored size stretched by the
// pixel aspect ratio along the axis it widens.
void display_size(mpd::common_attributes_t const& common, uint32_t& w,
                  uint32_t& h)
{
  w = common.width_;
  h = common.height_;
  frac32_t const& sar = common.sar_;
  // A pixel aspect ratio of 0 counts as not given, and the stored size is used as it is.
  if(!sar.x_)
    return;
  // One axis grows and the other stays, so no size shrinks. A 720x576 picture with 16/15 becomes
  // 768x576, since 720 * 16 / 15 = 768; 720x480 with 8/9 becomes 720x540, since 480 * 9 / 8 = 540.
  if(sar.x_ < sar.y_)
    h = scale_size(h, sar.y_, sar.x_);
  else
    w = scale_size(w, sar.x_, sar.y_);
}

void widen_range(uint32_t& lo, uint32_t& hi, uint32_t value)
{
  // A low end of 0 counts as not yet set and takes the value; a plain minimum would stay at 0.
  // Starting from 0, the widths 1280, 640 and 1920 give 640 to 1920.
  lo = lo ? std::min(lo, value) : value;
  hi = std::max(hi, value);
}

void add_to_ranges(mpd::adaptation_set_t& adaptation_set,
                   mpd::representation_t const& representation)
{
  uint32_t w = 0;
  uint32_t h = 0;
  display_size(representation.common_, w, h);
  widen_range(adaptation_set.min_width_, adaptation_set.max_width_, w);
  widen_range(adaptation_set.min_height_, adaptation_set.max_height_, h);
  // Bandwidth and frame rate have no "not yet set" case as the sizes do:
  // update_adaptation_attributes must have seeded both ends from the first Representation.
  adaptation_set.min_bandwidth_ =
    std::min(adaptation_set.min_bandwidth_, representation.bandwidth_);
  adaptation_set.max_bandwidth_ =
    std::max(adaptation_set.max_bandwidth_, representation.bandwidth_);
  frac32_t const& rate = representation.common_.framerate_;
  if(rate < adaptation_set.min_frame_rate_)
    adaptation_set.min_frame_rate_ = rate;
  if(rate > adaptation_set.max_frame_rate_)
    adaptation_set.max_frame_rate_ = rate;
}

// Ranges that hold a single value say nothing the set does not say.
void drop_empty_ranges(mpd::adaptation_set_t& adaptation_set)
{
  // Bandwidth is not among the hoisted members, so a lone Representation still states its own and
  // the range would repeat it.
  if(adaptation_set.representations_.size() == 1)
    adaptation_set.min_bandwidth_ = adaptation_set.max_bandwidth_ = 0;
  // The set's width is the stored one, the range holds display widths. If all tracks are 720 wide
  // with 16/15 pixels, the set says 720 and the range 768 to 768, which differs and is therefore
  // kept.
  uint32_t const width = adaptation_set.common_.width_;
  if(width == adaptation_set.min_width_ && width == adaptation_set.max_width_)
    adaptation_set.min_width_ = adaptation_set.max_width_ = 0;
  uint32_t const height = adaptation_set.common_.height_;
  if(height == adaptation_set.min_height_ &&
     height == adaptation_set.max_height_)
    adaptation_set.min_height_ = adaptation_set.max_height_ = 0;
  if(adaptation_set.min_frame_rate_ == adaptation_set.max_frame_rate_)
    adaptation_set.min_frame_rate_ = adaptation_set.max_frame_rate_ = frac32_t();
}

bool is_tile_property(mpd::descriptor_t const& property)
{
  return property.scheme_id_uri_ == dashif_thumbnail_tile.scheme_id_uri;
}

} // namespace

void update_adaptation_attributes(mpd::adaptation_set_t& adaptation_set)
{
  auto& representations = adaptation_set.representations_;
  if(representations.empty())
    return;
  check_nothing_hoisted(adaptation_set);

  mpd::representation_t& first = representations.front();
  // The first Representation's values are the candidates; the loop below can only strike them out.
  for_each_shared(adaptation_set.common_, first.common_,
                  [](auto& set, auto const& rep) { set = rep; });
  // The frame-rate range must be seeded before the loop, which resets the set's frame rate as soon
  // as two Representations differ.
  adaptation_set.min_bandwidth_ = adaptation_set.max_bandwidth_ = first.bandwidth_;
  adaptation_set.min_frame_rate_ = adaptation_set.max_frame_rate_ =
    adaptation_set.common_.framerate_;

  for(mpd::representation_t& representation : representations)
  {
    add_to_ranges(adaptation_set, representation);
    for_each_shared(adaptation_set.common_, representation.common_,
                    [](auto& set, auto const& rep) {
                      // A struck member stays at its default, as nothing refills it. Widths of
                      // 1280, 1280 and 1920 leave the set without a width, and all three
                      // Representations keep theirs. Lists are compared whole, so one differing
                      // descriptor keeps the entire list down.
                      if(!(set == rep))
                        set = std::decay_t<decltype(set)>();
                    });
  }
  // Needs the outcome of the comparison, because it weighs the ranges against the width and height
  // left on the set.
  drop_empty_ranges(adaptation_set);

  // Clearing waits for a loop of its own: a later Representation may still disagree, and the
  // ranges are computed from these same sizes, pixel ratios and frame rates.
  for(mpd::representation_t& representation : representations)
  {
    for_each_shared(adaptation_set.common_, representation.common_,
                    [](auto const& set, auto& rep) {
                      // Where the set holds a default, the values either differed or were defaults
                      // themselves, so the Representation's is left untouched.
                      if(is_set(set))
                        rep = std::decay_t<decltype(rep)>();
                    });
  }
}

void update_thumbnail_tile_props(mpd::adaptation_set_t& adaptation_set)
{
  auto& properties = adaptation_set.common_.essential_properties_;
  if(std::none_of(properties.begin(), properties.end(), is_tile_property))
    return;
  // The tiles of a track always share their set alone; anything else is a
  // track whose tile description does not hold together.
  TROV_ASSERT_CODE(TROV_415, adaptation_set.common_.essential_properties_.size() == 1);
  // The property describes one track's tiles, and with several Representations there would be no
  // single place to move it to.
  TROV_ASSERT_CODE(TROV_415, adaptation_set.representations_.size() == 1);
  auto& representation_properties =
    adaptation_set.representations_.front().common_.essential_properties_;
  TROV_ASSERT_CODE(TROV_415, representation_properties.empty());

  // The Representation's list was just checked to be empty, so the swap also empties the set's
  // list and the property is stated once.
  representation_properties.swap(properties);
  // This replaces the MIME type hoisted from the Representation; without a segment template on the
  // set, that type stands.
  if(adaptation_set.segment_template_)
    adaptation_set.common_.mime_type_ = "image/jpeg";
}

std::string
find_main_adaptation_set_id(mpd::adaptation_set_t const& adaptation_set,
                            std::vector<mpd::adaptation_set_t> const& adaptation_sets)
{
  for(mpd::adaptation_set_t const& other : adaptation_sets)
  {
    // List order decides: with two other sets in the group, the earlier one is named. Comparing
    // ids keeps a set from naming itself.
    if(other.id_ != adaptation_set.id_ && other.group_ == adaptation_set.group_)
      return other.id_;
  }
  return std::string();
}

void update_trick_mode_props(std::vector<mpd::adaptation_set_t>& adaptation_sets)
{
  for(mpd::adaptation_set_t& adaptation_set : adaptation_sets)
  {
    for(mpd::descriptor_t& property : adaptation_set.common_.essential_properties_)
    {
      // A value that is already filled in is kept. Nothing but property values changes here, so
      // the search over the same list sees steady ids and groups; without a match the value stays
      // empty.
      if(property.scheme_id_uri_ == dashif_trickmode.scheme_id_uri &&
         property.value_.empty())
        property.value_ = find_main_adaptation_set_id(adaptation_set, adaptation_sets);
    }
  }
}

} // namespace trov
