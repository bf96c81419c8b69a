// The finishing pass over AdaptationSets: shared attributes hoisted from
// the Representations, bandwidth, display-size and frame-rate ranges,
// thumbnail tiles moved down to their Representation, trick-play copies
// of video sets and their trickmode properties; the finished document
// passes xmllint and mpd-parser inherits the hoisted attributes back.
#include "dash/mpd_adaptation_set_finish.h"

#include "dash/mpd_test_util.h"
#include "dash/mpd_trick_mode.h"
#include "mp4/scheme_id.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

// The scheme that audio() puts on its channel configuration. The tests compare whole lists of
// descriptors, so the Representations of a set share a scheme and differ in the value alone.
char const mpeg_channels[] = "urn:mpeg:dash:23003:3:audio_channel_configuration:2011";

// With the default pixel aspect and rate, two calls differ in id, bandwidth and size alone, so the
// rest is equal and can be hoisted. A test that needs an unequal aspect or rate passes its own.
mpd::representation_t video(std::string const& id, uint32_t bandwidth,
                            uint32_t width, uint32_t height,
                            frac32_t sar = frac32_t(1, 1),
                            frac32_t rate = frac32_t(25, 1))
{
  mpd::representation_t r;
  r.id_ = id;
  r.bandwidth_ = bandwidth;
  r.common_.width_ = width;
  r.common_.height_ = height;
  r.common_.sar_ = sar;
  r.common_.framerate_ = rate;
  r.common_.mime_type_ = "video/mp4";
  r.common_.codecs_ = "avc1.64001F";
  r.common_.start_with_sap_ = 1;
  return r;
}

// Sampling rate, MIME type and codecs are fixed, so audio Representations are equal in them. A
// test makes the channel lists unequal by passing another count, such as "6" against the default
// "2".
mpd::representation_t audio(std::string const& id, uint32_t bandwidth,
                            std::string const& channels = "2")
{
  mpd::representation_t r;
  r.id_ = id;
  r.bandwidth_ = bandwidth;
  r.common_.audio_sampling_rate_ = 48000;
  r.common_.mime_type_ = "audio/mp4";
  r.common_.codecs_ = "mp4a.40.2";
  r.common_.start_with_sap_ = 1;
  r.common_.audio_channel_configurations_.push_back({mpeg_channels, channels, {}});
  return r;
}

// Nothing is set in common_, which the hoisting relies on: it refuses a set that already has
// shared attributes. The group matters to the trick-play tests, where it ties a trick-play set to
// its main set.
mpd::adaptation_set_t make_set(std::string const& id, std::string const& type,
                               std::vector<mpd::representation_t> reps,
                               uint32_t group = 0)
{
  mpd::adaptation_set_t set;
  set.id_ = id;
  set.content_type_ = type;
  set.group_ = group;
  set.representations_ = std::move(reps);
  return set;
}

TEST(mpd_adaptation_set_finish, video_ladder_shares_all_but_size_and_bandwidth)
{
  mpd::adaptation_set_t set =
    make_set("1", "video", {video("v1", 3000000, 1280, 720), video("v2", 1500000, 960, 540),
                            video("v3", 700000, 640, 360)});
  // Works in place and can run once per set: the codecs it hoists here would trip its own check
  // for an empty codecs_ on a second call.
  update_adaptation_attributes(set);

  EXPECT_EQ(set.common_.sar_, frac32_t(1, 1));
  EXPECT_EQ(set.common_.framerate_, frac32_t(25, 1));
  EXPECT_EQ(set.common_.mime_type_, "video/mp4");
  EXPECT_EQ(set.common_.codecs_, "avc1.64001F");
  EXPECT_EQ(set.common_.start_with_sap_, 1u);
  // The three widths and heights differ, so neither can be shared. Zero stands for unset, and the
  // range below takes their place.
  EXPECT_EQ(set.common_.width_, 0u);
  EXPECT_EQ(set.common_.height_, 0u);
  // The largest size comes from v1 and the smallest width from v3. The bandwidth range is taken
  // the same way: 700000 from v3 and 3000000 from v1.
  EXPECT_EQ(set.max_width_, 1280u);
  EXPECT_EQ(set.max_height_, 720u);
  EXPECT_EQ(set.min_width_, 640u);
  EXPECT_EQ(set.min_bandwidth_, 700000u);
  EXPECT_EQ(set.max_bandwidth_, 3000000u);
  // All three run at 25/1, which went to common_.framerate_, so the range would say nothing new
  // and keeps its zero numerator.
  EXPECT_EQ(set.min_frame_rate_.x_, 0u);
  EXPECT_EQ(set.max_frame_rate_.x_, 0u);
  // Hoisting is a move, not a copy: a shared value is cleared on each Representation, while the
  // unequal sizes stay where they were.
  for(mpd::representation_t const& r : set.representations_)
  {
    EXPECT_NE(r.common_.width_, 0u);
    EXPECT_NE(r.common_.height_, 0u);
    EXPECT_EQ(r.common_.sar_.x_, 0u) << r.id_;
    EXPECT_EQ(r.common_.framerate_.x_, 0u) << r.id_;
    EXPECT_TRUE(r.common_.mime_type_.empty()) << r.id_;
    EXPECT_TRUE(r.common_.codecs_.empty()) << r.id_;
    EXPECT_EQ(r.common_.start_with_sap_, 0u) << r.id_;
  }
  // The lambda is called on the spot and wraps a copy of the set in a bare document, enough to see
  // which attributes get written.
  std::string const text = render_mpd([&] {
    mpd::mpd_t mpd(url_t(""));
    mpd.periods_.emplace_back();
    mpd.periods_.back().adaptation_sets_.push_back(set);
    return mpd;
  }());
  EXPECT_NE(text.find("maxWidth=\"1280\""), std::string::npos) << text;
  EXPECT_NE(text.find("maxHeight=\"720\""), std::string::npos) << text;
  // The search is case-sensitive: "FrameRate" occurs in minFrameRate and maxFrameRate but not in
  // the plain frameRate attribute, which is expected here.
  EXPECT_EQ(text.find("FrameRate"), std::string::npos) << text;
}

// With one Representation every attribute counts as equal, lists included, so all but its id and
// bandwidth leave it.
TEST(mpd_adaptation_set_finish, single_audio_moves_everything_up)
{
  mpd::adaptation_set_t set = make_set("2", "audio", {audio("a1", 128000)});
  update_adaptation_attributes(set);
  EXPECT_EQ(set.common_.audio_sampling_rate_, 48000u);
  EXPECT_EQ(set.common_.codecs_, "mp4a.40.2");
  EXPECT_EQ(set.common_.audio_channel_configurations_.size(), 1u);
  // Lowest and highest bandwidth would both be 128000, so no range is given. The bandwidth itself
  // is not hoisted and stays on the Representation.
  EXPECT_EQ(set.min_bandwidth_, 0u);
  EXPECT_EQ(set.max_bandwidth_, 0u);
  EXPECT_EQ(set.max_width_, 0u);
  EXPECT_EQ(set.max_height_, 0u);
  mpd::representation_t const& r = set.representations_.front();
  EXPECT_EQ(r.bandwidth_, 128000u);
  EXPECT_EQ(r.common_.audio_sampling_rate_, 0u);
  EXPECT_TRUE(r.common_.audio_channel_configurations_.empty());
  EXPECT_TRUE(r.common_.mime_type_.empty());
}

TEST(mpd_adaptation_set_finish, display_size_ranges_and_frame_rates)
{
  struct case_t
  {
    char const* name;
    std::vector<mpd::representation_t> reps;
    // A maximum of 0 means that no range is expected, because the displayed size is the one
    // already hoisted. common_width is the stored width when all Representations share it, else 0.
    uint32_t max_width, max_height, common_width;
    frac32_t min_rate, max_rate;
  };
  // In the first case 1440 * 4 / 3 gives 1920, above the 1280 of the other. In the second 360 rows
  // show as 720, while the width is 640 both stored and displayed and needs no range. In the third
  // the size is shared, and 30000/1001, about 29.97, falls between 25 and 50, so it is neither end
  // of the range.
  std::vector<case_t> const cases = {
    // Anamorphic 4:3 pixels display 1920 wide.
    {"sar 4:3", {video("a", 5000000, 1440, 1080, frac32_t(4, 3)),
                 video("b", 3000000, 1280, 720)}, 1920, 1080, 0,
     frac32_t(), frac32_t()},
    // Tall pixels stretch the height instead; the set's stored height
    // differs from the displayed one, so the range stays.
    {"sar 1:2", {video("a", 5000000, 640, 360, frac32_t(1, 2)),
                 video("b", 3000000, 640, 360, frac32_t(1, 2))}, 0, 720, 640,
     frac32_t(), frac32_t()},
    {"frame rates", {video("a", 5000000, 1280, 720, frac32_t(1, 1), frac32_t(50, 1)),
                     video("b", 2000000, 1280, 720, frac32_t(1, 1), frac32_t(25, 1)),
                     video("c", 1000000, 1280, 720, frac32_t(1, 1), frac32_t(30000, 1001))},
     0, 0, 1280, frac32_t(25, 1), frac32_t(50, 1)},
  };
  for(case_t const& c : cases)
  {
    mpd::adaptation_set_t set = make_set("1", "video", c.reps);
    update_adaptation_attributes(set);
    EXPECT_EQ(set.max_width_, c.max_width) << c.name;
    EXPECT_EQ(set.max_height_, c.max_height) << c.name;
    EXPECT_EQ(set.common_.width_, c.common_width) << c.name;
    EXPECT_EQ(set.min_frame_rate_, c.min_rate) << c.name;
    EXPECT_EQ(set.max_frame_rate_, c.max_rate) << c.name;
  }
  // 1:2 pixels double the height: 720 displayed, equal in both, so no range.
  mpd::adaptation_set_t tall =
    make_set("1", "video", {video("a", 1, 640, 360, frac32_t(1, 2)),
                            video("b", 2, 320, 180, frac32_t(1, 2))});
  update_adaptation_attributes(tall);
  // 360 rows at 1:2 show as 720 and 180 rows as 360, so the range gets two different ends, both in
  // displayed rows and not in stored ones.
  EXPECT_EQ(tall.max_height_, 720u);
  EXPECT_EQ(tall.min_height_, 360u);
  // A pixel aspect ratio that no display size fits is damaged media.
  mpd::adaptation_set_t absurd =
    make_set("1", "video", {video("a", 1, 4000000000u, 360, frac32_t(1000, 1))});
  // 4000000000 * 1000 is far above 4294967295, the largest 32-bit value. The scaled width has to
  // be refused before it is narrowed, or a wrapped number would end up in the range.
  expect_failure_containing([&] { update_adaptation_attributes(absurd); }, TROV_415,
                            "r <= std::numeric_limits<uint32_t>::max()");
}

TEST(mpd_adaptation_set_finish, lists_hoist_only_when_equal)
{
  mpd::adaptation_set_t differ =
    make_set("1", "audio", {audio("a", 128000, "2"), audio("b", 384000, "6")});
  // Lists are compared as a whole. "2" and "6" differ, so both stay below, yet the equal codecs
  // still move up: each attribute is judged on its own.
  update_adaptation_attributes(differ);
  EXPECT_TRUE(differ.common_.audio_channel_configurations_.empty());
  EXPECT_EQ(differ.representations_[0].common_.audio_channel_configurations_[0].value_, "2");
  EXPECT_EQ(differ.representations_[1].common_.audio_channel_configurations_[0].value_, "6");
  EXPECT_EQ(differ.common_.codecs_, "mp4a.40.2");

  std::vector<mpd::representation_t> reps = {audio("a", 128000), audio("b", 96000)};
  for(mpd::representation_t& r : reps)
    r.common_.inband_event_streams_.insert(scheme_id_value_pair_t("urn:mpeg:dash:event:2012", "1"));
  // Only the second Representation gets a label. An empty list against a list of one is a
  // difference, so the label must stay with its owner and not spread to the other Representation.
  reps[1].common_.labels_.push_back(mpd::label_t{0, "", "Commentary"});
  mpd::adaptation_set_t equal = make_set("1", "audio", reps);
  update_adaptation_attributes(equal);
  // Two equal lists of one entry become one list of one entry: they are moved up once and not
  // joined together.
  ASSERT_EQ(equal.common_.audio_channel_configurations_.size(), 1u);
  ASSERT_EQ(equal.common_.inband_event_streams_.size(), 1u);
  EXPECT_TRUE(equal.common_.labels_.empty());
  for(mpd::representation_t const& r : equal.representations_)
  {
    EXPECT_TRUE(r.common_.audio_channel_configurations_.empty());
    EXPECT_TRUE(r.common_.inband_event_streams_.empty());
  }
  EXPECT_EQ(equal.representations_[1].common_.labels_.size(), 1u);
}

TEST(mpd_adaptation_set_finish, attributes_already_on_the_set_fail)
{
  mpd::adaptation_set_t set = make_set("1", "audio", {audio("a", 1)});
  // A value already on the set could be overwritten by the hoisted one, so the set must come in
  // bare. Failing with 500 marks this as a mistake of the caller, unlike the 415 for bad media.
  set.common_.codecs_ = "mp4a.40.2";
  expect_failure_containing([&] { update_adaptation_attributes(set); }, TROV_500,
                            "adaptation_set.common_.codecs_.empty()");
  // Without Representations nothing is checked or changed.
  mpd::adaptation_set_t empty = make_set("1", "audio", {});
  // The same value that failed above shows that the check is not reached for an empty set.
  empty.common_.codecs_ = "mp4a.40.2";
  update_adaptation_attributes(empty);
  EXPECT_EQ(empty.common_.codecs_, "mp4a.40.2");
}

// The tile property starts on the Representation, where the finished document needs it too.
// Hoisting lifts it like any other equal list, so a second step has to bring it back.
mpd::representation_t thumbnails(std::string const& id)
{
  mpd::representation_t r;
  r.id_ = id;
  r.bandwidth_ = 10000;
  r.common_.width_ = 1280;
  r.common_.height_ = 720;
  r.common_.mime_type_ = "image/jpeg";
  r.common_.essential_properties_.push_back(
    {dashif_thumbnail_tile.scheme_id_uri, "10x10", {}});
  return r;
}

TEST(mpd_adaptation_set_finish, thumbnail_tiles_stay_on_their_representation)
{
  mpd::adaptation_set_t set = make_set("3", "image", {thumbnails("thumbs")});
  set.segment_template_ = mpd::create_segment_template();
  // The order of the two calls matters: the first lifts the property to the set, and the second
  // looks for it there and moves it down again. The assertion between them pins the state that the
  // second relies on.
  update_adaptation_attributes(set);
  ASSERT_EQ(set.common_.essential_properties_.size(), 1u);
  update_thumbnail_tile_props(set);
  EXPECT_TRUE(set.common_.essential_properties_.empty());
  // The tile step takes back the property alone; the other hoisted attributes stay on the set.
  EXPECT_EQ(set.common_.mime_type_, "image/jpeg");
  auto const& props = set.representations_.front().common_.essential_properties_;
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].value_, "10x10");

  // Two tile Representations sharing their property cannot both carry it.
  mpd::adaptation_set_t two = make_set("3", "image", {thumbnails("a"), thumbnails("b")});
  // Both carry "10x10", so hoisting leaves one property on the set for two Representations. The
  // tile step demands exactly one Representation and fails.
  update_adaptation_attributes(two);
  expect_failure_containing([&] { update_thumbnail_tile_props(two); }, TROV_415,
                            "adaptation_set.representations_.size() == 1");
  mpd::adaptation_set_t extra = make_set("3", "image", {thumbnails("a")});
  // The single Representation now hoists a list of two properties. The tile step moves a list of
  // one, so the additional entry makes it refuse the set.
  extra.representations_[0].common_.essential_properties_.push_back({"urn:x", "", {}});
  update_adaptation_attributes(extra);
  expect_failure_containing([&] { update_thumbnail_tile_props(extra); }, TROV_415,
                            "adaptation_set.common_.essential_properties_.size() == 1");
  // A set without tiles is left alone.
  mpd::adaptation_set_t plain = make_set("1", "video", {video("v", 1, 640, 360)});
  update_adaptation_attributes(plain);
  update_thumbnail_tile_props(plain);
  EXPECT_EQ(plain.common_.mime_type_, "video/mp4");
}

// The finishing pass of the driver over one Period.
void finish_period(mpd::period_t& period)
{
  for(mpd::adaptation_set_t& set : period.adaptation_sets_)
  {
    // Hoisting goes first, because the thumbnail step works on the set's own properties.
    update_adaptation_attributes(set);
    update_thumbnail_tile_props(set);
  }
  // Runs after the loop: it fills in properties that hoisting has put on the sets, and it needs
  // the whole list to find the main set of each trick-play set.
  update_trick_mode_props(period.adaptation_sets_);
}

TEST(mpd_adaptation_set_finish, trick_mode_copies_of_video_sets)
{
  mpd::mpd_t mpd(url_t(""));
  mpd.periods_.emplace_back();
  mpd::period_t& period = mpd.periods_.back();
  period.adaptation_sets_.push_back(make_set(
    "1", "video", {video("video=3000000", 3000000, 1280, 720), video("video=700000", 700000, 640, 360)}, 1));
  // Two captions entries of one scheme, one without a value and one naming its channel. The copy
  // made below keeps the one with a value.
  period.adaptation_sets_[0].accessibilities_.push_back(
    {"urn:scte:dash:cc:cea-608:2015", "", {}});
  period.adaptation_sets_[0].accessibilities_.push_back(
    {"urn:scte:dash:cc:cea-608:2015", "CC1=eng", {}});
  // The two audio sets share a group as well, but get no copies: three sets become four, the
  // addition being the copy of the video set.
  period.adaptation_sets_.push_back(make_set("2", "audio", {audio("a", 128000)}, 2));
  period.adaptation_sets_.push_back(make_set("3", "audio", {audio("b", 96000)}, 2));

  // A zero GOP duration would leave no frame rate to compute, so it is refused. The count of four
  // sets below also shows that this failed call added nothing.
  expect_failure_containing([&] { add_trick_mode(mpd, frac32_t()); }, TROV_500,
                            "fixed_gop.x_");
  // A GOP of 2 seconds leaves one key frame every 2 seconds: the rate becomes 1/2, and 25 frames a
  // second over 1/2 gives the maximum playout rate of 50.
  add_trick_mode(mpd, frac32_t(2, 1));
  ASSERT_EQ(period.adaptation_sets_.size(), 4u);
  // Taken after the copy is appended, since growing the list may move its elements. The finishing
  // pass edits them in place, so the reference stays good below.
  mpd::adaptation_set_t const& trick = period.adaptation_sets_[3];
  EXPECT_EQ(trick.id_, "4");
  ASSERT_EQ(trick.accessibilities_.size(), 1u);
  EXPECT_EQ(trick.accessibilities_[0].value_, "CC1=eng");
  // The suffix keeps Representation ids unique within the Period, and the next check makes sure
  // that the source set was not renamed along with its copy.
  EXPECT_EQ(trick.representations_[0].id_, "video=3000000(mode=trik)");
  EXPECT_EQ(period.adaptation_sets_[0].representations_[0].id_, "video=3000000");

  finish_period(period);
  EXPECT_EQ(trick.common_.framerate_, frac32_t(1, 2));
  EXPECT_EQ(trick.common_.max_playout_rate_, frac32_t(50, 1));
  EXPECT_EQ(trick.common_.coding_dependency_, "false");
  // Both copies carried the same property, so it was hoisted as one. Its value "1" is the id of
  // the video set in the same group.
  ASSERT_EQ(trick.common_.essential_properties_.size(), 1u);
  EXPECT_EQ(trick.common_.essential_properties_[0].scheme_id_uri_,
            dashif_trickmode.scheme_id_uri);
  EXPECT_EQ(trick.common_.essential_properties_[0].value_, "1");
  EXPECT_TRUE(trick.representations_[1].common_.essential_properties_.empty());

  temp_dir_t dir;
  // Written and checked before the test for node, so the schema check runs even where the player
  // part is skipped.
  std::string const path = write_checked_mpd(dir, mpd);
  if(!have_program("node"))
    QUILLON_SKIP_WITHOUT_PEER("node is not installed");
  std::vector<ptree> const reps = player_representations(path);
  // Two video, one and one audio and two trick-play Representations, in the order of the sets. The
  // indexes below rest on this.
  ASSERT_EQ(reps.size(), 6u);
  // Hoisted attributes reach each Representation again through inheritance.
  EXPECT_EQ(reps[0].get<std::string>("codecs"), "avc1.64001F");
  EXPECT_EQ(reps[1].get<std::string>("mimeType"), "video/mp4");
  EXPECT_EQ(reps[1].get<uint32_t>("width"), 640u);
  EXPECT_EQ(reps[2].get<std::string>("codecs"), "mp4a.40.2");
  EXPECT_EQ(reps[4].get<std::string>("id"), "video=3000000(mode=trik)");
  EXPECT_EQ(reps[4].get<std::string>("codecs"), "avc1.64001F");
}

TEST(mpd_adaptation_set_finish, trickmode_of_a_track_names_its_main_set)
{
  std::vector<mpd::adaptation_set_t> sets = {
    make_set("1", "video", {video("v", 1, 640, 360)}, 1),
    make_set("2", "audio", {audio("a", 1)}, 2),
    make_set("3", "video", {video("t", 1, 640, 360)}, 1),
    make_set("4", "video", {video("u", 1, 640, 360)}, 7)};
  // Sets 3 and 4 are marked as trick play with an empty value, which the pass has to fill in where
  // it finds a main set.
  for(std::size_t i : {2, 3})
    sets[i].representations_[0].common_.essential_properties_.push_back(
      {dashif_trickmode.scheme_id_uri, "", {}});
  // The pass reads and writes the property on the set, so it must be hoisted before
  // update_trick_mode_props is called.
  for(mpd::adaptation_set_t& set : sets)
    update_adaptation_attributes(set);
  update_trick_mode_props(sets);
  EXPECT_EQ(sets[2].common_.essential_properties_[0].value_, "1");
  // Alone in its group: nothing to point at.
  EXPECT_EQ(sets[3].common_.essential_properties_[0].value_, "");
  // The lookup goes by group and passes over the set it is given. Asked about set 1 it therefore
  // returns "3", although that is the trick-play set.
  EXPECT_EQ(find_main_adaptation_set_id(sets[0], sets), "3");
}

} // namespace
