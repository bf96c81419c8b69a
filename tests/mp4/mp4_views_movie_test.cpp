/*
 * Tests the read-only views over MP4 movie and track boxes in two ways. The first half builds
 * boxes byte by byte with small helpers, wraps each vector as a box and checks field values, edge
 * cases and the code and text of each failure. The second half opens media files from a shared
 * set, walks from moov down through each trak, and compares what the views return with ffprobe and
 * mp4box. Views are built from a parent's child iterators, so an optional child must be compared
 * with end() before it is dereferenced. The byte vector has to outlive the views made from it.
 */
#include "mp4/mp4_views_movie.h"

#include "core/mp4_util.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_views_stsd.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace trov;
using namespace trov_test;

namespace {

// The whole byte vector as one box.
box_reader::box_t unchecked_box_of(std::vector<uint8_t> const& bytes)
{
  // The box is given the vector's real length, not the size written in its header, and it points
  // into the vector. Callers keep the vector in a named variable when the view is used across
  // several statements; a temporary vector lasts only to the end of its full expression.
  return box_reader::box_t(bytes.data(), bytes.size());
}

// The payload is 16 + 4 + 2 + 10 + 36 + 24 + 4 = 96 bytes, and with version and flags it reaches
// the 100 bytes that a version 0 mvhd needs. Creation time 1, modification time 2 and next track 3
// differ, so a read at a neighbouring offset shows up as a wrong value.
std::vector<uint8_t> mvhd_v0(uint32_t timescale, uint32_t duration)
{
  return make_full_box("mvhd", 0, 0,
                  box_bytes_t().u32(1).u32(2).u32(timescale).u32(duration)
                    .u32(0x00010000).u16(0x0100).zeros(10)
                    .u32(0x10000).u32(0).u32(0).u32(0).u32(0x10000).u32(0).u32(0).u32(0).u32(0x40000000)
                    .zeros(24).u32(3));
}

// Version 0 gives 24 bytes of payload counting version and flags, and any other version gives 36,
// because both times and the duration grow to 8 bytes. In version 0 the duration is cut to its low
// 32 bits, so wide values need version 1.
std::vector<uint8_t> mdhd(uint32_t version, uint32_t timescale, uint64_t duration,
                          uint16_t language)
{
  box_bytes_t b;
  if(version == 0)
    b.u32(1).u32(2).u32(timescale).u32(static_cast<uint32_t>(duration));
  else
    b.u64(1).u64(2).u32(timescale).u64(duration);
  return make_full_box("mdhd", version, 0, b.u16(language).u16(0));
}

// The fixed part is 4 + 4 + 12 bytes, or 24 with version and flags. The name goes in raw, without
// a terminator or a length byte, so each test picks its own encoding or leaves the name out.
std::vector<uint8_t> hdlr(char const* type, std::vector<uint8_t> const& name)
{
  return make_full_box("hdlr", 0, 0, box_bytes_t().u32(0).fourcc(type).zeros(12).bytes(name));
}

// Each edit is a pair of segment duration, in movie ticks, and media time, in media ticks. The
// count is taken from the list, so a wrong count has to be made by hand elsewhere.
std::vector<uint8_t> elst(uint32_t version,
                          std::vector<std::pair<uint64_t, int64_t>> const& edits)
{
  box_bytes_t b;
  b.u32(static_cast<uint32_t>(edits.size()));
  for(auto const& e : edits)
  {
    // Version 0 keeps the low 32 bits of a media time, so -1 is stored as 0xffffffff and the view
    // must sign-extend it to get -1 back. An entry takes 4 + 4 + 4 = 12 bytes here and 8 + 8 + 4 =
    // 20 in the wide layout.
    if(version == 0)
      b.u32(static_cast<uint32_t>(e.first)).u32(static_cast<uint32_t>(e.second));
    else
      b.u64(e.first).u64(static_cast<uint64_t>(e.second));
    b.u16(1).u16(0);
  }
  return make_full_box("elst", version, 0, b);
}

std::vector<uint8_t> stsz(std::vector<uint32_t> const& sizes)
{
  box_bytes_t b;
  // The leading 0 is the common sample size. Zero means that the samples differ and a table with
  // one size per sample follows; a nonzero value would make that table meaningless.
  b.u32(0).u32(static_cast<uint32_t>(sizes.size()));
  for(uint32_t s : sizes)
    b.u32(s);
  return make_full_box("stsz", 0, 0, b);
}

// One url entry with flag 1, meaning that the media is in this same file. It therefore carries no
// location string and is just 8 bytes of header plus 4 of version and flags.
std::vector<uint8_t> self_dref()
{
  return make_full_box("dref", 0, 0,
                  box_bytes_t().u32(1).bytes(make_full_box("url ", 0, 1, {})));
}

// A minimal track: tkhd, mdia (mdhd, hdlr, minf (dinf, stbl (stsd, stsz))).
std::vector<uint8_t> trak(uint32_t timescale, uint64_t duration,
                          std::vector<uint32_t> const& sizes)
{
  // Five 32-bit fields and 60 zero bytes make 80, or 84 with version and flags, the least that
  // tkhd_i accepts for version 0. The third field is the track id, 1.
  std::vector<uint8_t> const tkhd =
    make_full_box("tkhd", 0, 3, box_bytes_t().u32(0).u32(0).u32(1).u32(0).u32(0).zeros(60));
  // The stsd lists no sample entries. The bitrate needs only the sizes in stsz and the time fields
  // in mdhd, so the track can do without a codec description.
  std::vector<uint8_t> const stbl = make_box(
    "stbl", concat({make_full_box("stsd", 0, 0, box_bytes_t().u32(0)), stsz(sizes)}));
  std::vector<uint8_t> const minf =
    make_box("minf", concat({make_box("dinf", self_dref()), stbl}));
  return make_box("trak", concat({tkhd, make_box("mdia", concat({
                                                   mdhd(0, timescale, duration, 0x15c7),
                                                   hdlr("soun", {0}), minf}))}));
}

// ---------------------------------------------------------------------------
// Hand-made boxes: the checks and the edge cases.

TEST(mvhd_i, version_0_fields_and_a_zero_timescale_that_fails_only_when_asked)
{
  std::vector<uint8_t> const good = mvhd_v0(600, 1000);
  mvhd_i const view(unchecked_box_of(good));
  EXPECT_EQ(view.get_version(), 0);
  EXPECT_EQ(view.get_creation_time(), 1u);
  EXPECT_EQ(view.get_modification_time(), 2u);
  EXPECT_EQ(view.timescale(), 600u);
  EXPECT_EQ(view.get_duration(), 1000u);
  EXPECT_EQ(view.get_rate(), 0x10000u);
  EXPECT_EQ(view.get_volume(), 0x100u);
  // The matrix has nine values and index 8 is the last one. It is 0x40000000 while the other
  // diagonal values are 0x10000, so an index that is off by one cannot pass.
  EXPECT_EQ(view.get_matrix(8), 0x40000000u);
  EXPECT_EQ(view.get_next_track_id(), 3u);

  std::vector<uint8_t> const zero = mvhd_v0(0, 1000);
  // Confirms that the hand-made box has exactly the smallest valid size, 8 bytes of header and 100
  // of payload, so the failure below comes from the timescale and not from the length.
  ASSERT_EQ(zero.size(), 8u + 100u);
  // Construction has to succeed with a timescale of 0; the check sits in timescale(). This differs
  // from mdhd_i, which refuses a zero timescale when it is built.
  mvhd_i const no_timescale(unchecked_box_of(zero));
  expect_failure_containing([&] { (void)no_timescale.timescale(); }, TROV_415,
                 "timescale && \"Invalid mvhd.timescale\"");
}

TEST(mvhd_i, any_version_but_0_reads_the_64_bit_layout)
{
  // Version 2 is accepted and read like version 1. tkhd_i and mdhd_i behave differently and reject
  // version 2, so the version rule cannot be shared between the three views.
  for(uint32_t version : {1u, 2u})
  {
    // The creation time and duration do not fit in 32 bits. A narrow read would give 0 for
    // 0x100000000 and 0x23456789 for 0x123456789, and each later field would sit at the wrong
    // offset.
    std::vector<uint8_t> const bytes = make_full_box(
      "mvhd", version, 0,
      box_bytes_t().u64(0x100000000ULL).u64(5).u32(90000).u64(0x123456789ULL)
        .u32(0x10000).u16(0x100).zeros(10).zeros(36).zeros(24).u32(9));
    ASSERT_EQ(bytes.size(), 8u + 112u);
    mvhd_i const view(unchecked_box_of(bytes));
    EXPECT_EQ(view.get_creation_time(), 0x100000000ULL);
    EXPECT_EQ(view.get_modification_time(), 5u);
    EXPECT_EQ(view.timescale(), 90000u);
    EXPECT_EQ(view.get_duration(), 0x123456789ULL);
    EXPECT_EQ(view.get_next_track_id(), 9u);
  }
}

TEST(tkhd_i, fields_of_both_versions)
{
  std::vector<uint8_t> const v0 = make_full_box(
    "tkhd", 0, 7,
    box_bytes_t().u32(1).u32(2).u32(42).u32(0).u32(777).zeros(8)
      .u16(0xffff).u16(3).u16(0x100).u16(0).zeros(32).u32(0x40000000)
      .u32(320 << 16).u32(240 << 16));
  tkhd_i const a(unchecked_box_of(v0));
  EXPECT_EQ(a.get_flags(), 7u);
  EXPECT_EQ(a.get_track_id(), 42u);
  EXPECT_EQ(a.get_duration(), 777u);
  // The layer comes back as its raw 16 bits, 0xffff, and is not sign-extended to -1. A caller that
  // wants a signed layer has to convert it.
  EXPECT_EQ(a.get_layer(), 0xffffu);
  EXPECT_EQ(a.get_alternate_group(), 3u);
  EXPECT_EQ(a.get_volume(), 0x100u);
  EXPECT_EQ(a.get_matrix(8), 0x40000000u);
  // Width and height are 16.16 fixed point, so 320 is stored as 320 << 16 and the shift drops the
  // fraction.
  EXPECT_EQ(a.get_width() >> 16, 320u);
  EXPECT_EQ(a.get_height() >> 16, 240u);

  // The 64-bit times and duration add 12 bytes, which moves everything after them: 84 bytes of
  // payload become 96. The duration 0x1ffffffff would read as 0xffffffff if only 32 bits were
  // taken.
  std::vector<uint8_t> const v1 = make_full_box(
    "tkhd", 1, 0,
    box_bytes_t().u64(1).u64(2).u32(5).u32(0).u64(0x1ffffffffULL).zeros(8)
      .u16(0).u16(0).u16(0).u16(0).zeros(36).u32(64 << 16).u32(48 << 16));
  tkhd_i const b(unchecked_box_of(v1));
  EXPECT_EQ(b.get_track_id(), 5u);
  EXPECT_EQ(b.get_duration(), 0x1ffffffffULL);
  EXPECT_EQ(b.get_width() >> 16, 64u);
  EXPECT_EQ(b.get_height() >> 16, 48u);
}

TEST(mdhd_i, durations_languages_and_versions)
{
  // All ones in a 32-bit duration means unknown. The view widens it to UINT64_MAX, so callers have
  // a single value to test for in both versions, rather than a plausible duration of 4294967295
  // ticks. Language code 0 holds no letters and reads as "und".
  std::vector<uint8_t> const unknown_bytes = mdhd(0, 1000, 0xffffffff, 0);
  mdhd_i const unknown(unchecked_box_of(unknown_bytes));
  EXPECT_EQ(unknown.get_duration(), UINT64_MAX);
  EXPECT_EQ(unknown.get_language(), "und");
  // A language packs three 5-bit letters, each stored minus 0x60. 0x15c7 splits into 5, 14 and 7,
  // which gives 0x65, 0x6e and 0x67, or "eng".
  EXPECT_EQ(mdhd_i(unchecked_box_of(mdhd(0, 1000, 5, 0x15c7))).get_language(), "eng");
  // 0x7fff splits into 31, 31 and 31, which would be 0x7f three times. Those are not letters, so
  // the result is "und".
  EXPECT_EQ(mdhd_i(unchecked_box_of(mdhd(0, 1000, 5, 0x7fff))).get_language(), "und");

  std::vector<uint8_t> const v1_bytes = mdhd(1, 48000, 0x1ffffffffULL, 0x15c7);
  mdhd_i const v1(unchecked_box_of(v1_bytes));
  EXPECT_EQ(v1.get_timescale(), 48000u);
  EXPECT_EQ(v1.get_duration(), 0x1ffffffffULL);
  EXPECT_EQ(v1.get_language(), "eng");
  EXPECT_EQ(v1.get_creation_time(), 1u);
  EXPECT_EQ(v1.get_modification_time(), 2u);
}

TEST(hdlr_i, names_zero_terminated_counted_and_absent)
{
  // A payload of exactly 24 bytes ends where the name would start. That is valid and gives an
  // empty name, not a failure.
  EXPECT_EQ(hdlr_i(unchecked_box_of(hdlr("vide", {}))).get_name(), "");
  EXPECT_EQ(hdlr_i(unchecked_box_of(hdlr("vide", {'A', 'B', 0}))).get_name(), "AB");
  EXPECT_EQ(hdlr_i(unchecked_box_of(hdlr("vide", {0}))).get_name(), "");
  // Counted (QuickTime) names: length byte first, cut to the payload.
  EXPECT_EQ(hdlr_i(unchecked_box_of(hdlr("soun", {3, 'a', 'b', 'c'}))).get_name(), "abc");
  // The length byte promises 9 characters but only 2 follow, so the name is cut to "ab" instead of
  // being read past the payload.
  EXPECT_EQ(hdlr_i(unchecked_box_of(hdlr("soun", {9, 'a', 'b'}))).get_name(), "ab");
  // The same rule with nothing after the length byte gives an empty name.
  EXPECT_EQ(hdlr_i(unchecked_box_of(hdlr("soun", {9}))).get_name(), "");
  EXPECT_EQ(hdlr_i(unchecked_box_of(hdlr("soun", {}))).get_handler_type(), make_fourcc("soun"));
}

TEST(elst_i, entries_of_both_versions_and_the_initial_delay)
{
  std::vector<uint8_t> const v0_bytes = elst(0, {{1000, -1}, {2000, 1024}});
  elst_i const v0(unchecked_box_of(v0_bytes));
  ASSERT_EQ(v0.size(), 2u);
  EXPECT_EQ(v0.stride(), 12u);
  auto const entries = v0.entries();
  EXPECT_EQ(entries[0].segment_duration_, 1000u);
  // This entry was written as 32-bit 0xffffffff, so the check proves the sign extension. Without
  // it the media time would be 4294967295 and the empty edit would look like an ordinary one.
  EXPECT_EQ(entries[0].media_time_, -1);
  EXPECT_EQ(entries[1].media_time_, 1024);
  EXPECT_EQ(entries[1].media_rate_integer_, 1);
  // The first edit is empty (media time -1) and lasts 1000 movie ticks. The arguments are the
  // media timescale, then the movie timescale: 1000 * 90000 / 600 = 150000 media ticks. The second
  // edit adds nothing.
  EXPECT_EQ(v0.get_initial_delay(90000, 600), 150000u);
  // With a media timescale below the movie's, 1000 * 300 / 600 = 500. Dividing the two timescales
  // first would give 0.
  EXPECT_EQ(v0.get_initial_delay(300, 600), 500u);

  // A duration of 4294967296 ticks at 1000 per second splits into quotient 4294967 and remainder
  // 296. The delay is then 4294967 * 90000 + 296 * 90000 / 1000 = 386547030000 + 26640 =
  // 386547056640. Multiplying the two parts separately keeps the intermediate products small
  // without losing the remainder.
  std::vector<uint8_t> const v1_bytes = elst(1, {{0x100000000ULL, -1}});
  elst_i const v1(unchecked_box_of(v1_bytes));
  EXPECT_EQ(v1.stride(), 20u);
  EXPECT_EQ(v1.entries()[0].segment_duration_, 0x100000000ULL);
  // (D / B) * A + ((D mod B) * A) / B for D above 32 bits.
  EXPECT_EQ(v1.get_initial_delay(90000, 1000), 0x100000000ULL / 1000 * 90000 +
                                                 (0x100000000ULL % 1000) * 90000 / 1000);

  // No edits means no delay.
  EXPECT_EQ(elst_i(unchecked_box_of(elst(0, {}))).get_initial_delay(90000, 600), 0u);
  // A first edit with media time 0 plays media at once, so its 1000 ticks are not a delay. Only
  // media time -1 counts as one.
  EXPECT_EQ(elst_i(unchecked_box_of(elst(0, {{1000, 0}}))).get_initial_delay(90000, 600), 0u);
  // The movie timescale is the divisor, so 0 must be refused before the division.
  expect_failure_containing([&] { (void)v0.get_initial_delay(90000, 0); }, TROV_415,
                 "Invalid movie timescale");

  // A version-1 list of 2 edits needs 8 + 2 * 20 = 48 bytes of payload.
  std::vector<uint8_t> two = elst(1, {{1, 2}, {3, 4}});
  EXPECT_EQ(two.size(), 8u + 48u);
  two.pop_back();
  // The low byte of the box size goes from 56 to 55, keeping the header in step with the shortened
  // vector. Now 47 bytes of payload face a need of 48, and the last edit lacks one byte.
  two[3] -= 1;
  expect_failure_containing([&] { elst_i e(unchecked_box_of(two)); }, TROV_415,
                 "size_ >= 8 + size() * stride() && \"Invalid elst box\"");
}

TEST(dref_i, self_contained_url_and_urn_entries)
{
  std::vector<uint8_t> const bytes = make_full_box(
    "dref", 0, 0,
    box_bytes_t().u32(4)
      .bytes(make_full_box("url ", 0, 1, {}))
      .bytes(make_full_box("url ", 0, 0, box_bytes_t().cstr("http://example.com/a.mp4")))
      .bytes(make_full_box("urn ", 0, 0, box_bytes_t().cstr("urn:x").cstr("b.mp4")))
      .bytes(make_full_box("alis", 0, 1, {})));
  // Construction already walks the entries and checks their sizes, as the bad dref cases further
  // down show, so the loop can step from entry to entry by size.
  dref_i const dref(unchecked_box_of(bytes));
  ASSERT_EQ(dref.size(), 4u);
  std::vector<dref_entry_i> entries;
  for(auto it = dref.begin(); it != dref.end(); ++it)
    entries.push_back(*it);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_TRUE(entries[0].is_self_contained());
  EXPECT_EQ(entries[0].get_entry_flags(), 1u);
  // A self-contained entry has no string after its flags. The location is then empty, and no
  // terminator is looked for.
  EXPECT_EQ(entries[0].get_location(), "");
  EXPECT_FALSE(entries[1].is_self_contained());
  // A url entry holds a location only, so its name is empty. A urn entry holds two strings in a
  // row, the name first and the location second.
  EXPECT_EQ(entries[1].get_name(), "");
  EXPECT_EQ(entries[1].get_location(), "http://example.com/a.mp4");
  EXPECT_EQ(entries[1].get_url().to_string(), "http://example.com/a.mp4");
  EXPECT_EQ(entries[2].get_name(), "urn:x");
  EXPECT_EQ(entries[2].get_location(), "b.mp4");
  // Flag 1 makes any type self-contained.
  EXPECT_TRUE(entries[3].is_self_contained());
}

TEST(kind_i, scheme_and_value)
{
  std::vector<uint8_t> const bytes = make_full_box(
    "kind", 0, 0, box_bytes_t().cstr("urn:mpeg:dash:role:2011").cstr("main"));
  scheme_id_value_pair_t const pair = kind_i(unchecked_box_of(bytes)).get_value();
  EXPECT_EQ(pair.scheme_id_uri, "urn:mpeg:dash:role:2011");
  EXPECT_EQ(pair.value, "main");
}

TEST(cprt_i, language_and_notice)
{
  std::vector<uint8_t> const bytes =
    make_full_box("cprt", 0, 0, box_bytes_t().u16(0x15c7).cstr("(c) someone"));
  cprt_i const view(unchecked_box_of(bytes));
  EXPECT_EQ(view.get_language(), "eng");
  EXPECT_EQ(view.get_notice(), "(c) someone");
}

TEST(lyra_i, reference_type_and_track_ids)
{
  // The chap box comes first, so lyra_ has to be found by type and not by position. Each payload
  // is a bare list of 32-bit track ids with no count; 8 bytes make 2 ids.
  std::vector<uint8_t> const tref = make_box(
    "tref", concat({make_box("chap", box_bytes_t().u32(3)),
                    make_box("lyra", box_bytes_t().u32(1).u32(2))}));
  tref_i const view(unchecked_box_of(tref));
  ASSERT_TRUE(view.lyra_ != view.end());
  lyra_i const lyra(*view.lyra_);
  EXPECT_EQ(lyra.get_reference_type(), make_fourcc("lyra"));
  ASSERT_EQ(lyra.size(), 2u);
  EXPECT_EQ(lyra.get_track_ids()[1], 2u);
  // lyra_i also reads a reference box of another type, because it reports the type it finds and
  // does not insist on one.
  lyra_i const chap(*view.begin());
  EXPECT_EQ(chap.get_reference_type(), make_fourcc("chap"));
  EXPECT_EQ(chap.get_track_ids()[0], 3u);
}

TEST(trak_i, average_bitrate)
{
  // 3 samples of 1000 bytes over 2 s: 12000 bits per second.
  std::vector<uint8_t> const bytes = trak(1000, 2000, {1000, 1000, 1000});
  trak_i const view(unchecked_box_of(bytes));
  // The sizes come from stsz and the duration from mdhd: 3000 bytes in 2000 / 1000 = 2 seconds is
  // 1500 bytes per second, times 8.
  EXPECT_EQ(view.get_average_bitrate(), 12000u);
  EXPECT_TRUE(view.edts_ == view.end());
  // An unknown or zero duration gives 0.
  EXPECT_EQ(trak_i(unchecked_box_of(trak(1000, 0xffffffff, {1000}))).get_average_bitrate(), 0u);
  EXPECT_EQ(trak_i(unchecked_box_of(trak(1000, 0, {1000}))).get_average_bitrate(), 0u);
}

TEST(edts_i, zero_or_one_elst)
{
  std::vector<uint8_t> const empty = make_box("edts", {});
  edts_i const none(unchecked_box_of(empty));
  // An edts without a child is valid. elst_ then equals end() and must not be dereferenced.
  EXPECT_TRUE(none.elst_ == none.end());
  std::vector<uint8_t> const one = make_box("edts", elst(0, {{1, 0}}));
  edts_i const view(unchecked_box_of(one));
  EXPECT_FALSE(view.elst_ == view.end());
}

TEST(elng_i, extended_language)
{
  std::vector<uint8_t> const bytes = make_full_box("elng", 0, 0, box_bytes_t().cstr("en-US"));
  EXPECT_EQ(elng_i(unchecked_box_of(bytes)).get_extended_language(), "en-US");
}

// Each bad box with the code and text it must fail with.
struct bad_view_t
{
  char const* name_;
  // Deferred, so that the failure happens inside expect_failure_containing and not while the table
  // of cases is being filled.
  std::function<void()> build_;
  trov_result code_;
  // A part of the failure's text. It usually holds the failed condition as written in the view, so
  // rewording a check means changing it here too.
  std::string text_;
};

template<class View>
std::function<void()> build(std::vector<uint8_t> bytes)
{
  // The lambda keeps its own copy of the bytes, since the argument is gone by the time the case
  // runs. Nothing but the constructor is called, so each failure in the table is a construction
  // failure.
  return [bytes] { View view{unchecked_box_of(bytes)}; (void)view; };
}

TEST(movie_views, bad_boxes_fail_with_the_right_code_and_text)
{
  std::vector<uint8_t> const mdhd_ok = mdhd(0, 1000, 1, 0);
  std::vector<uint8_t> const hdlr_ok = hdlr("vide", {0});
  std::vector<uint8_t> const minf_ok =
    make_box("minf", concat({make_box("dinf", self_dref()),
                             make_box("stbl", make_full_box("stsd", 0, 0, box_bytes_t().u32(0)))}));
  // Three 32-bit fields and 72 zero bytes make 84 with version and flags. The tkhd is valid, so
  // the trak cases that use it fail on the number of boxes and not on the content.
  std::vector<uint8_t> const tkhd_ok =
    make_full_box("tkhd", 0, 0, box_bytes_t().u32(0).u32(0).u32(1).zeros(72));
  // A valid version 1 box of 44 bytes loses its last byte, and the size field follows from 44 to
  // 43. The payload is then 35 bytes, one short.
  std::vector<uint8_t> mdhd_35 = mdhd(1, 1000, 1, 0);
  mdhd_35.pop_back();
  mdhd_35[3] -= 1;

  // Names count the payload with its 4 bytes of version and flags, so 95 zeros make 99. Two counts
  // are picked to wrap in 32 bits. 0x20000000 * 8 wraps to 0, so dref would need only 8 bytes and
  // pass with 16. 0xcccccccd * 20 wraps to 4, so elst would need 12 and pass with 28. The size
  // checks must therefore multiply in 64 bits. Where several children are missing, the expected
  // text also fixes which check runs first: tkhd before mdia, dinf before stbl.
  std::vector<bad_view_t> const cases = {
    {"mvhd of 99 bytes", build<mvhd_i>(make_full_box("mvhd", 0, 0, std::vector<uint8_t>(95, 0))),
     TROV_415, "size_ >= 100 && \"Invalid mvhd box\""},
    {"mvhd version 1 of 100 bytes", build<mvhd_i>(make_full_box("mvhd", 1, 0, std::vector<uint8_t>(96, 0))),
     TROV_415, "size_ >= 112 && \"Invalid mvhd box\""},
    {"mvhd version 2 of 100 bytes", build<mvhd_i>(make_full_box("mvhd", 2, 0, std::vector<uint8_t>(96, 0))),
     TROV_415, "size_ >= 112 && \"Invalid mvhd box\""},
    {"tkhd of 83 bytes", build<tkhd_i>(make_full_box("tkhd", 0, 0, std::vector<uint8_t>(79, 0))),
     TROV_415, "size_ >= 84 && \"Invalid tkhd box\""},
    {"tkhd version 2", build<tkhd_i>(make_full_box("tkhd", 2, 0, std::vector<uint8_t>(92, 0))),
     TROV_415, "version <= 1 && \"Unsupported tkhd version\""},
    {"tkhd version 1 of 95 bytes", build<tkhd_i>(make_full_box("tkhd", 1, 0, std::vector<uint8_t>(91, 0))),
     TROV_415, "size_ >= 96 && \"Invalid tkhd box\""},
    {"trak without tkhd", build<trak_i>(make_box("trak", make_box("mdia", {}))),
     TROV_415, "has_tkhd == 1 && \"Need exactly one tkhd box\""},
    {"trak with two tkhd", build<trak_i>(make_box("trak", concat({tkhd_ok, tkhd_ok}))),
     TROV_415, "has_tkhd == 1 && \"Need exactly one tkhd box\""},
    {"trak without mdia", build<trak_i>(make_box("trak", tkhd_ok)),
     TROV_415, "has_mdia == 1 && \"Need exactly one mdia box\""},
    {"trak with a truncated child", build<trak_i>(make_box("trak", box_bytes_t().u32(100).fourcc("tkhd"))),
     TROV_PREMATURE_END_OF_BOX, "Missing 92 bytes"},
    {"tref child of 5 payload bytes", build<tref_i>(make_box("tref", make_box("hint", {0, 0, 0, 0, 1}))),
     TROV_415, "box.get_payload_size() % 4 == 0 && \"Invalid tref box\""},
    {"lyra of 6 payload bytes", build<lyra_i>(make_box("lyra", {0, 0, 0, 1, 0, 0})),
     TROV_415, "size_ % 4 == 0 && \"Invalid lyra box\""},
    {"mdia without hdlr", build<mdia_i>(make_box("mdia", concat({mdhd_ok, minf_ok}))),
     TROV_415, "has_hdlr == 1 && \"Need exactly one hdlr box\""},
    {"mdia without mdhd", build<mdia_i>(make_box("mdia", concat({hdlr_ok, minf_ok}))),
     TROV_415, "has_mdhd == 1 && \"Need exactly one mdhd box\""},
    {"mdia without minf", build<mdia_i>(make_box("mdia", concat({hdlr_ok, mdhd_ok}))),
     TROV_415, "has_minf == 1 && \"Need exactly one minf box\""},
    {"mdhd of 23 bytes", build<mdhd_i>(make_full_box("mdhd", 0, 0, std::vector<uint8_t>(19, 1))),
     TROV_415, "size >= 24 && \"Invalid mdhd box\""},
    {"mdhd version 2", build<mdhd_i>(make_full_box("mdhd", 2, 0, std::vector<uint8_t>(40, 1))),
     TROV_415, "version <= 1 && \"Unsupported mdhd version\""},
    {"mdhd version 1 of 35 bytes", build<mdhd_i>(mdhd_35),
     TROV_415, "size >= 36 && \"Invalid mdhd box\""},
    {"mdhd timescale 0", build<mdhd_i>(mdhd(0, 0, 1, 0)),
     TROV_415, "timescale_ && \"Invalid mdhd.timescale\""},
    {"hdlr of 23 bytes", build<hdlr_i>(make_full_box("hdlr", 0, 0, std::vector<uint8_t>(19, 0))),
     TROV_415, "size_ >= 24 && \"Invalid hdlr box\""},
    {"elng of 4 bytes", build<elng_i>(make_full_box("elng", 0, 0, {})),
     TROV_415, "size_ >= 5 && \"Invalid elng box\""},
    {"minf with two stbl",
     build<minf_i>(make_box("minf", concat({make_box("dinf", self_dref()), make_box("stbl", {}),
                                            make_box("stbl", {})}))),
     TROV_415, "has_stbl == 1 && \"Need exactly one stbl box\""},
    {"minf without children", build<minf_i>(make_box("minf", {})),
     TROV_415, "has_dinf == 1 && \"Need exactly one dinf box\""},
    {"dinf without dref", build<dinf_i>(make_box("dinf", {})),
     TROV_415, "has_dref == 1 && \"Need exactly one dref box\""},
    {"dref of 7 bytes", build<dref_i>(make_full_box("dref", 0, 0, {0, 0, 0})),
     TROV_415, "size_ >= 8 && \"Invalid dref box\""},
    {"dref count overflowing 32 bits",
     build<dref_i>(make_full_box("dref", 0, 0, box_bytes_t().u32(0x20000000).zeros(8))),
     TROV_415, "size_ >= 8 + entries_ * 8 && \"Invalid dref box\""},
    {"dref entry shorter than 12 bytes",
     build<dref_i>(make_full_box("dref", 0, 0, box_bytes_t().u32(1).u32(8).fourcc("url "))),
     TROV_415, "Invalid dref entry"},
    {"dref entry past the payload",
     build<dref_i>(make_full_box("dref", 0, 0, box_bytes_t().u32(1).u32(64).fourcc("url ").u32(1))),
     TROV_415, "Invalid dref entry"},
    {"dref entry with size 0",
     build<dref_i>(make_full_box("dref", 0, 0, box_bytes_t().u32(1).u32(0).fourcc("url ").u32(1))),
     TROV_415, "Invalid dref entry"},
    {"url without terminator", build<dref_entry_i>(make_full_box("url ", 0, 0, {'a', 'b'})),
     TROV_415, "zero != last && \"Invalid zero-terminated string\""},
    {"urn with a name and no location", build<dref_entry_i>(make_full_box("urn ", 0, 0, {'a', 0})),
     TROV_415, "zero != last && \"Invalid zero-terminated string\""},
    {"alis without the self-contained flag", build<dref_entry_i>(make_full_box("alis", 0, 0, {0})),
     TROV_415, "At least one urn or url shall be present"},
    {"edts with two elst", build<edts_i>(make_box("edts", concat({elst(0, {}), elst(0, {})}))),
     TROV_415, "has_elst <= 1 && \"Zero or one elst box\""},
    {"elst of 7 bytes", build<elst_i>(make_full_box("elst", 0, 0, {0, 0, 0})),
     TROV_415, "size_ >= 8 && \"Invalid elst box\""},
    {"elst count overflowing 32 bits",
     build<elst_i>(make_full_box("elst", 1, 0, box_bytes_t().u32(0xcccccccd).zeros(20))),
     TROV_415, "size_ >= 8 + size() * stride() && \"Invalid elst box\""},
    {"cprt of 6 bytes", build<cprt_i>(make_full_box("cprt", 0, 0, {0, 0})),
     TROV_415, "size_ >= 7 && \"Invalid cprt box\""},
    {"kind of 5 bytes", build<kind_i>(make_full_box("kind", 0, 0, {'a'})),
     TROV_415, "size_ >= 6 && \"Invalid kind box\""},
  };
  for(bad_view_t const& c : cases)
  {
    // All cases share one assertion line, so the trace is what tells which box failed.
    SCOPED_TRACE(c.name_);
    expect_failure_containing(c.build_, c.code_, c.text_);
  }

  // Accessor checks.
  std::vector<uint8_t> const kind = make_full_box("kind", 0, 0, {'a', 'b'});
  // Six bytes pass the constructor's size check, but the scheme has no terminator, so the search
  // runs to the end of the payload. Lengths are checked on construction and strings only when
  // read.
  expect_failure_containing([&] { (void)kind_i(unchecked_box_of(kind)).get_value(); }, TROV_415,
                 "data != last && \"Invalid kind box\"");
  // The scheme "a" is terminated here and the value is not, which reaches the second string's
  // check instead of the first.
  std::vector<uint8_t> const kind_value = make_full_box("kind", 0, 0, {'a', 0, 'b'});
  expect_failure_containing([&] { (void)kind_i(unchecked_box_of(kind_value)).get_value(); }, TROV_415,
                 "zero != last && \"Invalid zero-terminated string\"");
  // Seven bytes are the least cprt_i accepts: 4 of version and flags, 2 of language and 1 of
  // notice. That one byte is a letter, so no terminator is found.
  std::vector<uint8_t> const cprt = make_full_box("cprt", 0, 0, {0, 0, 'a'});
  expect_failure_containing([&] { (void)cprt_i(unchecked_box_of(cprt)).get_notice(); }, TROV_415,
                 "zero != last && \"Invalid zero-terminated string\"");
  // Five bytes satisfy the constructor, but the single character leaves no room for a terminator.
  std::vector<uint8_t> const elng = make_full_box("elng", 0, 0, {'e'});
  expect_failure_containing([&] { (void)elng_i(unchecked_box_of(elng)).get_extended_language(); }, TROV_415,
                 "zero != last && \"Invalid zero-terminated string\"");
}

// ---------------------------------------------------------------------------
// Real files: every field agrees with ffprobe and with mp4box.

class movie_views_media : public ::testing::Test
{
protected:
  // gtest runs this before each test body, so the check for the media set comes before a body asks
  // for names or paths.
  void SetUp() override
  {
    if(!media_set_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  }
};

// The views of one track that both peer tests need. The whole trak_i is kept as well, because its
// iterators lead to the optional edts and udta and have to be compared with its own end().
struct track_views_t
{
  tkhd_i tkhd_;
  mdhd_i mdhd_;
  hdlr_i hdlr_;
  trak_i trak_;
};

// Returns the tracks in file order. The peer tests rely on that order, since they match track i
// with ffprobe's stream i and with mp4box's i-th box of a type.
std::vector<track_views_t> tracks_of(box_reader::box_t const& moov)
{
  std::vector<track_views_t> out;
  box_reader const children(moov);
  for(auto it = children.begin(); it != children.end(); ++it)
  {
    if((*it).type() != make_fourcc("trak"))
      continue;
    trak_i const trak(*it);
    // trak_i and mdia_i insist on exactly one of each child used here, so these iterators can be
    // dereferenced without a test against end().
    mdia_i const mdia(*trak.mdia_);
    out.push_back({tkhd_i(*trak.tkhd_), mdhd_i(*mdia.mdhd_), hdlr_i(*mdia.hdlr_), trak});
  }
  return out;
}

std::string type_of_handler(uint32_t handler)
{
  if(handler == make_fourcc("vide"))
    return "video";
  if(handler == make_fourcc("soun"))
    return "audio";
  return "other";
}

TEST_F(movie_views_media, tracks_agree_with_ffprobe)
{
  for(std::string const& name : media_set_t::get().names())
  {
    SCOPED_TRACE(name);
    std::string const path = media_set_t::get().path(name);
    std::vector<uint8_t> const bytes = read_bytes(path);
    box_reader const file(bytes.data(), bytes.size());
    box_reader::box_t const moov = *file.find(make_fourcc("moov"));
    bool const fragmented = file.find(make_fourcc("moof")) != file.end();

    std::vector<track_views_t> const tracks = tracks_of(moov);
    std::vector<ptree> const streams = ffprobe_streams(ffprobe(path));
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(tracks.size(), streams.size());
    for(std::size_t i = 0; i != tracks.size(); ++i)
    {
      track_views_t const& t = tracks[i];
      ptree const& s = streams[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(type_of_handler(t.hdlr_.get_handler_type()), s.get<std::string>("codec_type"));
      EXPECT_EQ("0x" + std::to_string(t.tkhd_.get_track_id()), s.get<std::string>("id"));
      EXPECT_EQ("1/" + std::to_string(t.mdhd_.get_timescale()), s.get<std::string>("time_base"));
      EXPECT_EQ(t.mdhd_.get_language(), s.get<std::string>("tags.language"));
      EXPECT_EQ(t.hdlr_.get_name(), s.get<std::string>("tags.handler_name"));
      if(s.get<std::string>("codec_type") == "video")
      {
        EXPECT_EQ(t.tkhd_.get_width() >> 16, s.get<uint32_t>("width"));
        EXPECT_EQ(t.tkhd_.get_height() >> 16, s.get<uint32_t>("height"));
      }
      if(fragmented)
        continue;  // the samples are in the fragments
      // ffprobe reports the duration that the edit list keeps (the edits
      // that are not empty, in media ticks, never more than the media
      // header's), else the media header's.
      uint32_t const movie_timescale =
        mvhd_i(*box_reader(moov).find(make_fourcc("mvhd"))).timescale();
      uint64_t duration = t.mdhd_.get_duration();
      if(t.trak_.edts_ != t.trak_.end())
      {
        // Edits are in movie ticks, so each is scaled to media ticks, multiplying before dividing.
        // For example, 2000 ticks at 1000 per second become 2000 * 48000 / 1000 = 96000 at 48000.
        // Edits with media time -1 play no media and are left out.
        duration = 0;
        for(elst_entry_t const e : elst_i(*edts_i(*t.trak_.edts_).elst_).entries())
          if(e.media_time_ != -1)
            duration += e.segment_duration_ * t.mdhd_.get_timescale() / movie_timescale;
        duration = std::min(duration, t.mdhd_.get_duration());
      }
      EXPECT_EQ(duration, s.get<uint64_t>("duration_ts"));

      minf_i const minf(*mdia_i(*t.trak_.mdia_).minf_);
      stbl_i const stbl(*minf.stbl_);
      stsz_i const stsz(*stbl.stsz_);
      EXPECT_EQ(stsz.size(), s.get<uint32_t>("nb_frames"));
      // ffprobe rounds where the view truncates before multiplying by 8.
      int64_t const bitrate = t.trak_.get_average_bitrate();
      // Dropping the fraction of a byte per second costs less than 8 bits per second, which is
      // where the tolerance comes from.
      EXPECT_NEAR(static_cast<double>(bitrate), s.get<double>("bit_rate"), 8.0);

      // An empty first edit delays the track: ffprobe's start_pts.
      if(t.trak_.edts_ != t.trak_.end())
      {
        edts_i const edts(*t.trak_.edts_);
        elst_i const elst(*edts.elst_);
        uint64_t const delay = elst.get_initial_delay(t.mdhd_.get_timescale(), movie_timescale);
        // Only the video track of "offset" is compared with start_pts. Its other tracks are not
        // checked here, and in the remaining files a track with an edit list must have no delay.
        if(name == "offset" && s.get<std::string>("codec_type") == "video")
        {
          EXPECT_EQ(static_cast<int64_t>(delay), s.get<int64_t>("start_pts"));
        }
        else if(name != "offset")
        {
          EXPECT_EQ(delay, 0u);
        }
      }
    }
  }
}

TEST_F(movie_views_media, fields_agree_with_mp4box)
{
  std::string const reason = mp4box_unavailable_reason();
  // mp4box is a separate tool from the ffmpeg programs checked in SetUp, so it needs its own test
  // before its tree is used.
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);
  for(std::string const& name : media_set_t::get().names())
  {
    SCOPED_TRACE(name);
    std::string const path = media_set_t::get().path(name);
    std::vector<uint8_t> const bytes = read_bytes(path);
    ptree const tree = mp4box_tree(path);
    ptree const& boxes = tree.get_child("boxes");
    box_reader const file(bytes.data(), bytes.size());
    box_reader::box_t const moov = *file.find(make_fourcc("moov"));

    // mvhd
    ptree const& mvhd = find_node(boxes, "mvhd")->get_child("fields");
    mvhd_i const mv(*box_reader(moov).find(make_fourcc("mvhd")));
    EXPECT_EQ(mv.timescale(), mvhd.get<uint32_t>("timescale"));
    EXPECT_EQ(mv.get_duration(), mvhd.get<uint64_t>("duration"));
    EXPECT_EQ(mv.get_rate(), mvhd.get<uint32_t>("rate"));
    EXPECT_EQ(mv.get_next_track_id(), mvhd.get<uint32_t>("next_track_id"));
    std::vector<uint32_t> matrix;
    for(auto const& m : mvhd.get_child("matrix"))
      matrix.push_back(m.second.get_value<uint32_t>());
    // Guards the loop below, which indexes the parsed values up to 8.
    ASSERT_EQ(matrix.size(), 9u);
    for(uint32_t j = 0; j != 9; ++j)
      EXPECT_EQ(mv.get_matrix(j), matrix[j]);

    std::vector<track_views_t> const tracks = tracks_of(moov);
    for(std::size_t i = 0; i != tracks.size(); ++i)
    {
      SCOPED_TRACE(i);
      track_views_t const& t = tracks[i];
      // Picking the i-th tkhd in the whole tree gives track i, because each trak has exactly one.
      // The same holds for mdhd and hdlr.
      ptree const& tkhd = find_node(boxes, "tkhd", static_cast<int>(i))->get_child("fields");
      EXPECT_EQ(t.tkhd_.get_flags(), tkhd.get<uint32_t>("flags"));
      EXPECT_EQ(t.tkhd_.get_track_id(), tkhd.get<uint32_t>("track_id"));
      EXPECT_EQ(t.tkhd_.get_duration(), tkhd.get<uint64_t>("duration"));
      EXPECT_EQ(t.tkhd_.get_layer(), tkhd.get<uint32_t>("layer"));
      EXPECT_EQ(t.tkhd_.get_alternate_group(), tkhd.get<uint32_t>("alternate_group"));
      EXPECT_EQ(t.tkhd_.get_width(), tkhd.get<uint32_t>("width"));
      EXPECT_EQ(t.tkhd_.get_height(), tkhd.get<uint32_t>("height"));
      // mp4box gives the volume as a number of 8.8 fixed point.
      EXPECT_EQ(t.tkhd_.get_volume() / 256.0, tkhd.get<double>("volume"));

      ptree const& mdhd = find_node(boxes, "mdhd", static_cast<int>(i))->get_child("fields");
      EXPECT_EQ(t.mdhd_.get_timescale(), mdhd.get<uint32_t>("timescale"));
      EXPECT_EQ(t.mdhd_.get_duration(), mdhd.get<uint64_t>("duration"));
      EXPECT_EQ(t.mdhd_.get_language_code(), mdhd.get<uint32_t>("language"));
      EXPECT_EQ(t.mdhd_.get_language(), mdhd.get<std::string>("languageString"));

      ptree const& hdlr = find_node(boxes, "hdlr", static_cast<int>(i))->get_child("fields");
      EXPECT_EQ(fourcc_to_string(t.hdlr_.get_handler_type()), hdlr.get<std::string>("handler"));
      EXPECT_EQ(t.hdlr_.get_name(), hdlr.get<std::string>("name"));

      // Data references: one self-contained entry, as mp4box sees it.
      mdia_i const mdia(*t.trak_.mdia_);
      minf_i const minf(*mdia.minf_);
      dref_i const dref(*dinf_i(*minf.dinf_).dref_);
      std::vector<ptree const*> drefs;
      find_nodes(boxes, "dref", drefs);
      ptree const& dref_node = *drefs[i];
      // The loop moves both iterators together but tests only the view's, so equal counts are
      // needed to keep the other one in range.
      ASSERT_EQ(dref.size(), dref_node.get_child("children").size());
      auto node = dref_node.get_child("children").begin();
      for(auto it = dref.begin(); it != dref.end(); ++it, ++node)
      {
        dref_entry_i const entry = *it;
        EXPECT_EQ(fourcc_to_string(entry.type_), node->second.get<std::string>("type"));
        EXPECT_EQ(entry.get_entry_flags(), node->second.get<uint32_t>("fields.flags"));
      }
      // Media headers by kind.
      EXPECT_EQ(minf.vmhd_ != minf.end(), t.hdlr_.get_handler_type() == make_fourcc("vide"));
      EXPECT_EQ(minf.smhd_ != minf.end(), t.hdlr_.get_handler_type() == make_fourcc("soun"));

      // The edit list, entry by entry.
      std::vector<ptree const*> elsts;
      // The search starts at the i-th trak and not at the root. Edit lists are optional, so
      // counting elst boxes over the whole file would go out of step after the first track without
      // one.
      find_nodes(*find_node(boxes, "trak", static_cast<int>(i))->get_child_optional("children"),
                 "elst", elsts);
      if(t.trak_.edts_ == t.trak_.end())
      {
        // If the view finds no edts, mp4box must not show an elst either; otherwise the view has
        // missed a box.
        EXPECT_TRUE(elsts.empty());
        continue;
      }
      ASSERT_EQ(elsts.size(), 1u);
      elst_i const elst(*edts_i(*t.trak_.edts_).elst_);
      ptree const& edits = elsts[0]->get_child("fields.entries");
      // Same lockstep as for the data references: the loop follows the view's entries and only
      // advances the peer's iterator.
      ASSERT_EQ(elst.size(), edits.size());
      auto edit = edits.begin();
      for(elst_entry_t const e : elst.entries())
      {
        EXPECT_EQ(e.segment_duration_, edit->second.get<uint64_t>("segment_duration"));
        EXPECT_EQ(e.media_time_, edit->second.get<int64_t>("media_time"));
        EXPECT_EQ(e.media_rate_integer_, edit->second.get<int32_t>("media_rate_integer"));
        EXPECT_EQ(e.media_rate_fraction_, edit->second.get<int32_t>("media_rate_fraction"));
        ++edit;
      }
    }
  }
}

TEST_F(movie_views_media, kind_and_cprt_boxes_agree_with_mp4box)
{
  std::string const reason = mp4box_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);

  // The audio track of "plain" is a commentary: ffmpeg writes a kind box.
  {
    std::string const path = media_set_t::get().path("plain");
    std::vector<uint8_t> const bytes = read_bytes(path);
    ptree const tree = mp4box_tree(path);
    ptree const* node = find_node(tree.get_child("boxes"), "kind");
    ASSERT_NE(node, nullptr);
    // Position and size come from mp4box, so this part tests kind_i alone, without relying on
    // box_reader to find the box.
    box_reader::box_t const kind(bytes.data() + node->get<uint64_t>("start"),
                                 node->get<uint64_t>("size"), make_fourcc("kind"));
    scheme_id_value_pair_t const pair = kind_i(kind).get_value();
    EXPECT_EQ(pair.scheme_id_uri, node->get<std::string>("fields.schemeURI"));
    EXPECT_EQ(pair.value, node->get<std::string>("fields.value"));
    EXPECT_EQ(pair.value, "commentary");

    // And it is where the track view says its udta is.
    box_reader const file(bytes.data(), bytes.size());
    std::vector<track_views_t> const tracks = tracks_of(*file.find(make_fourcc("moov")));
    // The audio is the second track of "plain", hence index 1.
    trak_i const& audio = tracks[1].trak_;
    ASSERT_TRUE(audio.udta_ != audio.end());
    // The iterator's base pointer plus its offset is the address of the box in the file's bytes.
    // Equal addresses show that both routes reach the same box and not merely one with the same
    // content.
    EXPECT_EQ(box_reader(*audio.udta_).find(make_fourcc("kind")).data_ +
                box_reader(*audio.udta_).find(make_fourcc("kind")).offset(),
              kind.data());
  }
  // The 3GP file carries its copyright notice in a cprt box.
  {
    std::string const path = media_set_t::get().path("3gp");
    std::vector<uint8_t> const bytes = read_bytes(path);
    ptree const tree = mp4box_tree(path);
    ptree const* node = find_node(tree.get_child("boxes"), "cprt");
    ASSERT_NE(node, nullptr);
    // As with kind, the box is cut out at the place mp4box reports, so only cprt_i is under test.
    box_reader::box_t const box(bytes.data() + node->get<uint64_t>("start"),
                                node->get<uint64_t>("size"), make_fourcc("cprt"));
    cprt_i const cprt(box);
    EXPECT_EQ(cprt.get_language(), node->get<std::string>("fields.languageString"));
    EXPECT_EQ(cprt.get_notice(), node->get<std::string>("fields.notice"));
    // Also compared with a fixed text, so that two equally wrong or empty notices cannot pass.
    EXPECT_EQ(cprt.get_notice(), "(c) quillon tests");
  }
}

} // namespace
