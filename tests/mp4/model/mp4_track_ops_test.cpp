/*
 * Checks operations on track models that are built in memory: normalizing a track, creating a JPEG
 * track, finding and merging sample entries, setting languages, erasing kinds, ordering tracks and
 * computing bitrates. Two small factories supply the sample entries, and each test builds its own
 * tracks or tables, so no changing state is shared between tests. Inside a test the order of steps
 * matters, because later expectations count on what was inserted before. Failure cases run in a
 * lambda and name the expected status with a piece of the message.
 */
#include "mp4/model/mp4_track_ops.h"

#include "mp4/model/mp4_movie.h"
#include "core/mp4_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

using namespace trov;
using trov_test::expect_failure_containing;

namespace {

constexpr uint32_t vide = make_fourcc("vide");
constexpr uint32_t soun = make_fourcc("soun");

// The code is a parameter so that tests can mix formats in one table; fields not set here keep
// their defaults.
std::shared_ptr<video_sample_entry_t> video(uint16_t width, uint16_t height,
                                            char const* type = "jpeg")
{
  auto entry = std::make_shared<video_sample_entry_t>(fourcc_from_string(type));
  entry->width_ = width;
  entry->height_ = height;
  return entry;
}

// Audio entries made here share one code, so they differ only in channels, sample rate and
// whatever a test changes afterwards.
std::shared_ptr<audio_sample_entry_t> audio(uint16_t channels, uint32_t rate)
{
  auto entry = std::make_shared<audio_sample_entry_t>(make_fourcc("xyzw"));
  entry->channel_count_ = channels;
  entry->samplerate_ = rate;
  return entry;
}

TEST(track_ops, normalize_trak)
{
  // Creation time 5, the volume, the edit and duration 99 are all values that must be gone after
  // normalizing, so each zero below proves a reset.
  trak_t trak(5, vide);
  trak.tkhd_.volume_ = 0x0100;
  trak.edts_.edits_.push_back(edit_t{10, 0, 1, 0});
  trak.mdia_.mdhd_.duration_ = 99;
  auto entry = video(640, 480, "avc1");
  entry->pixel_aspect_ratio_ = frac32_t(4, 3);
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  trak_t const out = normalize_trak(std::move(trak));
  EXPECT_EQ(out.tkhd_.volume_, 0);
  EXPECT_TRUE(out.edts_.empty());
  EXPECT_EQ(out.mdia_.mdhd_.duration_, 0u);
  EXPECT_EQ(out.mdia_.mdhd_.creation_time_, 0u);
  // Display size: the width grows by the pixel aspect ratio.
  uint32_t width = 640u << 16, height = 480u << 16;
  // The expected size comes from the entry itself: 640 wide at 4:3 becomes about 853, in 16.16
  // fixed point. The test keeps its own shared_ptr, so the entry is still valid after the track
  // was moved.
  entry->apply_pixel_aspect_ratio(width, height);
  EXPECT_EQ(out.tkhd_.width_, width);
  EXPECT_EQ(out.tkhd_.height_, height);
  // Without this check, an aspect ratio that is ignored on both sides would go unnoticed.
  EXPECT_GT(out.tkhd_.width_, 640u << 16);
  auto const& e = dynamic_cast<video_sample_entry_t const&>(out.get_sample_entry(1));
  EXPECT_EQ(e.compressorname_, "AVC Coding");

  // Sound needs no sample entry here and ends with volume 0x0100, which is 1.0 in 8.8 fixed point.
  trak_t sound(0, soun);
  EXPECT_EQ(normalize_trak(std::move(sound)).tkhd_.volume_, 0x0100);

  // A video track without a sample entry is rejected.
  trak_t empty(0, vide);
  expect_failure_containing([&] { normalize_trak(std::move(empty)); }, TROV_500,
                            "stsd.sample_entries_.size() >= sample_description_index");
}

TEST(track_ops, jpeg_track)
{
  trak_t const trak = create_jpeg_trak(320, 180, frac32_t(1, 1));
  EXPECT_EQ(trak.tkhd_.track_id_, 1u);
  EXPECT_EQ(trak.mdia_.mdhd_.timescale_, 1u);
  // With square pixels the display size equals the coded size, shifted into 16.16 fixed point.
  EXPECT_EQ(trak.tkhd_.width_, 320u << 16);
  EXPECT_EQ(trak.tkhd_.height_, 180u << 16);
  EXPECT_EQ(trak.mdia_.minf_.dref_.table_.size(), 1u);
  auto const& entry = dynamic_cast<video_sample_entry_t const&>(trak.get_sample_entry(1));
  EXPECT_EQ(entry.fourcc_, make_fourcc("jpeg"));
  EXPECT_EQ(entry.width_, 320u);
  EXPECT_EQ(entry.data_reference_index_, 1u);
  EXPECT_TRUE(trak.is_self_contained(1));
  // Width and height are 16-bit fields in a sample entry. 65535 is the largest value that fits;
  // 65536 would wrap to 0.
  expect_failure_containing([] { create_jpeg_trak(65536, 1, frac32_t(1, 1)); }, TROV_500,
                            "width <= 65535");
  expect_failure_containing([] { create_jpeg_trak(1, 65536, frac32_t(1, 1)); }, TROV_500,
                            "height <= 65535");
}

TEST(track_ops, sample_entry_lookup_and_format)
{
  trak_t trak(0, vide);
  // Index 0 needs a check of its own: with an empty table the size condition alone, 0 >= 0, would
  // let it pass.
  expect_failure_containing([&] { get_sample_entry(trak, 0); }, TROV_500,
                            "Invalid sample_description_index");
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_ = {video(1, 1, "avc1"), video(1, 1, "avc1")};
  // Indexes start at 1, so index 2 is vector element 1. Comparing addresses shows that the stored
  // entry is returned, not a copy.
  EXPECT_EQ(&get_sample_entry(trak, 2), trak.mdia_.minf_.stbl_.stsd_.sample_entries_[1].get());
  expect_failure_containing([&] { get_sample_entry(trak, 3); }, TROV_500,
                            "stsd.sample_entries_.size() >= sample_description_index");

  // Both the handler and the entry code have to match, and a track without entries has no format.
  EXPECT_TRUE(is_format(trak, vide, make_fourcc("avc1")));
  EXPECT_FALSE(is_format(trak, soun, make_fourcc("avc1")));
  EXPECT_FALSE(is_format(trak, vide, make_fourcc("hvc1")));
  EXPECT_FALSE(is_format(trak_t(0, vide), vide, make_fourcc("avc1")));
  // Now two of three entries are avc1. A mixed table raises an error instead of returning false,
  // as no single answer fits the whole track.
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(video(1, 1, "hvc1"));
  expect_failure_containing([&] { is_format(trak, vide, make_fourcc("avc1")); }, TROV_500,
                            "count == mdia.minf_.stbl_.stsd_.sample_entries_.size()");
}

TEST(track_ops, stsd_insert_and_merge)
{
  stsd_t stsd;
  // insert returns the 1-based index of the entry. An equal entry is not stored again: the second
  // audio(6, 48000) gets index 2 and the table stays at two.
  EXPECT_EQ(stsd.insert(soun, audio(2, 48000)), 1u);
  EXPECT_EQ(stsd.insert(soun, audio(6, 48000)), 2u);
  EXPECT_EQ(stsd.insert(soun, audio(6, 48000)), 2u);
  EXPECT_EQ(stsd.sample_entries_.size(), 2u);
  EXPECT_EQ(stsd.insert(soun, audio(6, 44100)), 3u);

  // Merging keeps the larger bitrates in a clone that replaces the entry.
  auto faster = audio(6, 48000);
  faster->max_bitrate_ = 500;
  // Holding the old entry keeps it alive, so its address cannot be reused by the clone and its
  // bitrate can still be read after the merge.
  std::shared_ptr<sample_entry_t> const before = stsd.sample_entries_[1];
  EXPECT_EQ(stsd.merge(soun, faster), 2u);
  EXPECT_NE(stsd.sample_entries_[1].get(), before.get());
  EXPECT_EQ(stsd.sample_entries_[1]->max_bitrate_, 500u);
  EXPECT_EQ(before->max_bitrate_, 0u);
  // Another format is appended.
  EXPECT_EQ(stsd.merge(soun, audio(1, 8000)), 4u);

  // An entry of another class is compared by the base fields, never cast.
  auto const other = std::make_shared<unknown_sample_entry_t>(make_fourcc("qqqq"));
  EXPECT_EQ(stsd.insert(soun, other), 5u);
  // The clone is a different object with equal content, so finding index 5 again shows that
  // entries are matched by content and not by pointer.
  EXPECT_EQ(stsd.insert(soun, std::shared_ptr<sample_entry_t>(other->clone())), 5u);
  EXPECT_EQ(stsd.merge(soun, std::shared_ptr<sample_entry_t>(other->clone())), 5u);

  stsd_t videos;
  EXPECT_EQ(videos.insert(vide, video(640, 480)), 1u);
  EXPECT_EQ(videos.insert(vide, video(320, 240)), 2u);
  EXPECT_EQ(videos.insert(vide, video(320, 240)), 2u);
  // Merging does not join pictures of different size, so 1280x720 becomes a third entry.
  EXPECT_EQ(videos.merge(vide, video(1280, 720)), 3u);
}

TEST(track_ops, languages)
{
  struct row_t
  {
    char const* tag_;
    char const* code_;
    char const* extended_;
    char const* language_;
  };
  // A tag with one subtag sets only the three-letter code. A longer tag is also stored as given,
  // and get_language fixes its case: zh-hant-tw reads back as zh-Hant-TW. An empty tag gives und.
  std::vector<row_t> const rows = {
    {"fr", "fra", "", "fra"},
    {"nl-BE", "nld", "nl-BE", "nl-BE"},
    {"zh-hant-tw", "zho", "zh-hant-tw", "zh-Hant-TW"},
    {"", "und", "", "und"},
  };
  for(row_t const& row : rows)
  {
    // Each row needs a fresh object, since a single subtag would not clear the extended language
    // left by the row before.
    mdia_t mdia(0, soun);
    mdia.set_language(row.tag_);
    EXPECT_EQ(mdia.mdhd_.language_, row.code_) << row.tag_;
    EXPECT_EQ(mdia.extended_language_, row.extended_) << row.tag_;
    EXPECT_EQ(mdia.get_language(), row.language_) << row.tag_;
  }
  // A single subtag leaves an extended language as it was.
  mdia_t mdia(0, soun);
  mdia.set_language("pt-BR");
  mdia.set_language("de");
  EXPECT_EQ(mdia.mdhd_.language_, "deu");
  // The extended language takes precedence over the header code, so the older pt-BR is still
  // reported although the code is now deu.
  EXPECT_EQ(mdia.get_language(), "pt-BR");
}

TEST(track_ops, erase_kinds)
{
  kinds_t kinds = {{"urn:a", "1"}, {"urn:a", "2"}, {"urn:b", "1"}};
  // Only the scheme is compared, so both urn:a entries go whatever their value. The result is the
  // number removed.
  EXPECT_EQ(erase_kinds(kinds, "urn:a"), 2u);
  EXPECT_EQ(kinds.size(), 1u);
  EXPECT_EQ(erase_kinds(kinds, "urn:c"), 0u);
}

TEST(track_ops, track_order)
{
  // Builds a new track with its own sample entry on each call, so a change made to one side of a
  // comparison cannot reach the other.
  auto base = [] {
    trak_t t(0, soun);
    t.tkhd_.track_id_ = 2;
    t.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(audio(2, 48000));
    return t;
  };
  using change_t = void (*)(trak_t&);
  // Each change touches one thing and must make the track sort after the base. For lists, a longer
  // one sorts after its own prefix, as with the second identical audio entry.
  std::vector<std::pair<char const*, change_t>> const larger = {
    {"track id", [](trak_t& t) { t.tkhd_.track_id_ = 3; }},
    {"width", [](trak_t& t) { t.tkhd_.width_ = 1; }},
    {"height", [](trak_t& t) { t.tkhd_.height_ = 1; }},
    {"timescale", [](trak_t& t) { t.mdia_.mdhd_.timescale_ += 1; }},
    {"language", [](trak_t& t) { t.mdia_.mdhd_.language_ = "zzz"; }},
    {"handler", [](trak_t& t) { t.mdia_.hdlr_.handler_type_ = make_fourcc("vidf"); }},
    {"extended language", [](trak_t& t) { t.mdia_.extended_language_ = "x"; }},
    {"dref flags", [](trak_t& t) { t.mdia_.minf_.dref_.table_[0].flags_ = 2; }},
    {"dref longer", [](trak_t& t) {
       t.mdia_.minf_.dref_.table_.push_back(dref_entry_t(url_t("a")));
     }},
    {"more entries", [](trak_t& t) {
       t.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(audio(2, 48000));
     }},
    {"entry bitrate", [](trak_t& t) {
       t.mdia_.minf_.stbl_.stsd_.sample_entries_[0]->max_bitrate_ = 1;
     }},
  };
  EXPECT_EQ(base().compare(base()), 0);
  for(auto const& [name, change] : larger)
  {
    trak_t b = base();
    change(b);
    // Comparing in both directions shows that the order is antisymmetric, which sorting relies on.
    EXPECT_EQ(base().compare(b), -1) << name;
    EXPECT_EQ(b.compare(base()), 1) << name;
  }
}

// The bitrate functions accept iterators over this local type, so these three fields are all that
// they need from a sample.
struct sample_t
{
  uint64_t dts_;
  uint32_t duration_;
  uint32_t size_;
};

TEST(track_ops, bitrates)
{
  std::vector<sample_t> const none;
  EXPECT_EQ(get_average_bitrate(none.begin(), none.end(), 1000), 0u);
  EXPECT_EQ(trak_max_bitrate(none.begin(), none.end(), 1000), 0u);

  // Four samples of 250 ms: 1000, 2000, 1000, 1000 bytes.
  std::vector<sample_t> const s = {{0, 250, 1000}, {250, 250, 2000}, {500, 250, 1000},
                                   {750, 250, 1000}, {1000, 250, 4000}};
  // The average takes all five samples: 9000 bytes in 1250 ticks of 1/1000 s give 57600 bits per
  // second.
  EXPECT_EQ(get_average_bitrate(s.begin(), s.end(), 1000), 8u * 1000 * 9000 / 1250);
  EXPECT_EQ(get_average_bitrate(s.begin(), s.begin() + 1, 1000), 32000u);
  // Windows of one second: [0,1000) 5000 bytes, [250,1250) 8000 bytes.
  EXPECT_EQ(trak_max_bitrate(s.begin(), s.end(), 1000), 64000u);
  // Four samples last exactly 1000 ticks, which already counts as a full window: 5000 bytes are
  // 40000 bits.
  EXPECT_EQ(trak_max_bitrate(s.begin(), s.begin() + 4, 1000), 40000u);
  // Less than one second in all.
  EXPECT_EQ(trak_max_bitrate(s.begin(), s.begin() + 3, 1000), 0u);

  // A total duration of 0 yields 0 instead of a division by zero, even though there are bytes.
  std::vector<sample_t> const zero = {{10, 0, 100}};
  EXPECT_EQ(get_average_bitrate(zero.begin(), zero.end(), 1000), 0u);
  expect_failure_containing([&] { trak_max_bitrate(s.begin(), s.end(), 0); }, TROV_500,
                            "timescale >= 1");
}

} // namespace
