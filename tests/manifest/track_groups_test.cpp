// Grouping collected tracks into switching sets per output kind, and
// combining the groups into variants a player can play together.
#include "manifest/track_groups.h"

#include "manifest/client_manifest_fixture.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/scheme_id.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::smil_switch_t;
using trov_test::track_t;

// Builds small lists of track records, hands them to group_tracks for one output format at a time,
// and compares the result as plain bitrate lists. Records come from make_record and are then
// altered through their first sample entry or their kinds, so a split can be traced to the
// property that was changed. The later tests bypass group_tracks: they give ready-made groups to
// make_track_variants and compare the track names.
trov::ism_t const ism{trov::url_t("http://origin/vod/movie.ism")};

// The record needs a first entry of the video kind: front() on an empty list is undefined, and the
// reference cast throws std::bad_cast for another type. Assigning through the result changes the
// record's own entry.
trov::video_sample_entry_t& video_entry(smil_switch_t& record)
{
  return dynamic_cast<trov::video_sample_entry_t&>(
    *record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.front());
}

// A video rendition named "video" of a size, bitrate and track id.
smil_switch_t video(uint16_t width, uint16_t height, uint32_t bitrate,
                    uint32_t track_id = 1)
{
  track_t t{"vide"};
  t.code = "avc1";
  t.bitrate = bitrate;
  t.track_id = track_id;
  smil_switch_t record = trov_test::make_record(t);
  video_entry(record).width_ = width;
  video_entry(record).height_ = height;
  return record;
}

smil_switch_t audio(uint32_t bitrate, char const* language = "eng")
{
  track_t t{"soun"};
  t.code = "mp4a";
  t.bitrate = bitrate;
  t.language = language;
  return trov_test::make_record(t);
}

void protect(smil_switch_t& record, trov::uint128_t const& kid)
{
  // A reference, because the last line must replace the pointer in the record itself. Working on a
  // clone leaves the old entry unchanged for anything else that still points to it.
  auto& entry = record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.front();
  std::shared_ptr<trov::sample_entry_t> copy(entry->clone());
  copy->add_sinf_from_tenc(record.trak_.mdia_.hdlr_.handler_type_,
                           trov::schm_t(trov::make_fourcc("cenc"), 1, 0),
                           trov::tenc_t(1, 8, kid));
  entry = copy;
}

void mark_trickmode(smil_switch_t& record)
{
  record.trak_.udta_.kinds_.insert(trov::dashif_trickmode);
}

// The bitrates of each group, for compact comparisons.
std::vector<std::vector<uint32_t>>
bitrates_of(std::vector<trov::track_group_t> const& groups)
{
  std::vector<std::vector<uint32_t>> out;
  for(auto const& group : groups)
  {
    out.emplace_back();
    for(auto const& track : group)
      out.back().push_back(trov::get_bitrate(track));
  }
  return out;
}

using groups_t = std::vector<std::vector<uint32_t>>;

TEST(group_tracks, dash_groups_video_by_aspect_ratio_within_two_percent)
{
  // A joined row expects one list sorted by bitrate, {300, 900}, though 900 comes first in the
  // input; a split row expects the groups in first-seen order. 1280/720 is 1.778 and 960/544 is
  // 1.765, less than one percent away, while 640/480 is 1.333, a quarter lower.
  struct case_t
  {
    char const* what;
    uint16_t width;
    uint16_t height;
    groups_t expected;
  };
  // The first rendition is 16/9 (1280x720); the second varies.
  case_t const cases[] = {
    {"the same ratio", 640, 360, {{300, 900}}},
    {"30/17 rounds to the same", 960, 544, {{300, 900}}},
    {"4/3 differs", 640, 480, {{900}, {300}}},
  };
  for(case_t const& c : cases)
  {
    std::vector<smil_switch_t> const tracks = {
      video(1280, 720, 900, 1), video(c.width, c.height, 300, 2)};
    EXPECT_EQ(bitrates_of(group_tracks(ism, tracks, trov::playout_format_mpd)),
              c.expected)
      << c.what;
    // Smooth and HLS group by name alone.
    EXPECT_EQ(bitrates_of(group_tracks(ism, tracks, trov::playout_format_iss)),
              (groups_t{{300, 900}}))
      << c.what;
    EXPECT_EQ(bitrates_of(group_tracks(ism, tracks, trov::playout_format_hls)),
              (groups_t{{300, 900}}))
      << c.what;
  }
}

TEST(group_tracks, a_pixel_aspect_ratio_counts_in_the_display_ratio)
{
  // 720x576 with 64:45 pixels is 16:9 on screen.
  smil_switch_t anamorphic = video(720, 576, 300, 2);
  // The display ratio is 720 * 64 / (576 * 45) = 46080 / 25920 = 1.778. From the stored size alone
  // it would be 1.25, and the tracks would be split.
  video_entry(anamorphic).pixel_aspect_ratio_ = trov::frac32_t(64, 45);
  std::vector<smil_switch_t> const tracks = {video(1280, 720, 900, 1),
                                             anamorphic};
  EXPECT_EQ(bitrates_of(group_tracks(ism, tracks, trov::playout_format_mpd)),
            (groups_t{{300, 900}}));
}

TEST(group_tracks, dash_splits_renditions_by_protection_and_key_id)
{
  trov::uint128_t const kid_a(1, 2);
  trov::uint128_t const kid_b(3, 4);
  struct case_t
  {
    char const* what;
    bool protect_second;
    trov::uint128_t second_kid;
    groups_t expected;
  };
  // The first track is protected with kid_a in every row, so only the second varies. The last row
  // never applies its second_kid.
  case_t const cases[] = {
    {"same key id", true, kid_a, {{96000, 128000}}},
    {"other key id", true, kid_b, {{128000}, {96000}}},
    {"clear beside protected", false, kid_a, {{128000}, {96000}}},
  };
  for(case_t const& c : cases)
  {
    // Codec and language are the same on both, so only protection can part them. Bitrates go in
    // high to low, so a joined group also shows the sorting.
    std::vector<smil_switch_t> tracks = {audio(128000), audio(96000)};
    protect(tracks[0], kid_a);
    if(c.protect_second)
      protect(tracks[1], c.second_kid);
    EXPECT_EQ(bitrates_of(group_tracks(ism, tracks, trov::playout_format_mpd)),
              c.expected)
      << c.what;
    // Smooth does not look at protection.
    EXPECT_EQ(bitrates_of(group_tracks(ism, tracks, trov::playout_format_iss)),
              (groups_t{{96000, 128000}}))
      << c.what;
  }
}

TEST(group_tracks, trick_play_renditions_form_their_own_group_for_hls_and_dash)
{
  // Equal sizes keep the aspect ratio from splitting these for DASH, which leaves the mark on the
  // second track as the cause. HDS keeps one group, sorted so that 100 precedes 900.
  std::vector<smil_switch_t> tracks = {video(1280, 720, 900, 1),
                                       video(1280, 720, 100, 2)};
  mark_trickmode(tracks[1]);
  EXPECT_EQ(bitrates_of(group_tracks(ism, tracks, trov::playout_format_hls)),
            (groups_t{{900}, {100}}));
  EXPECT_EQ(bitrates_of(group_tracks(ism, tracks, trov::playout_format_mpd)),
            (groups_t{{900}, {100}}));
  EXPECT_EQ(bitrates_of(group_tracks(ism, tracks, trov::playout_format_hds)),
            (groups_t{{100, 900}}));
}

TEST(group_tracks, names_apart_and_order_inside_a_group)
{
  // Two audio languages make two groups in first-seen order; inside a
  // group the order is by bitrate, then source, then track id.
  std::vector<smil_switch_t> tracks = {audio(128000, "eng"),
                                       audio(64000, "fra"),
                                       audio(64000, "eng"),
                                       audio(64000, "eng")};
  // Two English tracks tie at 64000, so the source decides: a.mp4 goes before b.mp4 although it is
  // later in the list.
  tracks[2].src = trov::url_t("http://origin/vod/b.mp4");
  tracks[3].src = trov::url_t("http://origin/vod/a.mp4");
  tracks[3].trak_.tkhd_.track_id_ = 7;
  auto const groups = group_tracks(ism, tracks, trov::playout_format_mpd);
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_EQ(groups[0].size(), 3u);
  EXPECT_EQ(trov::get_track_name(groups[0][0]), "audio_eng");
  EXPECT_EQ(groups[0][0].src.to_string(), "http://origin/vod/a.mp4");
  EXPECT_EQ(groups[0][1].src.to_string(), "http://origin/vod/b.mp4");
  EXPECT_EQ(trov::get_bitrate(groups[0][2]), 128000u);
  EXPECT_EQ(trov::get_track_name(groups[1][0]), "audio_fra");
}

// ---------------------------------------------------------------------------
// Variants

std::vector<trov::track_group_t> groups_of(
  std::vector<std::vector<track_t>> const& tracks)
{
  // Each inner list becomes a group exactly as written, so the variant tests set the grouping
  // themselves, whatever group_tracks would do.
  std::vector<trov::track_group_t> groups;
  for(auto const& group : tracks)
    groups.push_back(trov_test::make_records(group));
  return groups;
}

// Each variant as its tracks' names joined by " ".
std::vector<std::string>
names_of(std::vector<trov::track_variant_t> const& variants)
{
  std::vector<std::string> out;
  for(auto const& variant : variants)
  {
    // The order of tracks is kept, so the expected strings also check the order inside a variant.
    std::string text;
    for(auto const& track : variant)
      text += (text.empty() ? "" : " ") + trov::get_track_name(track);
    out.push_back(text);
  }
  return out;
}

using trov_test::named;

TEST(make_track_variants, pairs_each_video_with_the_next_audio_then_the_last)
{
  // Three videos give three variants: v1 takes a1, v2 takes a2, and v3 takes a2 again because the
  // audio has run out. The text, caption and data tracks are repeated in each, ahead of audio and
  // video.
  auto const groups = groups_of({
    {named("vide", "avc1", "v1"), named("vide", "avc1", "v2"),
     named("vide", "avc1", "v3")},
    {named("soun", "mp4a", "a1"), named("soun", "mp4a", "a2")},
    {named("text", "wvtt", "sub")},
    {named("sbtl", "c608", "cc")},
    {named("data", "mett", "id3")},
    // A second group of a class is in no variant.
    {named("soun", "ac-3", "other_audio")},
  });
  EXPECT_EQ(names_of(make_track_variants(groups)),
            (std::vector<std::string>{"id3 cc sub a1 v1", "id3 cc sub a2 v2",
                                      "id3 cc sub a2 v3"}));
}

TEST(make_track_variants, without_video_or_audio)
{
  struct case_t
  {
    char const* what;
    std::vector<std::vector<track_t>> groups;
    std::vector<std::string> expected;
  };
  // Audio alone gives one variant per track, but subtitles alone give a single variant holding
  // both. No groups give no variants, rather than one empty variant.
  case_t const cases[] = {
    {"audio only", {{named("soun", "mp4a", "a1"), named("soun", "mp4a", "a2")}},
     {"a1", "a2"}},
    {"video only", {{named("vide", "avc1", "v1")}, {named("text", "wvtt", "s")}},
     {"s v1"}},
    {"subtitles only",
     {{named("text", "wvtt", "s1"), named("text", "wvtt", "s2")}},
     {"s1 s2"}},
    {"nothing", {}, {}},
  };
  for(case_t const& c : cases)
    EXPECT_EQ(names_of(make_track_variants(groups_of(c.groups))), c.expected)
      << c.what;
}

} // namespace
