// Retyping a track's sample descriptions: TTML text tracks as subtitle
// tracks, and PIFF protection records as Common Encryption ones, with the
// damaged scheme information a stored file may bring.

#include "mp4/xfrm_fourcc.h"

#include "core/mp4_util.h"
#include "mp4/mp4_sample_entry.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/mp4_writer_protection.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace trov;
using trov_test::failure_text;

namespace {

// Sixteen different bytes, so a key id read with its halves swapped or its bytes reversed cannot
// compare equal in the check of default_kid().
uint128_t const kid(0xa0a1a2a3a4a5a6a7ull, 0xa8a9aaabacadaeafull);

// The array reference accepts a four-character literal with its terminator and nothing longer or
// shorter. Three different numbers come from one rate, for example 100, 1600 and 800 from a rate
// of 800, so a conversion that mixes up the bitrate fields is noticed.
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
  // A reference into the track, so the checks below see the entries the conversion puts there.
  auto& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  entries = {text_entry("dfxp", 1, 800), text_entry("dfxp", 2, 1600)};
  // Keeps the first entry alive after the track has let go of it, so its fourcc can still be
  // examined.
  std::shared_ptr<sample_entry_t> const shared = entries[0];

  xfrm_fourcc_dfxp_to_stpp(trak);
  EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, make_fourcc("subt"));
  EXPECT_TRUE(trak.mdia_.minf_.sthd_ != nullptr);
  ASSERT_EQ(entries.size(), 2u);
  for(std::size_t i = 0; i != 2; ++i)
  {
    // Gives 800 and then 1600, the rates the two entries were made with; their data reference
    // indexes are likewise i + 1.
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
  EXPECT_EQ(entries[1]->fourcc_, make_fourcc("dfxp"));
}

TEST(xfrm_fourcc, dfxp_to_stpp_refuses_other_tracks_and_protected_ttml)
{
  trak_t video(0, make_fourcc("vide"));
  // A wrong handler type is expected as TROV_500 with the failed condition in the text, whereas
  // the protected entry further down is expected as TROV_415.
  std::string const text = failure_text([&] { xfrm_fourcc_dfxp_to_stpp(video); }, TROV_500);
  EXPECT_NE(text.find("trak.mdia_.hdlr_.handler_type_ == FOURCC_text"), std::string::npos)
    << text;

  trak_t trak(0, make_fourcc("text"));
  auto entry = text_entry("dfxp", 1, 800);
  // One sinf is enough to make sinfs_ non-empty, the condition on which the conversion refuses the
  // entry.
  entry->add_sinf_from_tenc(make_fourcc("text"), schm_t(make_fourcc("cenc"), 1, 0),
                            tenc_t(1, 16, kid));
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  std::string const protected_text =
    failure_text([&] { xfrm_fourcc_dfxp_to_stpp(trak); }, TROV_415);
  EXPECT_NE(protected_text.find("text_dfxp->sinfs_.empty()"), std::string::npos)
    << protected_text;
}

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
  // The track ends up with a PIFF entry, a clear one and a cbcs one, to show that the conversion
  // rewrites the first and leaves the other two as they were.
  auto clear = create_sample_entry(make_fourcc("vide"), make_fourcc("avc1"));
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(clear);
  trak_t const cbcs = protected_trak(schm_t(make_fourcc("cbcs"), 1, 0), tenc_t(1, 16, kid));
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(cbcs.mdia_.minf_.stbl_.stsd_.sample_entries_[0]);
  std::shared_ptr<sample_entry_t> const shared = trak.mdia_.minf_.stbl_.stsd_.sample_entries_[0];
  // Establishes that the stored record really has the PIFF form; without this the comparison with
  // dash_tenc_to_bin() below would not prove a conversion.
  ASSERT_TRUE(shared->sinfs_.at(0).schi_ == piff_tenc_to_bin(tenc));

  xfrm_piff_to_cenc(trak);
  // get_sample_entry() counts from one, so 1, 2 and 3 are the vector's elements 0, 1 and 2.
  sinf_t const& sinf = trak.get_sample_entry(1).sinfs_.at(0);
  EXPECT_EQ(sinf.schm_.scheme_type_, make_fourcc("cenc"));
  EXPECT_EQ(sinf.schm_.major_version_, 1u);
  EXPECT_EQ(sinf.schm_.minor_version_, 0u);
  EXPECT_TRUE(sinf.schi_ == dash_tenc_to_bin(tenc));
  box_reader const schi(sinf.schi_.data(), sinf.schi_.size());
  // Must stop the test on an empty schi, because the first box is dereferenced below. Together
  // with the next check it pins exactly one box.
  ASSERT_TRUE(schi.begin() != schi.end());
  EXPECT_TRUE(++schi.begin() == schi.end());
  tenc_i const view(*schi.begin());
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
  // The size field counts its own eight header bytes, so the four-byte adkm payload gives a size
  // of 12.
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
  // Byte 3 is the low byte of the big-endian box size. Rewriting it keeps the header in step with
  // the shortened buffer, so the refusal comes from the body and not from a box that overruns its
  // data. This relies on the size staying below 256.
  short_body[3] = uint8_t(short_body.size());
  std::vector<uint8_t> version_2 = piff_tenc;
  // The version follows the eight header bytes and the sixteen bytes of the uuid, at offset 24.
  version_2[8 + 16] = 2;
  std::vector<uint8_t> const adkm = box("adkm", {0, 0, 0, 0});

  // The plain and the uuid form count together towards the single tenc allowed, and an adkm does
  // not replace one. The case with two adkm boxes includes a valid tenc, so the adkm count is the
  // only reason left to refuse it.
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
    entry->add_sinf(make_fourcc("vide"), schm_t(make_fourcc("piff"), 1, 1), c.schi);
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
    std::string const text = failure_text([&] { xfrm_piff_to_cenc(trak); }, TROV_415);
    EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
    // A refused conversion must leave the entry with its old scheme type, not half converted.
    EXPECT_EQ(trak.get_sample_entry(1).sinfs_.at(0).schm_.scheme_type_, make_fourcc("piff"))
      << c.what;
  }
}

} // namespace
