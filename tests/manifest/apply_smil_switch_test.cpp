// The attributes of a server manifest applied to a loaded track: language,
// bitrates of every sample entry and kinds, with the samples untouched.

#include "manifest/apply_smil_switch.h"

#include "mp4/entry/mp4_sample_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs a table of attribute sets through apply_smil_switch, each against a newly built audio
// track, and compares the track afterwards with the expected values in the same row. The track
// starts with a value for everything the attributes can change, so a row shows both what is
// replaced and what is kept. The call changes the table in place, and the checks read that same
// table.
std::string const role = "urn:mpeg:dash:role:2011";

trov::sample_table_t loaded_track()
{
  trov::trak_t trak(0, trov::make_fourcc("soun"));
  trak.mdia_.set_language("de");
  // The two entries differ, 1000/2000 and then 2000/4000 for average/maximum, so a row can tell
  // entries left alone from entries that were both overwritten.
  for(uint32_t i = 1; i <= 2; ++i)
  {
    auto entry = trov::create_sample_entry(trov::make_fourcc("soun"),
                                           trov::make_fourcc("mp4a"));
    entry->avg_bitrate_ = 1000 * i;
    entry->max_bitrate_ = 2000 * i;
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  }
  trak.udta_.kinds_.insert({role, "main"});
  trov::sample_t sample;
  sample.size_ = 7;
  sample.duration_ = 1024;
  // Sample description indexes count from 1 in MP4, so this refers to the first of the two
  // entries.
  sample.sample_description_index_ = 1;
  return trov::sample_table_t(
    std::move(trak), trov::fragment_samples_t::fragment_samples_t_from_samples(
                       0, {sample}, trov::buckets_create(), trov::buckets_create()));
}

TEST(apply_smil_switch, language_bitrates_and_kinds)
{
  struct
  {
    char const* what;
    char const* language; // nullptr: absent
    // Zero means not set: the entries then keep their own averages, as the "maximum only" row
    // expects 1000 and 2000 beside a maximum of 128000.
    uint32_t system_bitrate;
    uint32_t nominal_bitrate;
    std::vector<char const*> kinds;
    char const* mdhd_language;
    char const* extended_language;
    uint32_t avg[2];
    uint32_t max[2];
    // Kind values joined by spaces in the container's iteration order, which puts "commentary"
    // before the "main" that was there first.
    char const* kinds_after;
  } const cases[] = {
    {"nothing set", nullptr, 0, 0, {}, "deu", "", {1000, 2000}, {2000, 4000}, "main"},
    {"language", "fr", 0, 0, {}, "fra", "", {1000, 2000}, {2000, 4000}, "main"},
    {"language with region", "en-GB", 0, 0, {}, "eng", "en-GB", {1000, 2000},
     {2000, 4000}, "main"},
    {"average only", nullptr, 96000, 0, {}, "deu", "", {96000, 96000},
     {2000, 4000}, "main"},
    {"maximum only", nullptr, 0, 128000, {}, "deu", "", {1000, 2000},
     {128000, 128000}, "main"},
    {"both bitrates", nullptr, 96000, 128000, {}, "deu", "", {96000, 96000},
     {128000, 128000}, "main"},
    {"kinds join once", nullptr, 0, 0, {"main", "commentary"}, "deu", "",
     {1000, 2000}, {2000, 4000}, "commentary main"},
  };
  for(auto const& c : cases)
  {
    // Built anew for each row, since kinds or bitrates applied by one row would otherwise carry
    // over into the next.
    trov::sample_table_t table = loaded_track();
    trov::smil_attributes_t attributes(trov::url_t("http://origin/a.mp4"));
    // A std::string must not be constructed from a null pointer, so the attribute stays unset for
    // those rows.
    if(c.language != nullptr)
      attributes.language = std::string(c.language);
    attributes.system_bitrate = c.system_bitrate;
    attributes.nominal_bitrate = c.nominal_bitrate;
    for(char const* value : c.kinds)
      attributes.kinds.insert({role, value});

    trov::apply_smil_switch(table, attributes);
    trov::mdia_t const& mdia = table.trak_.mdia_;
    EXPECT_EQ(mdia.mdhd_.language_, c.mdhd_language) << c.what;
    EXPECT_EQ(mdia.extended_language_, c.extended_language) << c.what;
    auto const& entries = mdia.minf_.stbl_.stsd_.sample_entries_;
    for(std::size_t i = 0; i != 2; ++i)
    {
      EXPECT_EQ(entries[i]->avg_bitrate_, c.avg[i]) << c.what;
      EXPECT_EQ(entries[i]->max_bitrate_, c.max[i]) << c.what;
    }
    std::string kinds;
    for(auto const& kind : table.trak_.udta_.kinds_)
    {
      EXPECT_EQ(kind.scheme_id_uri, role) << c.what;
      kinds += (kinds.empty() ? "" : " ") + kind.value;
    }
    EXPECT_EQ(kinds, c.kinds_after) << c.what;
    // Stops the test here on a mismatch, because the next line dereferences begin().
    ASSERT_EQ(table.fragment_samples_.size(), 1u) << c.what;
    EXPECT_EQ(table.fragment_samples_.begin()->size_, 7u) << c.what;
  }
}

} // namespace
