/*
 * Derives trick-play sets from the video sets of an MPD that is already filled in. add_trick_mode
 * copies each one, has the copy rewritten in place and appends the copies to their Period, leaving
 * the originals unchanged. The rewrite reads the copy's id and frame rates, so these must be set
 * beforehand.
 */
#include "dash/mpd_trick_mode.h"

#include "core/mp4_exception.h"
#include "mp4/scheme_id.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace trov {

namespace {

char const cea608_accessibility_scheme[] = "urn:scte:dash:cc:cea-608:2015";

// Key frames alone carry no captions a player could show.
void remove_cea608(std::vector<mpd::descriptor_t>& accessibilities)
{
  mpd::descriptor_t const cea608{cea608_accessibility_scheme, "", {}};
  accessibilities.erase(std::remove(accessibilities.begin(),
                                    accessibilities.end(), cea608),
                        accessibilities.end());
}

void make_trick_mode_representation(mpd::representation_t& representation,
                                    std::string const& main_id,
                                    frac32_t const& fixed_gop)
{
  mpd::common_attributes_t& common = representation.common_;
  common.essential_properties_.push_back(
    mpd::descriptor_t{dashif_trickmode.scheme_id_uri, main_id, {}});
  // Frames per GOP: how much faster than real time the key frames play.
  frac32_t const& f = common.framerate_;
  // A GOP of 2/1 seconds at 25/1 frames per second gives 50/1. This must precede the next
  // assignment, which overwrites the frame rate f refers to.
  common.max_playout_rate_ =
    frac32_t(fixed_gop.x_ * f.x_, fixed_gop.y_ * f.y_);
  common.framerate_ = frac32_t(fixed_gop.y_, fixed_gop.x_);
  common.coding_dependency_ = "false";
  representation.id_ += "(mode=trik)";
}

} // namespace

void make_trick_mode_adaptation_set(mpd::adaptation_set_t& adaptation_set,
                                    frac32_t const& fixed_gop)
{
  remove_cea608(adaptation_set.accessibilities_);
  for(mpd::representation_t& representation : adaptation_set.representations_)
    make_trick_mode_representation(representation, adaptation_set.id_, fixed_gop);
}

void add_trick_mode(mpd::mpd_t& mpd, frac32_t const& fixed_gop)
{
  // The numerator becomes the denominator of the copies' frame rate.
  TROV_ASSERT(fixed_gop.x_);
  for(mpd::period_t& period : mpd.periods_)
  {
    // Collected apart because appending to the vector being iterated could invalidate the loop's
    // iterators.
    std::vector<mpd::adaptation_set_t> copies;
    // With three sets, two of them video, the copies get ids 4 and 5.
    size_t next_id = period.adaptation_sets_.size() + 1;
    for(mpd::adaptation_set_t const& adaptation_set : period.adaptation_sets_)
    {
      if(adaptation_set.content_type_ != "video")
        continue;
      copies.push_back(adaptation_set);
      // Runs while the copy still has the original's id, which the trickmode property must name;
      // the new id comes after.
      make_trick_mode_adaptation_set(copies.back(), fixed_gop);
      copies.back().id_ = std::to_string(next_id++);
    }
    for(mpd::adaptation_set_t& copy : copies)
      period.adaptation_sets_.push_back(std::move(copy));
  }
}

} // namespace trov
