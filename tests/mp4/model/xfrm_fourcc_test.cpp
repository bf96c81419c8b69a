// Retyping a track's sample descriptions: TTML text tracks as subtitle
// tracks and back, AVC entries merged into one avc3 entry, and PIFF protection records as Common Encryption ones, with the
// damaged scheme information a stored file may bring.

#include "mp4/model/xfrm_fourcc.h"

#include "codec/avc_util.h"
#include "core/mp4_util.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_views_stsd.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace trov;
using trov_test::failure_text;

namespace {

// Sixteen different byte values, so a key id that comes back reordered or cut short cannot compare
// equal.
uint128_t const kid(0xa0a1a2a3a4a5a6a7ull, 0xa8a9aaabacadaeafull);

// Gives the three rate fields different values derived from one number, so a conversion that swaps
// or drops one is caught. A rate of 800 gives a buffer size of 100, a maximum of 1600 and an
// average of 800.
std::shared_ptr<sample_entry_t> text_entry(char const (&code)[5], uint32_t dref, uint32_t rate)
{
  auto entry = create_sample_entry(make_fourcc("text"), make_fourcc(code));
  entry->data_reference_index_ = dref;
  entry->buffer_size_db_ = rate / 8;
  entry->max_bitrate_ = rate * 2;
  entry->avg_bitrate_ = rate;
  return entry;
}

TEST(xfrm_fourcc, dfxp_text_track_becomes_stpp_subtitle_track)
{
  trak_t trak(0, make_fourcc("text"));
  auto& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  // Data references 1 and 2 and rates 800 and 1600 follow from the index, which lets the loop
  // below compute what it expects for each entry.
  entries = {text_entry("dfxp", 1, 800), text_entry("dfxp", 2, 1600)};
  // A second reference to the first entry keeps the old object alive after the vector has let go
  // of it, so its code can still be read at the end.
  std::shared_ptr<sample_entry_t> const shared = entries[0];

  xfrm_fourcc_dfxp_to_stpp(trak);
  EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, make_fourcc("subt"));
  EXPECT_TRUE(trak.mdia_.minf_.sthd_ != nullptr);
  ASSERT_EQ(entries.size(), 2u);
  for(std::size_t i = 0; i != 2; ++i)
  {
    // 800 << 0 is 800 and 800 << 1 is 1600, the rates the two entries were made with.
    uint32_t const rate = 800 << i;
    EXPECT_EQ(entries[i]->fourcc_, make_fourcc("stpp"));
    EXPECT_EQ(entries[i]->data_reference_index_, i + 1);
    EXPECT_EQ(entries[i]->buffer_size_db_, rate / 8);
    EXPECT_EQ(entries[i]->max_bitrate_, rate * 2);
    EXPECT_EQ(entries[i]->avg_bitrate_, rate);
  }
  EXPECT_EQ(shared->fourcc_, make_fourcc("dfxp")) << "a shared entry is replaced, not changed";

  // And back.
  xfrm_fourcc_stpp_to_dfxp(trak);
  EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, make_fourcc("text"));
  // Looks at the second entry, so a conversion that stops after the first one would fail here.
  EXPECT_EQ(entries[1]->fourcc_, make_fourcc("dfxp"));
}

TEST(xfrm_fourcc, dfxp_to_stpp_refuses_other_tracks_and_protected_ttml)
{
  // The track needs no sample entries, because the handler check is what has to fail. A wrong
  // handler is the caller's mistake and gives TROV_500; the protected entry below is a property of
  // the file and gives TROV_415.
  trak_t video(0, make_fourcc("vide"));
  std::string const text = failure_text([&] { xfrm_fourcc_dfxp_to_stpp(video); }, TROV_500);
  // The failure text quotes the condition as it is written in the converter. Renaming a variable
  // there, such as `trak` here or `text_dfxp` below, means changing these strings too.
  EXPECT_NE(text.find("trak.mdia_.hdlr_.handler_type_ == FOURCC_text"), std::string::npos)
    << text;

  trak_t trak(0, make_fourcc("text"));
  auto entry = text_entry("dfxp", 1, 800);
  // The entry gets a sinf record while the handler stays correct, so the refusal can only come
  // from the check on sinfs_.
  entry->add_sinf_from_tenc(make_fourcc("text"), schm_t(make_fourcc("cenc"), 1, 0),
                            tenc_t(1, 16, kid));
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  std::string const protected_text =
    failure_text([&] { xfrm_fourcc_dfxp_to_stpp(trak); }, TROV_415);
  EXPECT_NE(protected_text.find("text_dfxp->sinfs_.empty()"), std::string::npos)
    << protected_text;
}

// Both directions make new entries that keep only the data reference and
// the bit rates; the subtitle media header comes and goes with the handler.
TEST(xfrm_fourcc, dfxp_and_stpp_round_trip)
{
  trak_t trak(0, make_fourcc("text"));
  auto& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  entries = {text_entry("dfxp", 1, 800), text_entry("dfxp", 2, 1600)};
  std::shared_ptr<sample_entry_t> const shared = entries[0];

  // The two steps run in this order on the same track: the second takes the stpp entries and the
  // subt handler that the first one left behind. Swapping the rows would make the first call fail
  // on its handler check.
  struct step_t
  {
    void (*xfrm_)(trak_t&);
    char const* handler_;
    char const* code_;
    bool sthd_;
  } const steps[] = {
    {xfrm_fourcc_dfxp_to_stpp, "subt", "stpp", true},
    {xfrm_fourcc_stpp_to_dfxp, "text", "dfxp", false},
  };
  for(step_t const& step : steps)
  {
    SCOPED_TRACE(step.code_);
    // Copying the pointers also keeps the replaced entries alive. Otherwise a new entry could be
    // allocated at the address of a freed one, and the pointer comparison below would fail by
    // chance.
    std::vector<std::shared_ptr<sample_entry_t>> const before = entries;
    step.xfrm_(trak);
    EXPECT_EQ(fourcc_to_string(trak.mdia_.hdlr_.handler_type_), step.handler_);
    EXPECT_EQ(trak.mdia_.minf_.sthd_ != nullptr, step.sthd_);
    ASSERT_EQ(entries.size(), 2u);
    for(std::size_t i = 0; i != 2; ++i)
    {
      uint32_t const rate = 800 << i;
      EXPECT_EQ(fourcc_to_string(entries[i]->fourcc_), step.code_);
      EXPECT_NE(entries[i], before[i]) << "a new entry, never the old one changed";
      EXPECT_EQ(entries[i]->data_reference_index_, i + 1);
      EXPECT_EQ(entries[i]->buffer_size_db_, rate / 8);
      EXPECT_EQ(entries[i]->max_bitrate_, rate * 2);
      EXPECT_EQ(entries[i]->avg_bitrate_, rate);
    }
  }
  EXPECT_EQ(shared->fourcc_, make_fourcc("dfxp")) << "a shared entry is replaced, not changed";
}

// Like its reverse, stpp_to_dfxp refuses a track of another handler (a
// caller's mistake) and protected TTML (the stored file's).
TEST(xfrm_fourcc, stpp_to_dfxp_refuses_other_tracks_and_protected_ttml)
{
  // One row per refusal. The codes are char[5] arrays, four characters and the terminator, because
  // text_entry takes its code as a reference to such an array.
  struct case_t
  {
    char handler_[5];
    char code_[5];
    trov_result result_;
    char const* condition_;
  } const cases[] = {
    {"text", "dfxp", TROV_500, "trak.mdia_.hdlr_.handler_type_ == FOURCC_subt"},
    {"subt", "stpp", TROV_415, "subt_stpp->sinfs_.empty()"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.condition_);
    trak_t trak(0, make_fourcc(c.handler_));
    // text_entry creates the entry under the text handler even when the code is stpp. That does
    // not disturb the case, since the handler condition reads the handler of the track and not of
    // the entry.
    auto entry = text_entry(c.code_, 1, 800);
    // Both rows carry protection. The first row still expects the handler condition, which fixes
    // the order of the checks: the handler comes before the sinf records.
    entry->add_sinf_from_tenc(make_fourcc(c.handler_), schm_t(make_fourcc("cenc"), 1, 0),
                              tenc_t(1, 16, kid));
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
    std::string const text = failure_text([&] { xfrm_fourcc_stpp_to_dfxp(trak); }, c.result_);
    EXPECT_NE(text.find(c.condition_), std::string::npos) << text;
  }
}

// A video entry; the AVC codes with a configuration record.
struct avc_t
{
  uint32_t code_;
  uint16_t width_;
  uint16_t height_;
  uint8_t profile_;
  // Holds the constraint flags as a bit mask. A merge keeps the bits that are set in every AVC
  // entry, so 0x40 and 0xe0 give 0x40, and 0xc0 and 0 give 0.
  uint8_t compatibility_;
  uint8_t level_;
  // The number of bytes in the length prefix before each NAL unit. One merged entry can state only
  // one such length, so entries that differ here cannot be merged.
  uint8_t nal_unit_length_;
};

std::shared_ptr<sample_entry_t> video_entry(avc_t const& avc)
{
  std::shared_ptr<sample_entry_t> entry = create_sample_entry(make_fourcc("vide"), avc.code_);
  // A cast to a reference throws std::bad_cast if the vide handler did not produce a video entry,
  // so a wrong type fails the test instead of being written through.
  auto& video = dynamic_cast<video_sample_entry_t&>(*entry);
  video.width_ = avc.width_;
  video.height_ = avc.height_;
  // Other codes return with only their size set and no avcC_. The last four values of an hvc1 row
  // are therefore ignored, and the tables fill them with zeros.
  if(avc.code_ != make_fourcc("avc1") && avc.code_ != make_fourcc("avc3"))
    return entry;
  video.avcC_ = std::make_unique<avc::avcC_t>();
  video.avcC_->profile_ = avc.profile_;
  video.avcC_->profile_compatibility_ = avc.compatibility_;
  video.avcC_->level_ = avc.level_;
  video.avcC_->nal_unit_length_ = avc.nal_unit_length_;
  return entry;
}

// The AVC entries become one avc3 entry that admits every picture: the
// larger size, profile and level, only the constraints all of them meet.
TEST(xfrm_fourcc, avc_entries_merge_into_one_avc3_entry)
{
  uint32_t const avc1 = make_fourcc("avc1");
  uint32_t const avc3 = make_fourcc("avc3");
  uint32_t const hvc1 = make_fourcc("hvc1");
  // A null condition_ means the merge must succeed and equal merged_; otherwise the call must fail
  // with that text and merged_ is left empty and unread. In the case with avc3 first, 320x480 and
  // 640x360 give 640x480: width and height are maximised separately, so the result can be a size
  // that neither entry had. In the hvc1 case the larger 1920x1080 does not count, because that
  // entry is dropped and only AVC entries take part.
  struct case_t
  {
    char const* what_;
    std::vector<avc_t> entries_;
    avc_t merged_;
    char const* condition_;
  } const cases[] = {
    {"720p level 3.1 and 1080p level 4",
     {{avc1, 1280, 720, 100, 0, 31, 4}, {avc1, 1920, 1080, 100, 0, 40, 4}},
     {avc3, 1920, 1080, 100, 0, 40, 4}, nullptr},
    {"main and constrained baseline",
     {{avc1, 640, 360, 77, 0x40, 30, 4}, {avc1, 320, 240, 66, 0xe0, 21, 4}},
     {avc3, 640, 360, 77, 0x40, 30, 4}, nullptr},
    {"one entry", {{avc1, 320, 240, 66, 0xc0, 13, 2}}, {avc3, 320, 240, 66, 0xc0, 13, 2}, nullptr},
    {"an avc3 entry first",
     {{avc3, 320, 480, 66, 0xc0, 30, 4}, {avc1, 640, 360, 100, 0, 31, 4}},
     {avc3, 640, 480, 100, 0, 31, 4}, nullptr},
    {"another code first",
     {{hvc1, 1920, 1080, 0, 0, 0, 0}, {avc1, 640, 360, 100, 0, 31, 4}},
     {avc3, 640, 360, 100, 0, 31, 4}, nullptr},
    {"NAL unit lengths differ",
     {{avc1, 1280, 720, 100, 0, 31, 4}, {avc1, 1920, 1080, 100, 0, 40, 2}},
     {}, "video_sample_entry->avcC_->nal_unit_length_ == avc3_entry->avcC_->nal_unit_length_"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.what_);
    trak_t trak(0, make_fourcc("vide"));
    auto& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
    for(avc_t const& avc : c.entries_)
      entries.push_back(video_entry(avc));
    // Keeps the input entries reachable after the merge replaced them, for the check at the end
    // that their codes are still the ones in the table.
    std::vector<std::shared_ptr<sample_entry_t>> const before = entries;
    if(c.condition_ != nullptr)
    {
      std::string const text = failure_text([&] { xfrm_fourcc_avc1_to_avc3(trak); }, TROV_415);
      EXPECT_NE(text.find(c.condition_), std::string::npos) << text;
      // After a refusal there is no merged entry to compare, and merged_ holds nothing useful for
      // this row.
      continue;
    }
    xfrm_fourcc_avc1_to_avc3(trak);
    // One entry is left whatever the input held, including the row where an hvc1 entry stood
    // beside the AVC one. It must be an ASSERT, because the next line reads entries[0].
    ASSERT_EQ(entries.size(), 1u);
    auto const& merged = dynamic_cast<video_sample_entry_t const&>(*entries[0]);
    EXPECT_EQ(fourcc_to_string(merged.fourcc_), "avc3");
    EXPECT_EQ(merged.width_, c.merged_.width_);
    EXPECT_EQ(merged.height_, c.merged_.height_);
    ASSERT_TRUE(merged.avcC_ != nullptr);
    EXPECT_EQ(merged.avcC_->profile_, c.merged_.profile_);
    EXPECT_EQ(merged.avcC_->profile_compatibility_, c.merged_.compatibility_);
    EXPECT_EQ(merged.avcC_->level_, c.merged_.level_);
    EXPECT_EQ(merged.avcC_->nal_unit_length_, c.merged_.nal_unit_length_);
    for(std::size_t i = 0; i != before.size(); ++i)
      EXPECT_EQ(before[i]->fourcc_, c.entries_[i].code_) << "shared entries are not changed";
  }
}

// Without an avc1 entry nothing needs its parameter sets in band; other
// tracks are a caller's mistake.
TEST(xfrm_fourcc, avc1_to_avc3_leaves_other_tracks)
{
  // The track holds an avc3 and an hvc1 entry but no avc1. Even the avc3 entry must stay as it is,
  // and the hvc1 entry must not be dropped as it is in a real merge.
  trak_t trak(0, make_fourcc("vide"));
  auto& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  entries = {video_entry({make_fourcc("avc3"), 320, 240, 66, 0xc0, 30, 4}),
             video_entry({make_fourcc("hvc1"), 640, 360, 0, 0, 0, 0})};
  std::vector<std::shared_ptr<sample_entry_t>> const before = entries;
  xfrm_fourcc_avc1_to_avc3(trak);
  // Comparing vectors of shared pointers compares addresses, so this demands the very same entry
  // objects in the same order, not merely equal contents.
  EXPECT_TRUE(entries == before);

  trak_t audio(0, make_fourcc("soun"));
  std::string const text = failure_text([&] { xfrm_fourcc_avc1_to_avc3(audio); }, TROV_500);
  EXPECT_NE(text.find("trak.mdia_.hdlr_.handler_type_ == FOURCC_vide"), std::string::npos)
    << text;
}

// Builds a video track with a single avc1 entry that is protected as the arguments say. The scheme
// decides how the tenc is stored: for piff the test below finds the PIFF form in schi_.
trak_t protected_trak(schm_t const& schm, tenc_t const& tenc)
{
  trak_t trak(0, make_fourcc("vide"));
  auto entry = create_sample_entry(make_fourcc("vide"), make_fourcc("avc1"));
  entry->add_sinf_from_tenc(make_fourcc("vide"), schm, tenc);
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return trak;
}

TEST(xfrm_fourcc, piff_records_become_cenc_with_a_cenc_tenc)
{
  tenc_t const tenc(1, 8, kid);
  trak_t trak = protected_trak(schm_t(make_fourcc("piff"), 1, 1), tenc);
  auto clear = create_sample_entry(make_fourcc("vide"), make_fourcc("avc1"));
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(clear);
  trak_t const cbcs = protected_trak(schm_t(make_fourcc("cbcs"), 1, 0), tenc_t(1, 16, kid));
  // The track now has three entries: piff, unprotected and cbcs. Only the first may change, which
  // shows that the conversion picks entries by their scheme and accepts a track that mixes them.
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(cbcs.mdia_.minf_.stbl_.stsd_.sample_entries_[0]);
  std::shared_ptr<sample_entry_t> const shared = trak.mdia_.minf_.stbl_.stsd_.sample_entries_[0];
  // Confirms the starting point. If the stored record were already in the Common Encryption form,
  // the checks after the conversion would prove nothing.
  ASSERT_TRUE(shared->sinfs_.at(0).schi_ == piff_tenc_to_bin(tenc));

  xfrm_piff_to_cenc(trak);
  // get_sample_entry counts from 1, as sample description indexes do, so entry 1 is
  // sample_entries_[0]. The reference is taken after the conversion because the entry object has
  // been replaced by then.
  sinf_t const& sinf = trak.get_sample_entry(1).sinfs_.at(0);
  EXPECT_EQ(sinf.schm_.scheme_type_, make_fourcc("cenc"));
  EXPECT_EQ(sinf.schm_.major_version_, 1u);
  // The scheme version goes from 1.1 for piff to 1.0 for cenc, so the minor version has to be
  // rewritten along with the type.
  EXPECT_EQ(sinf.schm_.minor_version_, 0u);
  EXPECT_TRUE(sinf.schi_ == dash_tenc_to_bin(tenc));
  box_reader const schi(sinf.schi_.data(), sinf.schi_.size());
  ASSERT_TRUE(schi.begin() != schi.end());
  // Exactly one box may remain in schi: the new tenc takes the place of the PIFF record instead of
  // being added beside it.
  EXPECT_TRUE(++schi.begin() == schi.end());
  tenc_i const view(*schi.begin());
  // PIFF stores this record in a uuid box, Common Encryption in a plain tenc box. The IV size and
  // key id below must survive that change of form.
  EXPECT_FALSE(view.is_uuid());
  EXPECT_EQ(view.per_sample_iv_size(), 8u);
  EXPECT_TRUE(view.default_kid() == kid);
  EXPECT_EQ(shared->sinfs_.at(0).schm_.scheme_type_, make_fourcc("piff"))
    << "a shared entry is replaced, not changed";
  EXPECT_TRUE(trak.get_sample_entry(2).sinfs_.empty());
  EXPECT_EQ(trak.get_sample_entry(3).sinfs_.at(0).schm_.scheme_type_, make_fourcc("cbcs"));
}

// A box of `type` around `payload`.
std::vector<uint8_t> box(char const* type, std::vector<uint8_t> const& payload)
{
  // The size field counts its own 8 header bytes, so a payload of 4 bytes gives a size of 12.
  std::vector<uint8_t> bytes =
    trov_test::box_bytes_t().u32(uint32_t(8 + payload.size())).fourcc(type).get();
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

std::vector<uint8_t> concat(std::vector<std::vector<uint8_t>> const& parts)
{
  std::vector<uint8_t> all;
  for(auto const& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(xfrm_fourcc, damaged_piff_scheme_information_is_refused)
{
  std::vector<uint8_t> const piff_tenc = piff_tenc_to_bin(tenc_t(1, 8, kid));
  std::vector<uint8_t> const cenc_tenc = dash_tenc_to_bin(tenc_t(1, 8, kid));
  std::vector<uint8_t> short_body(piff_tenc.begin(), piff_tenc.end() - 4);
  // Writes the lowest byte of the big-endian size field, so the shortened box still declares its
  // true length and only its body is too short. Without this the box would run past its range and
  // a different check would fail. It works while the box is smaller than 256 bytes.
  short_body[3] = uint8_t(short_body.size());
  std::vector<uint8_t> version_2 = piff_tenc;
  // The version byte follows the 8-byte box header and the 16-byte extended type of the uuid box,
  // which puts it at offset 24.
  version_2[8 + 16] = 2;
  std::vector<uint8_t> const adkm = box("adkm", {0, 0, 0, 0});

  // Each row breaks one rule. The row with two adkm boxes also holds a good tenc, so the adkm
  // count is the only thing left to refuse, and the row with both forms shows that a uuid record
  // and a plain tenc count together.
  struct case_t
  {
    char const* what;
    std::vector<uint8_t> schi;
    char const* message;
  } const cases[] = {
    {"no tenc", {}, "Missing tenc box"},
    {"only adkm", adkm, "Missing tenc box"},
    {"short body", short_body, "Invalid tenc box"},
    {"version 2", version_2, "Unsupported tenc version"},
    {"both forms", concat({piff_tenc, cenc_tenc}), "Need exactly zero or one tenc box"},
    {"two adkm", concat({adkm, adkm, piff_tenc}), "Need exactly zero or one adkm box"},
  };
  for(case_t const& c : cases)
  {
    trak_t trak(0, make_fourcc("vide"));
    auto entry = create_sample_entry(make_fourcc("vide"), make_fourcc("avc1"));
    // add_sinf takes the scheme information as raw bytes, which lets the damage reach the
    // converter; going through a tenc_t would write a well-formed record.
    entry->add_sinf(make_fourcc("vide"), schm_t(make_fourcc("piff"), 1, 1), c.schi);
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
    std::string const text = failure_text([&] { xfrm_piff_to_cenc(trak); }, TROV_415);
    EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
    // A refused conversion must leave the entry as piff, so the track does not end up labelled
    // cenc with a record that could not be read.
    EXPECT_EQ(trak.get_sample_entry(1).sinfs_.at(0).schm_.scheme_type_, make_fourcc("piff"))
      << c.what;
  }
}

} // namespace
