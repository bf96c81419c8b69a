// Track records: building one from a track model and attributes, and the
// identity of a record (name, bitrate, order, digest).
#include "manifest/smil_switch.h"

#include "core/mp4_read.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks how a track record is built, named, rated, ordered and digested. Most tests start from
// record(), which fills a track model from a handler code, a language and a list of bitrates, then
// change single fields on the result so that a failure points at one input. The last three tests
// cover both conversions: make_smil_switch() folds attributes into a copy of a track model, and
// from_smil_switch() reads attributes back out of a record.
struct bitrates_t
{
  // The maximum comes first, so { 0, 96000 } in the tables below is an entry that knows only its
  // average.
  uint32_t max;
  uint32_t avg;
};

// Any handler other than "vide" gets an mp4a audio entry, so a text or metadata record given
// bitrates would carry an entry that does not match its handler.
std::shared_ptr<trov::sample_entry_t> entry_for(uint32_t handler,
                                                bitrates_t rates)
{
  std::shared_ptr<trov::sample_entry_t> entry;
  if(handler == trov::make_fourcc("vide"))
    entry = std::make_shared<trov::video_sample_entry_t>(trov::make_fourcc("avc1"));
  else
    entry = std::make_shared<trov::audio_sample_entry_t>(trov::make_fourcc("mp4a"));
  entry->max_bitrate_ = rates.max;
  entry->avg_bitrate_ = rates.avg;
  return entry;
}

// With the default empty list the track has no sample entries at all, which is what the naming and
// ordering tests use.
trov::smil_switch_t record(char const* handler, char const* language = "und",
                           std::vector<bitrates_t> entries = {})
{
  // make_fourcc() takes an array of five characters, hence the cast: handler must point at exactly
  // four characters and their terminator.
  uint32_t const code = trov::make_fourcc(*reinterpret_cast<char const(*)[5]>(handler));
  trov::smil_switch_t result(code);
  result.trak_.mdia_.set_language(language);
  for(bitrates_t rates : entries)
    result.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
      entry_for(code, rates));
  // The type is derived from the track model, sample entries included (a "vide" track with a jpeg
  // entry is "img"), so this has to follow the loop above.
  result.type_ = trov::get_track_type(result.trak_);
  return result;
}

TEST(smil_switch, empty_record)
{
  trov::smil_switch_t const r(trov::make_fourcc("soun"));
  EXPECT_TRUE(r.src.empty());
  EXPECT_EQ(r.system_bitrate, 0u);
  EXPECT_TRUE(r.track_name.empty());
  EXPECT_FALSE(r.manifest_output);
  EXPECT_EQ(r.trak_.mdia_.hdlr_.handler_type_, trov::make_fourcc("soun"));
  EXPECT_EQ(r.trak_.tkhd_.creation_time_, 0u);
}

// An explicit track_name wins outright. Otherwise the name is the track type, then an underscore
// and the language, with "und" adding no suffix. Two-letter codes come out with three letters (nl
// gives nld), while a tag such as pt-BR is kept whole. An unknown handler gives an empty name.
TEST(smil_switch, names)
{
  struct
  {
    char const* handler;
    char const* language;
    char const* track_name;
    char const* expected;
  } const cases[] = {
    { "soun", "en", "", "audio_eng" },
    { "soun", "eng", "", "audio_eng" },
    { "soun", "und", "", "audio" },
    { "vide", "und", "", "video" },
    { "vide", "nl", "", "video_nld" },
    { "vide", "en", "v1", "v1" },
    { "text", "fr", "", "textstream_fra" },
    { "subt", "und", "", "textstream" },
    { "meta", "und", "", "meta" },
    { "hint", "und", "", "hint" },
    { "data", "und", "", "data" },
    { "soun", "pt-BR", "", "audio_pt-BR" },
    { "abcd", "und", "", "" },
  };
  for(auto const& c : cases)
  {
    trov::smil_switch_t r = record(c.handler, c.language);
    r.track_name = c.track_name;
    EXPECT_EQ(trov::get_track_name(r), c.expected)
      << c.handler << " " << c.language;
  }
}

TEST(smil_switch, image_tracks_are_named_img)
{
  trov::smil_switch_t r(trov::make_fourcc("vide"));
  r.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<trov::video_sample_entry_t>(trov::make_fourcc("jpeg")));
  EXPECT_EQ(trov::get_default_track_name(r.trak_), "img");
}

// A system_bitrate other than 0 and UINT32_MAX is returned as it stands, whatever the entries say.
// Zero asks for the entries' average: { 5, 10 } and { 7, 20 } give 20. UINT32_MAX asks for their
// maximum, 300000 in the third case, and falls back to the average when the maximum is 0. Without
// entries both give 0.
TEST(smil_switch, bitrate)
{
  struct
  {
    uint32_t system_bitrate;
    std::vector<bitrates_t> entries;
    uint32_t expected;
  } const cases[] = {
    { 0, { { 0, 96000 } }, 96000 },
    { UINT32_MAX, { { 0, 96000 } }, 96000 },
    { UINT32_MAX, { { 200000, 96000 }, { 300000, 1 } }, 300000 },
    { 0, { { 5, 10 }, { 7, 20 } }, 20 },
    { 128000, { { 200000, 96000 } }, 128000 },
    { 0, {}, 0 },
    { UINT32_MAX, {}, 0 },
  };
  for(auto const& c : cases)
  {
    trov::smil_switch_t r = record("soun", "und", c.entries);
    r.system_bitrate = c.system_bitrate;
    EXPECT_EQ(trov::get_bitrate(r), c.expected) << c.system_bitrate;
  }
}

TEST(smil_switch, ordering)
{
  auto const audio = [](uint32_t bitrate) {
    trov::smil_switch_t r = record("soun", "en");
    r.system_bitrate = bitrate;
    return r;
  };
  // The name compared is the effective one. audio(1) has no track_name and counts as "audio_eng",
  // which sorts after "audio_a"; comparing the raw empty string would put it first.
  trov::smil_switch_t named = audio(64000);
  named.track_name = "audio_a";
  trov::smil_switch_t other_src = audio(64000);
  other_src.src = trov::url_t("b.isma");
  // Equal to audio(64000) in type, name, bitrate and source, so only the track model can decide.
  trov::smil_switch_t other_id = audio(64000);
  other_id.trak_.tkhd_.track_id_ = 9;

  struct
  {
    char const* what;
    trov::smil_switch_t a;
    trov::smil_switch_t b;
  } const cases[] = {
    { "type before name", audio(64000), record("vide") },
    { "name before bitrate", named, audio(1) },
    { "lower bitrate first", audio(64000), audio(128000) },
    { "source after bitrate", audio(64000), other_src },
    { "track model last", audio(64000), other_id },
  };
  for(auto const& c : cases)
  {
    // Both directions are checked, since a comparison that answered true both ways would break
    // sorted containers.
    EXPECT_TRUE(trov::smil_switch_less(c.a, c.b)) << c.what;
    EXPECT_FALSE(trov::smil_switch_less(c.b, c.a)) << c.what;
  }
  // Equal records must not be less than each other, as a strict weak ordering requires.
  EXPECT_FALSE(trov::smil_switch_less(audio(64000), audio(64000)));
}

std::string hex(std::array<uint8_t, 32> const& digest)
{
  std::string text;
  // Two hex digits and the terminator that snprintf writes.
  char buffer[3];
  for(uint8_t byte : digest)
  {
    std::snprintf(buffer, sizeof buffer, "%02x", byte);
    text += buffer;
  }
  return text;
}

// The fixed values pin the exact bytes that are hashed, so a change to their order or format fails
// here even if the digests still tell tracks apart.
TEST(smil_switch, digest)
{
  // Expected values from Python's hashlib over the same bytes.
  trov::smil_switch_t video = record("vide");
  video.src = trov::url_t("http://h/media/video.ismv");
  video.system_bitrate = 400000;
  video.trak_.tkhd_.track_id_ = 2;
  EXPECT_EQ(hex(trov::get_track_digest(video)),
            "432a7616c24c96a9b849ca62763ef1b4c3ed8e917a63eca6b0aa83842f135755");

  trov::smil_switch_t const audio = record("soun", "en");
  EXPECT_EQ(hex(trov::get_track_digest(audio)),
            "3c6345d02ad5fbf70cc9c8a46c19f9540b143750c4957e063999a7137049361b");

  // Only the file name of the source counts, and every other input does.
  trov::smil_switch_t moved = video;
  // Scheme, host and directory differ, but both end in video.ismv.
  moved.src = trov::url_t("file:///elsewhere/video.ismv");
  EXPECT_EQ(trov::get_track_digest(moved), trov::get_track_digest(video));
  trov::smil_switch_t changed = video;
  changed.trak_.tkhd_.track_id_ = 3;
  EXPECT_NE(trov::get_track_digest(changed), trov::get_track_digest(video));
  // Starts again from video, so that the name is the only difference and the earlier track id
  // cannot hide a name that is not hashed.
  changed = video;
  changed.track_name = "video_hd";
  EXPECT_NE(trov::get_track_digest(changed), trov::get_track_digest(video));
}

TEST(smil_switch, make_from_attributes)
{
  trov::trak_t trak(1234, trov::make_fourcc("vide"));
  auto entry = std::make_shared<trov::video_sample_entry_t>(trov::make_fourcc("avc1"));
  entry->width_ = 640;
  entry->height_ = 480;
  entry->pixel_aspect_ratio_ = trov::frac32_t(4, 3);
  entry->avg_bitrate_ = 1;
  entry->max_bitrate_ = 2;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  // Volume, modification time and duration are set to nonzero values so that the checks below can
  // see them being reset.
  trak.tkhd_.volume_ = 0x100;
  trak.mdia_.mdhd_.modification_time_ = 99;
  trak.mdia_.mdhd_.duration_ = 1000;

  trov::smil_attributes_t attributes(trov::url_t("http://h/v.ismv"));
  attributes.system_bitrate = 400000;
  attributes.nominal_bitrate = 500000;
  attributes.track_name = "video_main";
  attributes.language = "de";
  attributes.extra_text = "x";
  attributes.kinds.insert(trov::scheme_id_value_pair_t("urn:mpeg:dash:role:2011", "main"));

  trov::smil_switch_t const r = trov::make_smil_switch(attributes, trak);
  EXPECT_EQ(r.type_, "video");
  EXPECT_EQ(r.src, attributes.src);
  // The bitrate moves into the sample entry instead: 400000 becomes its average and the nominal
  // 500000 its maximum. With 0 here, get_bitrate() goes to the entry.
  EXPECT_EQ(r.system_bitrate, 0u);
  EXPECT_EQ(r.track_name, "video_main");
  EXPECT_EQ(r.extra_text, "x");
  EXPECT_EQ(r.trak_.tkhd_.volume_, 0);
  // The wider pixels grow the width: 640 * 4 / 3.
  EXPECT_EQ(r.trak_.tkhd_.width_, 853u << 16);
  EXPECT_EQ(r.trak_.tkhd_.height_, 480u << 16);
  EXPECT_EQ(r.trak_.mdia_.mdhd_.creation_time_, 0u);
  EXPECT_EQ(r.trak_.mdia_.mdhd_.modification_time_, 0u);
  EXPECT_EQ(r.trak_.mdia_.mdhd_.duration_, 0u);
  EXPECT_EQ(r.trak_.mdia_.get_language(), "deu");
  auto const& made = *r.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.front();
  EXPECT_EQ(made.avg_bitrate_, 400000u);
  EXPECT_EQ(made.max_bitrate_, 500000u);
  EXPECT_EQ(r.trak_.udta_.kinds_.size(), 1u);
  // The caller's track model is a copy, not changed.
  EXPECT_EQ(entry->avg_bitrate_, 1u);
  EXPECT_EQ(trak.tkhd_.volume_, 0x100);
}

TEST(smil_switch, sound_keeps_its_volume_and_zero_bitrates_keep_the_entry)
{
  trov::smil_switch_t const source = record("soun", "en", { { 200000, 128000 } });
  trov::smil_attributes_t const attributes(trov::url_t("a.isma"));
  trov::smil_switch_t const r = trov::make_smil_switch(attributes, source.trak_);
  EXPECT_EQ(r.trak_.tkhd_.volume_, source.trak_.tkhd_.volume_);
  // Without this, the comparison above would also pass if both volumes were 0.
  EXPECT_NE(r.trak_.tkhd_.volume_, 0);
  EXPECT_EQ(r.trak_.mdia_.get_language(), "eng");
  // The attributes carry no bitrate, so the entry's own average survives.
  EXPECT_EQ(trov::get_bitrate(r), 128000u);
  EXPECT_EQ(r.type_, "audio");
}

// The record has no track_name, so the attributes receive the derived "audio_eng". Of the two
// entries, the larger average and maximum are reported, not those of { 1, 2 }.
TEST(smil_switch, attributes_from_a_record)
{
  trov::smil_switch_t r = record("soun", "en", { { 200000, 128000 }, { 1, 2 } });
  r.parent_track_name = "p";
  r.description = "d";
  r.subtype = "s";
  r.trak_.udta_.kinds_.insert(trov::scheme_id_value_pair_t("urn:x", "y"));
  trov::url_t const src("b.isma");
  auto const a = trov::smil_attributes_t::from_smil_switch(src, r);
  EXPECT_EQ(a.src, src);
  EXPECT_EQ(a.system_bitrate, 128000u);
  EXPECT_EQ(a.nominal_bitrate, 200000u);
  EXPECT_EQ(a.track_name, "audio_eng");
  EXPECT_EQ(a.parent_track_name, "p");
  EXPECT_EQ(a.description, "d");
  EXPECT_EQ(a.subtype, "s");
  // An ASSERT, because the next check dereferences the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(a.language.has_value());
  EXPECT_EQ(*a.language, "eng");
  EXPECT_EQ(a.kinds, r.trak_.udta_.kinds_);

  auto const und = trov::smil_attributes_t::from_smil_switch(src, record("vide"));
  // "und" turns into an absent language rather than being passed on as a value.
  EXPECT_FALSE(und.language.has_value());
  EXPECT_EQ(und.system_bitrate, 0u);
  EXPECT_EQ(und.track_name, "video");
}

} // namespace
