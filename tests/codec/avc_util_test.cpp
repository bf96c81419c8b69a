/*
 * Checks how avcC_t records are read, written, compared, merged and queried. Most tests set fields
 * in sps_syntax_t and pps_syntax_t, turn them into NAL units, and either wrap these in an avcC
 * payload or Annex B bytes for the readers under test, or parse them straight into a record with
 * record_of(). The expected bytes are put together here by hand, so the library's writer is not
 * measured against itself. The last test repeats the checks on streams encoded by ffmpeg, with the
 * MP4 muxer's avcC and ffprobe's output as the reference.
 */
#include "codec/avc_util.h"

#include "codec/avc_syntax.h"
#include "codec/avc_test_streams.h"
#include "support/box_bytes.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace trov::avc;
using namespace trov_test;

// Uses the four-byte start code, the form that to_annexb() is expected to write, so the result can
// be compared byte for byte.
std::vector<uint8_t> with_start_code(std::vector<uint8_t> const& nal)
{
  return trov_test::concat({{0, 0, 0, 1}, nal});
}

void append(std::vector<uint8_t>& out, std::vector<uint8_t> const& bytes)
{
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Big-endian, as avcC stores its unit lengths: 40 becomes 00 28. Sizes above 65535 would lose
// their high bits.
std::vector<uint8_t> u16(std::size_t n)
{
  return {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

// An avcC payload (version 1, High profile, level 3.1, 4-byte lengths)
// around the SPS and PPS units in the order given.
std::vector<uint8_t> avcC_payload_of(std::vector<std::vector<uint8_t>> const& sps,
                                     std::vector<std::vector<uint8_t>> const& pps)
{
  // Version 1, profile 100 (0x64) and no compatibility flags; the level 31 (0x1f) follows.
  std::vector<uint8_t> out = bytes_of_hex("016400") ;
  out.push_back(0x1f);
  // Six reserved one bits and a length size less one of 3, which means four-byte lengths.
  out.push_back(0xff);
  // Three reserved one bits above a five-bit count, so one SPS gives 0xe1; more than 31 units
  // would run into the reserved bits.
  out.push_back(static_cast<uint8_t>(0xe0 | sps.size()));
  for(std::vector<uint8_t> const& unit : sps)
  {
    append(out, u16(unit.size()));
    append(out, unit);
  }
  // Unlike the SPS count, the PPS count takes the whole byte.
  out.push_back(static_cast<uint8_t>(pps.size()));
  for(std::vector<uint8_t> const& unit : pps)
  {
    append(out, u16(unit.size()));
    append(out, unit);
  }
  return out;
}

// An avcC payload around one SPS and one PPS, optionally with a high-profile
// extension.
std::vector<uint8_t> avcC_payload(std::vector<uint8_t> const& sps,
                                  std::vector<uint8_t> const& pps,
                                  std::vector<uint8_t> const& tail = {})
{
  std::vector<uint8_t> out = avcC_payload_of({sps}, {pps});
  append(out, tail);
  return out;
}

// The SPS most tests start from. Its profile, constraint byte and level equal the fixed header
// bytes in avcC_payload_of() and record_of(); change them together.
sps_syntax_t high_sps()
{
  sps_syntax_t s;
  s.profile_idc_ = 100;
  s.constraint_ = 0;
  s.level_ = 31;
  return s;
}

// Builds a record without the container readers. Sets are appended in the order given, with no
// sorting and no replacing of equal ids, and the header stays at profile 100 and level 31 whatever
// the SPSs say.
avcC_t record_of(std::vector<sps_syntax_t> const& sps,
                 std::vector<pps_syntax_t> const& pps)
{
  avcC_t r;
  r.configuration_version_ = 1;
  r.profile_ = 100;
  r.profile_compatibility_ = 0;
  r.level_ = 31;
  r.nal_unit_length_ = 4;
  // All SPSs go in before the first PPS, because parse_pps() is handed r.sps_ to resolve its
  // reference.
  for(auto const& s : sps)
    r.sps_.push_back(parse_sps(s.nal()));
  for(auto const& p : pps)
    r.pps_.push_back(parse_pps(p.nal(), r.sps_));
  return r;
}

// ---------------------------------------------------------------------------
// avcC payloads
// ---------------------------------------------------------------------------

TEST(AvcConfiguration, ReadsAndWritesWithoutHighProfileExtension)
{
  std::vector<uint8_t> const sps = high_sps().nal();
  std::vector<uint8_t> const pps = pps_syntax_t().nal();
  // chroma_format 1, bit depths 0, one SPS extension of 2 bytes.
  std::vector<uint8_t> const payload =
    avcC_payload(sps, pps, bytes_of_hex("fdf8f8" "01" "0002" "abcd"));
  avcC_t record;
  avcC_read(record, payload.data(), payload.size());
  EXPECT_EQ(record.configuration_version_, 1);
  EXPECT_EQ(record.profile_, 100);
  EXPECT_EQ(record.level_, 31);
  EXPECT_EQ(record.nal_unit_length_, 4);
  ASSERT_EQ(record.sps_.size(), 1u);
  ASSERT_EQ(record.pps_.size(), 1u);

  // The input carried an extension after the PPS; the output is expected to drop it.
  std::vector<uint8_t> const written = record.get_fourcc_data();
  // Version 01, profile 64, compatibility 00, level 1f, four-byte lengths ff and one SPS e1.
  EXPECT_EQ(hex_of_bytes(written).substr(0, 12), "0164001fffe1");
  // Everything up to the end of the PPS, and nothing more.
  EXPECT_EQ(hex_of_bytes(written),
            hex_of_bytes(avcC_payload(sps, pps)));
}

TEST(AvcConfiguration, AnyVersionAndNalLengthAreKept)
{
  std::vector<uint8_t> payload =
    avcC_payload(high_sps().nal(), pps_syntax_t().nal());
  payload[0] = 7;
  // The low two bits hold the size less one: 0xfd ends in 01, so 1 + 1 = 2.
  payload[4] = 0xfd; // two-byte prefixes
  avcC_t record;
  avcC_read(record, payload.data(), payload.size());
  EXPECT_EQ(record.configuration_version_, 7);
  EXPECT_EQ(record.nal_unit_length_, 2);
  EXPECT_EQ(record.get_fourcc_data()[4], 0xfd);
}

TEST(AvcConfiguration, BadPayloadsFail)
{
  std::vector<uint8_t> const sps = high_sps().nal();
  std::vector<uint8_t> const pps = pps_syntax_t().nal();
  std::vector<uint8_t> const good = avcC_payload(sps, pps);

  // Each row cuts or falsifies the payload at a later point, so the message tells which stage of
  // the reader noticed it.
  struct row_t
  {
    char const* name_;
    std::vector<uint8_t> payload_;
    char const* text_;
  };
  // The length field says 0x0028 = 40 bytes, and the resize adds 20 filler bytes behind it.
  std::vector<uint8_t> long_sps = bytes_of_hex("0164001fffe1" "0028");
  long_sps.resize(long_sps.size() + 20, 0x67);
  // Six header bytes, two length bytes and the SPS itself; the payload stops just before the PPS
  // count.
  std::vector<uint8_t> no_pps_count(good.begin(),
                                    good.begin() + 8 +
                                      static_cast<std::ptrdiff_t>(sps.size()));
  std::vector<uint8_t> short_pps(good.begin(), good.end() - 1);
  // Holds one of the two bytes of the SPS length.
  std::vector<uint8_t> half_length = bytes_of_hex("0164001fffe100");
  std::vector<uint8_t> bad_ext = good;
  // The extension announces 9 bytes and has one.
  append(bad_ext, bytes_of_hex("fdf8f8" "01" "0009" "00"));
  // Six bytes are rejected as a box, while seven get as far as the SPS loop and fail there.
  std::vector<row_t> const rows = {
    {"6 bytes", bytes_of_hex("0164001fffe1"), "Invalid avcC box"},
    {"sps length 40 with 20 left", long_sps, "Invalid SPS in avcC box"},
    {"sps length cut", half_length, "Invalid SPS in avcC box"},
    {"no pps count", no_pps_count, "Invalid PPS in avcC box"},
    {"pps cut", short_pps, "Invalid PPS in avcC box"},
    {"extension cut", bad_ext, "Invalid SPS_EXT in avcC box"},
  };
  for(row_t const& r : rows)
  {
    SCOPED_TRACE(r.name_);
    avcC_t record;
    trov_test::expect_failure_containing(
      [&] { avcC_read(record, r.payload_.data(), r.payload_.size()); },
      TROV_415, r.text_);
  }

  // Sets read before a failure stay in the record.
  avcC_t record;
  trov_test::expect_failure_containing(
    [&] { avcC_read(record, short_pps.data(), short_pps.size()); }, TROV_415,
    "Invalid PPS in avcC box");
  EXPECT_EQ(record.sps_.size(), 1u);
}

TEST(AvcConfiguration, WritingChecksOneChromaFormat)
{
  // The two SPSs differ in luma depth, 8 bits against 10, and the writer insists that all SPSs of
  // a record agree. The failure is TROV_500 and not the TROV_415 of bad input, since here the
  // record itself is at fault.
  sps_syntax_t other = high_sps();
  other.sps_id_ = 1;
  other.bit_depth_luma_minus8_ = 2;
  avcC_t const record = record_of({high_sps(), other}, {pps_syntax_t()});
  std::string const text =
    trov_test::failure_text([&] { record.get_fourcc_data(); }, TROV_500);
  EXPECT_NE(text.find("sps.bit_depth_luma_minus8_ == bit_depth_luma_minus8"),
            std::string::npos)
    << text;
}

// ---------------------------------------------------------------------------
// Annex B
// ---------------------------------------------------------------------------

TEST(AvcConfiguration, AnnexBGivesLargestProfileAndLevel)
{
  // The smaller profile and level come first, so a reader that just took the first SPS would
  // report 77 and 30.
  sps_syntax_t main = high_sps();
  main.profile_idc_ = 77;
  main.constraint_ = 0x40;
  main.level_ = 30;
  sps_syntax_t high = high_sps();
  high.sps_id_ = 1;
  std::vector<uint8_t> bytes = with_start_code(main.nal());
  // This start code has three bytes and the others four, so both forms have to be recognised.
  append(bytes, {0, 0, 1, 0x09, 0xf0}); // an AUD is skipped
  append(bytes, with_start_code(high.nal()));
  append(bytes, with_start_code(pps_syntax_t().nal()));
  avcC_t record;
  avcC_t::read_annexb(record, bytes.data(), bytes.data() + bytes.size(), 4);
  EXPECT_EQ(record.configuration_version_, 1);
  EXPECT_EQ(record.profile_, 100);
  // The value of the High SPS; the 0x40 of the Main one must not show up.
  EXPECT_EQ(record.profile_compatibility_, 0x00);
  EXPECT_EQ(record.level_, 31);
  EXPECT_EQ(record.nal_unit_length_, 4);
  EXPECT_EQ(record.sps_.size(), 2u);
  EXPECT_EQ(record.pps_.size(), 1u);
}

TEST(AvcConfiguration, AnnexBFailures)
{
  // A single SPS is well formed, but a record needs at least one PPS as well.
  std::vector<uint8_t> const only_sps = with_start_code(high_sps().nal());
  avcC_t record;
  trov_test::expect_failure(
    [&] {
      avcC_t::read_annexb(record, only_sps.data(),
                          only_sps.data() + only_sps.size(), 4);
    },
    TROV_415, "no sps/pps for avc sequence header");

  // Two start codes in a row enclose a unit of no bytes, which must fail even though a good SPS
  // follows.
  std::vector<uint8_t> empty_unit = bytes_of_hex("000001" "000001");
  append(empty_unit, high_sps().nal());
  EXPECT_EQ(trov_test::thrown_by([&] {
              avcC_t::read_annexb(record, empty_unit.data(),
                                  empty_unit.data() + empty_unit.size(), 4);
            }).get_result(),
            TROV_INVALID_NAL_SIZE);
}

TEST(AvcConfiguration, ToAnnexB)
{
  // SPSs come out before PPSs, so a decoder knows an SPS before a PPS refers to it.
  avcC_t const record = record_of({high_sps()}, {pps_syntax_t()});
  std::vector<uint8_t> expected = with_start_code(high_sps().nal());
  append(expected, with_start_code(pps_syntax_t().nal()));
  EXPECT_EQ(hex_of_bytes(record.to_annexb()), hex_of_bytes(expected));
}

// ---------------------------------------------------------------------------
// Look-ups, comparison, merging
// ---------------------------------------------------------------------------

TEST(AvcConfiguration, FindFailsWithTheId)
{
  avcC_t const record = record_of({high_sps()}, {pps_syntax_t()});
  trov_test::expect_failure([&] { find_sps(record.sps_, 4); }, TROV_415,
                             "Missing SPS id=4");
  trov_test::expect_failure([&] { find_pps(record.pps_, 2); }, TROV_415,
                             "Missing PPS id=2");
  // 256 wraps to 0 in eight bits, so it finds PPS 0. Comparing addresses shows that the result is
  // a reference into the list and not a copy.
  EXPECT_EQ(&find_pps(record.pps_, 256), &record.pps_[0]); // 8-bit ids
}

TEST(AvcConfiguration, InsertOrReplaceKeepsIdOrder)
{
  std::vector<sps_t> list;
  // Four inserts leave three entries: 3, then 1 3, then 1 2 3, and the second 1 takes the place of
  // the first.
  for(uint64_t id : {3u, 1u, 2u, 1u})
  {
    sps_syntax_t s = high_sps();
    s.sps_id_ = id;
    s.level_ = static_cast<uint32_t>(40 + id);
    insert_or_replace_sps(list, parse_sps(s.nal()));
  }
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].seq_parameter_set_id_, 1);
  EXPECT_EQ(list[1].seq_parameter_set_id_, 2);
  EXPECT_EQ(list[2].seq_parameter_set_id_, 3);
}

TEST(AvcConfiguration, CompareIgnoresIdsButNotReferences)
{
  // Same fields as the default PPS apart from its own id, which compare() has to pass over.
  pps_syntax_t p1;
  p1.pps_id_ = 1;
  avcC_t const a = record_of({high_sps()}, {pps_syntax_t()});
  avcC_t const b = record_of({high_sps()}, {p1});
  EXPECT_EQ(a.compare(b), 0);

  // An SPS id that no PPS refers to does not count either.
  sps_syntax_t s2 = high_sps();
  s2.sps_id_ = 2;
  sps_syntax_t s5 = high_sps();
  s5.sps_id_ = 5;
  avcC_t const c = record_of({high_sps(), s2}, {pps_syntax_t()});
  avcC_t const d = record_of({high_sps(), s5}, {pps_syntax_t()});
  EXPECT_EQ(c.compare(d), 0);

  // PPSs that refer to different SPS ids differ.
  pps_syntax_t refers2;
  refers2.sps_id_ = 2;
  avcC_t const e = record_of({high_sps(), s2}, {refers2});
  // Both sides hold the same two SPSs; what differs is that one PPS decodes with SPS 0 and the
  // other with SPS 2.
  EXPECT_NE(c.compare(e), 0);
  // Swapping the operands must flip the sign, as an ordering needs.
  EXPECT_EQ(c.compare(e), -e.compare(c));

  // The header bytes come first; a shorter list sorts first.
  avcC_t f = a;
  // The sets stay equal, so the level alone decides: 31 against 30 makes a the greater.
  f.level_ = 30;
  EXPECT_GT(a.compare(f), 0);
  EXPECT_LT(a.compare(c), 0);
}

TEST(AvcConfiguration, CompareSeesScalingLists)
{
  // Two SPSs that differ only in a scaling list decode differently.
  sps_syntax_t flat = high_sps();
  flat.scaling_ = true;
  // Scaling deltas start from 8: 8 + 1 = 9, then 9 - 9 = 0, which ends the list early and repeats
  // 9 to its end. The other list does the same with 10, so both SPSs have valid lists with
  // different contents.
  flat.scaling_lists_ = {{1, -9}};
  sps_syntax_t other = flat;
  other.scaling_lists_ = {{2, -10}};
  EXPECT_NE(compare_sps(parse_sps(flat.nal()), parse_sps(other.nal())), 0);
}

TEST(AvcConfiguration, FindOrAddUsesLowestFreeId)
{
  pps_syntax_t p1;
  p1.pps_id_ = 1;
  p1.cabac_ = true;
  avcC_t record = record_of({high_sps()}, {pps_syntax_t(), p1});

  // An equal PPS gives its id; a new one gets 2.
  EXPECT_EQ(record.find_or_add_pps(record.pps_[1]), 1);
  // The copy still carries id 0, which is taken; find_or_add_pps() has to give the stored one a
  // new id.
  pps_t novel = record.pps_[0];
  novel.weighted_pred_flag_ = true;
  EXPECT_EQ(record.find_or_add_pps(novel), 2);
  ASSERT_EQ(record.pps_.size(), 3u);
  EXPECT_EQ(record.pps_[2].pic_parameter_set_id_, 2);
  EXPECT_TRUE(record.pps_[2].weighted_pred_flag_);

  // SPS ids 0 and 2: the free id is 1, inserted in place.
  sps_syntax_t s2 = high_sps();
  s2.sps_id_ = 2;
  s2.level_ = 40;
  avcC_t two = record_of({high_sps(), s2}, {});
  // The result is the id 2 and not the position, which is 1.
  EXPECT_EQ(two.find_or_add_sps(two.sps_[1]), 2);
  sps_t novel_sps = two.sps_[0];
  novel_sps.level_idc_ = 50;
  // An id brought along by the caller does not count: 9 is free as well, but the lowest free one
  // is 1.
  novel_sps.seq_parameter_set_id_ = 9;
  EXPECT_EQ(two.find_or_add_sps(novel_sps), 1);
  ASSERT_EQ(two.sps_.size(), 3u);
  // Position 1 lies between ids 0 and 2, so the list stays in id order.
  EXPECT_EQ(two.sps_[1].seq_parameter_set_id_, 1);
  EXPECT_EQ(two.sps_[1].level_idc_, 50);
}

TEST(AvcConfiguration, Merge)
{
  avcC_t const base = record_of({high_sps()}, {pps_syntax_t()});

  // Equal PPS 0 over an equal SPS: unchanged, true.
  avcC_t lhs = base;
  EXPECT_TRUE(merge(lhs, base));
  EXPECT_EQ(lhs.compare(base), 0);
  EXPECT_EQ(lhs.pps_.size(), 1u);

  // A different PPS 0: false, lhs unchanged.
  pps_syntax_t cabac;
  // One changed field is enough to make two PPSs with id 0 conflict.
  cabac.cabac_ = true;
  avcC_t const differs = record_of({high_sps()}, {cabac});
  // Starts again from base, so that no case depends on what the merge before it did to lhs.
  lhs = base;
  EXPECT_FALSE(merge(lhs, differs));
  EXPECT_EQ(lhs.compare(base), 0);

  // PPS 3 that lhs lacks: added as PPS 3, referring to lhs's equal SPS 0,
  // even where rhs numbers that SPS 4.
  sps_syntax_t s4 = high_sps();
  s4.sps_id_ = 4;
  pps_syntax_t p3 = cabac;
  p3.pps_id_ = 3;
  p3.sps_id_ = 4;
  avcC_t const adds = record_of({s4}, {p3});
  lhs = base;
  EXPECT_TRUE(merge(lhs, adds));
  ASSERT_EQ(lhs.pps_.size(), 2u);
  EXPECT_EQ(lhs.sps_.size(), 1u);
  EXPECT_EQ(lhs.pps_[1].pic_parameter_set_id_, 3);
  // The reference is rewritten from 4 to 0. Left at 4, it would name an SPS that lhs does not
  // have.
  EXPECT_EQ(lhs.pps_[1].seq_parameter_set_id_, 0);

  // A PPS whose SPS lhs does not have brings its SPS at the lowest free id.
  sps_syntax_t s4b = s4;
  s4b.level_ = 50;
  avcC_t const new_sps = record_of({s4b}, {p3});
  lhs = base;
  EXPECT_TRUE(merge(lhs, new_sps));
  ASSERT_EQ(lhs.sps_.size(), 2u);
  EXPECT_EQ(lhs.sps_[1].seq_parameter_set_id_, 1);
  EXPECT_EQ(lhs.sps_[1].level_idc_, 50);
  // The PPS follows its SPS to the new id: rhs calls it 4, lhs now calls it 1.
  EXPECT_EQ(lhs.pps_[1].seq_parameter_set_id_, 1);

  // Different header bytes: false.
  avcC_t other_level = base;
  // All parameter sets are equal here, so the header mismatch by itself has to refuse the merge.
  other_level.level_ = 40;
  lhs = base;
  EXPECT_FALSE(merge(lhs, other_level));
}

TEST(AvcConfiguration, MergeKeepsEachPpsWithItsOwnSps)
{
  // lhs: PPS 0 -> SPS 0 (level 31), and SPS 1 (level 50) unused.
  // rhs: PPS 0 (equal fields) -> an SPS of level 50. The stored PPS 0
  // decodes against SPS 0, so the two cannot become one.
  sps_syntax_t s1 = high_sps();
  s1.sps_id_ = 1;
  s1.level_ = 50;
  avcC_t const lhs_in = record_of({high_sps(), s1}, {pps_syntax_t()});
  // Both PPSs name SPS 0, so their fields and ids look the same; the difference is in the SPS
  // behind them, level 31 in lhs and level 50 here.
  sps_syntax_t r0 = high_sps();
  r0.level_ = 50;
  avcC_t const rhs = record_of({r0}, {pps_syntax_t()});
  avcC_t lhs = lhs_in;
  EXPECT_FALSE(merge(lhs, rhs));
  // A refused merge must leave no trace, such as an SPS added before the conflict was found.
  EXPECT_EQ(lhs.compare(lhs_in), 0);
}

// A stored avcC may list its SPSs out of id order (here ids 1 then 0, each
// with its own PPS): look-ups, merges and new ids find the sets wherever
// they stand.
TEST(AvcConfiguration, SetsOutOfIdOrder)
{
  sps_syntax_t s1 = high_sps();
  s1.sps_id_ = 1;
  s1.level_ = 40;
  sps_syntax_t const s0 = high_sps();
  pps_syntax_t p0;
  // The references cross the positions: PPS 0 uses SPS 1, which stands first, and PPS 1 uses SPS
  // 0, which stands second. Mistaking an index for an id therefore picks the wrong SPS.
  p0.sps_id_ = 1;
  pps_syntax_t p1;
  p1.pps_id_ = 1;
  p1.cabac_ = true;
  std::vector<uint8_t> const payload =
    avcC_payload_of({s1.nal(), s0.nal()}, {p0.nal(), p1.nal()});
  avcC_t read;
  avcC_read(read, payload.data(), payload.size());
  ASSERT_EQ(read.sps_.size(), 2u);
  // Reading keeps the order of the payload and does not sort by id.
  EXPECT_EQ(read.sps_[0].seq_parameter_set_id_, 1);
  EXPECT_EQ(read.sps_[1].seq_parameter_set_id_, 0);

  // An identical copy merges, and changes nothing.
  avcC_t merged = read;
  EXPECT_TRUE(merge(merged, read));
  EXPECT_EQ(merged.compare(read), 0);
  ASSERT_EQ(merged.sps_.size(), 2u);
  ASSERT_EQ(merged.pps_.size(), 2u);

  // A new SPS takes id 2: ids 0 and 1 are both in use.
  avcC_t added = read;
  // A copy of SPS 0, found at position 1; the new level makes it unequal to both stored sets.
  sps_t novel = read.sps_[1];
  novel.level_idc_ = 50;
  EXPECT_EQ(added.find_or_add_sps(novel), 2);
  EXPECT_EQ(added.sps_.size(), 3u);

  // An in-band SPS 0 replaces the stored one instead of joining it.
  sps_t replacing = read.sps_[1];
  replacing.level_idc_ = 51;
  // SPS 0 stands behind SPS 1, so a search that stops at the first greater id would miss it and
  // add a second SPS 0.
  insert_or_replace_sps(added.sps_, replacing);
  ASSERT_EQ(added.sps_.size(), 3u);
  EXPECT_EQ(find_sps(added.sps_, 0).level_idc_, 51);
}

// Two sets of one id with different bodies, in an avcC or in Annex B bytes:
// the record keeps what a decoder keeps, the last of each id, where the
// first stood; and it merges with its own copy.
TEST(AvcConfiguration, ReadingKeepsTheLastSetOfEachId)
{
  sps_syntax_t s0 = high_sps();
  sps_syntax_t s0_later = high_sps();
  s0_later.level_ = 40;
  sps_syntax_t s1 = high_sps();
  s1.sps_id_ = 1;
  s1.level_ = 50;
  pps_syntax_t p0;
  pps_syntax_t p0_later;
  p0_later.cabac_ = true;
  pps_syntax_t p1;
  p1.pps_id_ = 1;
  p1.sps_id_ = 1;

  struct case_t
  {
    char const* name;
    std::vector<sps_syntax_t> sps;
    std::vector<pps_syntax_t> pps;
    // The level of each SPS and the entropy coding of each PPS kept, in order.
    std::vector<int> levels;
    std::vector<bool> cabac;
  };
  // In "PPS 0, 1, 0" the later PPS 0 takes the first place, giving CABAC true and then false for
  // PPS 1. "SPS 0, 1, 0" likewise gives levels 40 and 50, where appending the replacement would
  // give 50 and 40.
  case_t const cases[] = {
    { "two PPS 0", {s0}, {p0, p0_later}, {31}, {true} },
    { "PPS 0, 1, 0", {s0, s1}, {p0, p1, p0_later}, {31, 50}, {true, false} },
    { "two SPS 0", {s0, s0_later}, {p0}, {40}, {false} },
    { "SPS 0, 1, 0", {s0, s1, s0_later}, {p0, p1}, {40, 50}, {false, false} },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The same units feed both containers, so both readers must end with the same record.
    std::vector<std::vector<uint8_t>> sps_units, pps_units;
    std::vector<uint8_t> annexb;
    for(auto const& s : c.sps)
    {
      sps_units.push_back(s.nal());
      append(annexb, with_start_code(s.nal()));
    }
    for(auto const& p : c.pps)
    {
      pps_units.push_back(p.nal());
      append(annexb, with_start_code(p.nal()));
    }
    // The count bytes still include the repeated sets, so the record can hold fewer sets than its
    // payload announces.
    std::vector<uint8_t> const payload = avcC_payload_of(sps_units, pps_units);
    avcC_t from_avcC;
    avcC_read(from_avcC, payload.data(), payload.size());
    avcC_t from_annexb;
    avcC_t::read_annexb(from_annexb, annexb.data(), annexb.data() + annexb.size(), 4);
    for(avcC_t const* read : {&from_avcC, &from_annexb})
    {
      ASSERT_EQ(read->sps_.size(), c.levels.size());
      for(std::size_t i = 0; i != c.levels.size(); ++i)
        EXPECT_EQ(read->sps_[i].level_idc_, c.levels[i]) << "SPS " << i;
      ASSERT_EQ(read->pps_.size(), c.cabac.size());
      for(std::size_t i = 0; i != c.cabac.size(); ++i)
        EXPECT_EQ(read->pps_[i].entropy_coding_mode_flag_ != 0, c.cabac[i]) << "PPS " << i;
      // Merging with a copy would fail if two different sets of one id were left in the record.
      avcC_t merged = *read;
      EXPECT_TRUE(merge(merged, *read));
      EXPECT_EQ(merged.compare(*read), 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Derived values
// ---------------------------------------------------------------------------

TEST(AvcConfiguration, FrameSizeWithCropping)
{
  // 120 * 16 = 1920 columns and 68 * 16 = 1088 rows. In 4:2:0 a vertical crop unit is two rows, so
  // a bottom offset of 4 removes 8 and leaves 1080.
  sps_syntax_t s = high_sps();
  s.width_mbs_minus1_ = 119;
  s.height_map_units_minus1_ = 67;
  s.crop_ = true;
  s.crop_offsets_[3] = 4;
  avcC_t record = record_of({s}, {});
  uint32_t w = 0;
  uint32_t h = 0;
  ASSERT_EQ(record.get_width_height(w, h), TROV_OK);
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1080u);

  // With field coding allowed, a map unit covers two macroblock rows: 34 * 2 * 16 = 1088. The crop
  // unit doubles to four rows, so an offset of 2 again removes 8.
  s.frame_mbs_only_ = false;
  s.height_map_units_minus1_ = 33;
  s.crop_offsets_[3] = 2;
  record = record_of({s}, {});
  ASSERT_EQ(record.get_width_height(w, h), TROV_OK);
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1080u);
  // Starts with the opposite of the expected answer, so a call that sets nothing fails the test.
  bool progressive = true;
  ASSERT_EQ(record.is_progressive(progressive), TROV_OK);
  EXPECT_FALSE(progressive);

  // 4:4:4 crops in luma samples; 4:2:2 in two columns and one row.
  s = high_sps();
  s.chroma_format_idc_ = 3;
  s.crop_ = true;
  s.crop_offsets_[1] = 3;
  s.crop_offsets_[3] = 3;
  record = record_of({s}, {});
  ASSERT_EQ(record.get_width_height(w, h), TROV_OK);
  EXPECT_EQ(w, 320u - 3);
  EXPECT_EQ(h, 240u - 3);
  // The same offsets of 3 now remove 3 * 2 = 6 columns, as 4:2:2 halves chroma across, and still 3
  // rows, as it keeps full chroma height.
  s.chroma_format_idc_ = 2;
  record = record_of({s}, {});
  ASSERT_EQ(record.get_width_height(w, h), TROV_OK);
  EXPECT_EQ(w, 320u - 6);
  EXPECT_EQ(h, 240u - 3);

  // Without an SPS there is nothing to derive: the calls give TROV_NOP and leave the caller's
  // values alone.
  avcC_t const empty;
  w = h = 7;
  EXPECT_EQ(empty.get_width_height(w, h), TROV_NOP);
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(empty.is_progressive(progressive), TROV_NOP);
}

TEST(AvcConfiguration, FrameRate)
{
  sps_syntax_t s = high_sps();
  s.vui_ = s.timing_ = s.fixed_frame_rate_ = true;
  // A tick lasts one field, so the frame rate is time_scale / (2 * num_units_in_tick): 50 / 2 =
  // 25.
  s.num_units_in_tick_ = 1;
  s.time_scale_ = 50;
  trov::frac32_t rate(1, 1);
  ASSERT_EQ(record_of({s}, {}).get_framerate(rate), TROV_OK);
  EXPECT_EQ(rate.x_, 25u);
  EXPECT_EQ(rate.y_, 1u);

  // 60000 / 2002 reduces to 30000/1001; the fraction must stay exact and not be rounded to 30.
  s.num_units_in_tick_ = 1001;
  s.time_scale_ = 60000;
  ASSERT_EQ(record_of({s}, {}).get_framerate(rate), TROV_OK);
  EXPECT_EQ(rate.x_, 30000u);
  EXPECT_EQ(rate.y_, 1001u);

  s.fixed_frame_rate_ = false;
  EXPECT_EQ(record_of({s}, {}).get_framerate(rate), TROV_NOP);
  // The rate of the call before is still there, so TROV_NOP does not touch the output.
  EXPECT_EQ(rate.x_, 30000u);

  s.fixed_frame_rate_ = true;
  // Zero in either field is an error and not a missing rate; the two cases fail with different
  // messages.
  s.time_scale_ = 0;
  std::string text = trov_test::failure_text(
    [&] { record_of({s}, {}).get_framerate(rate); }, TROV_415);
  EXPECT_NE(text.find("Invalid framerate info"), std::string::npos);
  s.time_scale_ = 50;
  s.num_units_in_tick_ = 0;
  text = trov_test::failure_text(
    [&] { record_of({s}, {}).get_framerate(rate); }, TROV_415);
  EXPECT_NE(text.find("framerate.y_"), std::string::npos);
}

TEST(AvcConfiguration, SampleAspectRatio)
{
  sps_syntax_t s = high_sps();
  s.vui_ = s.aspect_ = true;
  struct row_t
  {
    uint32_t idc_, w_, h_, x_, y_;
  };
  // Code 255 takes the explicit pair and reduces it, 8:6 to 4:3. Codes 1 to 16 come from the
  // standard's table, while 0 (unspecified) and 17 (beyond the table) fall back to 1:1.
  for(row_t const& r : {row_t{255, 4, 3, 4, 3}, row_t{255, 8, 6, 4, 3},
                        row_t{17, 0, 0, 1, 1}, row_t{1, 0, 0, 1, 1},
                        row_t{2, 0, 0, 12, 11}, row_t{13, 0, 0, 160, 99},
                        row_t{16, 0, 0, 2, 1}, row_t{0, 0, 0, 1, 1}})
  {
    s.aspect_idc_ = r.idc_;
    s.sar_[0] = r.w_;
    s.sar_[1] = r.h_;
    trov::frac32_t const sar = get_sar(record_of({s}, {}));
    EXPECT_EQ(sar.x_, r.x_) << r.idc_;
    EXPECT_EQ(sar.y_, r.y_) << r.idc_;
  }
  s.aspect_idc_ = 255;
  // An explicit 0:1 fails instead of falling back to square samples.
  s.sar_[0] = 0;
  s.sar_[1] = 1;
  std::string const text = trov_test::failure_text(
    [&] { get_sar(record_of({s}, {})); }, TROV_415);
  EXPECT_NE(text.find("Invalid sample-aspect-ratio"), std::string::npos);
  EXPECT_EQ(get_sar(avcC_t()).x_, 1u);
}

TEST(AvcConfiguration, ColourFromVui)
{
  trov::colr_t const none = avcC_t().get_colr();
  // 2 is the "unspecified" code, which a record without an SPS has to report.
  EXPECT_EQ(none.colour_primaries_, 2u);
  EXPECT_FALSE(none.full_range_flag_);
  sps_syntax_t s = high_sps();
  // Setting vui_ is enough, because sps_syntax_t writes its colour description with fixed values.
  s.vui_ = true; // bt709, full range
  trov::colr_t const colr = record_of({s}, {}).get_colr();
  EXPECT_EQ(colr.colour_type_, none.colour_type_);
  EXPECT_EQ(colr.colour_primaries_, 1u);
  EXPECT_EQ(colr.transfer_characteristics_, 1u);
  EXPECT_EQ(colr.matrix_coefficients_, 1u);
  EXPECT_TRUE(colr.full_range_flag_);
}

// ---------------------------------------------------------------------------
// Real streams: the avcC that ffmpeg's MP4 muxer writes, and ffprobe's view
// ---------------------------------------------------------------------------

class AvcConfigurationRealStreams
  : public ::testing::TestWithParam<std::string>
{
};

TEST_P(AvcConfigurationRealStreams, AgreesWithFfprobeAndMuxer)
{
  // The encoded stream is cached by name in the shared instance, so ffmpeg runs once per stream
  // and test process.
  auto const& s = avc_streams_t::instance().get(GetParam());
  // An empty payload means that no avcC box was found in the MP4, and the reads below would have
  // nothing to work on.
  ASSERT_FALSE(s.avcC_.empty());

  avcC_t from_box;
  avcC_read(from_box, s.avcC_.data(), s.avcC_.size());
  avcC_t from_annexb;
  avcC_t::read_annexb(from_annexb, s.annexb_.data(),
                      s.annexb_.data() + s.annexb_.size(), 4);

  // The muxer's record and the Annex B one hold the same sets.
  EXPECT_EQ(from_box.profile_, from_annexb.profile_);
  EXPECT_EQ(from_box.level_, from_annexb.level_);
  ASSERT_EQ(from_box.sps_.size(), 1u);
  ASSERT_EQ(from_box.pps_.size(), 1u);
  EXPECT_EQ(compare_sps(from_box.sps_[0], from_annexb.sps_[0]), 0);
  EXPECT_EQ(compare_pps(from_box.pps_[0], from_annexb.pps_[0]), 0);

  // Written back: the box up to the end of the PPS list (no high-profile
  // extension), where no scaling list ended early.
  std::vector<uint8_t> const written = from_box.get_fourcc_data();
  // For cqm_custom the bytes are not compared; the second parse below still checks that what was
  // written means the same.
  if(GetParam() != "cqm_custom")
  {
    // Has to come first: the next check reads written.size() bytes from s.avcC_.
    ASSERT_LE(written.size(), s.avcC_.size());
    EXPECT_EQ(hex_of_bytes(written),
              hex_of_bytes(s.avcC_.data(), written.size()));
  }
  avcC_t again;
  avcC_read(again, written.data(), written.size());
  EXPECT_EQ(again.compare(from_box), 0);

  trov_test::ptree const& probe = s.probe_;
  uint32_t w = 0;
  uint32_t h = 0;
  ASSERT_EQ(from_box.get_width_height(w, h), TROV_OK);
  EXPECT_EQ(w, probe.get<uint32_t>("width"));
  EXPECT_EQ(h, probe.get<uint32_t>("height"));
  EXPECT_EQ(from_box.level_, probe.get<uint32_t>("level"));

  std::string const profile = probe.get<std::string>("profile");
  // A profile outside this map makes at() throw, which fails the test as well.
  std::map<int, std::string> const names = {
    {66, "Constrained Baseline"}, {77, "Main"}, {100, "High"},
    {244, "High 4:4:4 Predictive"}};
  EXPECT_EQ(names.at(from_box.profile_), profile);

  trov::frac32_t const sar = get_sar(from_box);
  EXPECT_EQ(std::to_string(sar.x_) + ":" + std::to_string(sar.y_),
            probe.get<std::string>("sample_aspect_ratio"));

  trov::frac32_t rate;
  // Most of the streams carry no fixed rate, so TROV_OK is itself a result to check and is
  // expected for "hrd" alone.
  if(from_box.get_framerate(rate) == TROV_OK)
  {
    EXPECT_EQ(GetParam(), "hrd"); // x264 marks a fixed rate with force-cfr
    EXPECT_EQ(std::to_string(rate.x_) + "/" + std::to_string(rate.y_),
              probe.get<std::string>("r_frame_rate"));
  }
  else
  {
    EXPECT_NE(GetParam(), "hrd");
  }

  bool progressive = false;
  ASSERT_EQ(from_box.is_progressive(progressive), TROV_OK);
  // ffprobe may leave the key out, which is taken as progressive.
  std::string const field_order =
    probe.get<std::string>("field_order", "progressive");
  if(GetParam() == "mbaff")
  {
    // Makes sure that the encoder really produced top-field-first interlaced video; otherwise the
    // comparison below would prove little.
    EXPECT_EQ(field_order, "tt");
  }
  if(GetParam() != "fake_il") // frame-coded pictures in an interlaced SPS
  {
    EXPECT_EQ(progressive, field_order == "progressive");
  }
  else
  {
    // is_progressive() answers from the SPS, which allows field coding here, whatever ffprobe says
    // of the pictures.
    EXPECT_FALSE(progressive);
  }

  trov::colr_t const colr = from_box.get_colr();
  // "vui" is the one stream encoded with colour options; the others must report 2, unspecified.
  if(GetParam() == "vui")
  {
    EXPECT_EQ(probe.get<std::string>("color_primaries"), "bt709");
    EXPECT_EQ(colr.colour_primaries_, 1u);
    EXPECT_EQ(colr.transfer_characteristics_, 1u);
    EXPECT_EQ(colr.matrix_coefficients_, 1u);
    EXPECT_EQ(probe.get<std::string>("color_range"), "pc");
    EXPECT_TRUE(colr.full_range_flag_);
  }
  else
  {
    EXPECT_EQ(colr.colour_primaries_, 2u);
  }
}

// Runs the test once per stream name, so a stream added to names() is covered here without further
// changes.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, AvcConfigurationRealStreams,
                         ::testing::ValuesIn(avc_streams_t::names()));

} // namespace
