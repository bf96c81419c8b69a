/*
 * Checks the HDS bootstrap box (abst with its asrt and afrt run tables) and the random access box
 * (afra) in both directions. Records go through a size function and then a write function into
 * bytes, which are compared with boxes laid out by hand and read back into equal records. Other
 * tests look up the segment of a fragment ordinal and the fragment covering a time, and feed the
 * readers damaged boxes that have to be refused. The last test reads what ffmpeg's hds muxer wrote
 * and checks the lookups against its fragment files.
 */
#include "mp4/hds_bootstrap.h"

#include "mp4/mp4_test_media.h"
#include "mp4/mp4_writer.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace trov {

// Record equality for the round trips, field by field.
bool operator==(segment_run_entry_t const& a, segment_run_entry_t const& b)
{
  return a.first_segment_ == b.first_segment_ &&
         a.fragments_per_segment_ == b.fragments_per_segment_;
}
// These operators have to be in namespace trov: comparing two vectors of entries calls them from
// inside the standard library, which finds them through the namespace of their arguments.
bool operator==(fragment_run_entry_t const& a, fragment_run_entry_t const& b)
{
  return a.first_fragment_ == b.first_fragment_ &&
         a.first_fragment_timestamp_ == b.first_fragment_timestamp_ &&
         a.fragment_duration_ == b.fragment_duration_ &&
         a.discontinuity_indicator_ == b.discontinuity_indicator_;
}
bool operator==(asrt_t const& a, asrt_t const& b) { return a.entries_ == b.entries_; }
bool operator==(afrt_t const& a, afrt_t const& b)
{
  return a.timescale_ == b.timescale_ && a.entries_ == b.entries_;
}
// The round trips see no more than is compared here. A field added to a record needs a line in its
// operator, or losing it in writing or reading goes unnoticed.
bool operator==(abst_t const& a, abst_t const& b)
{
  return a.version_ == b.version_ && a.live_ == b.live_ && a.timescale_ == b.timescale_ &&
         a.current_media_time_ == b.current_media_time_ &&
         a.smpte_time_code_offset_ == b.smpte_time_code_offset_ &&
         a.segment_run_tables_ == b.segment_run_tables_ &&
         a.fragment_run_tables_ == b.fragment_run_tables_;
}
bool operator==(afra_entry_t const& a, afra_entry_t const& b)
{
  return a.time_ == b.time_ && a.offset_ == b.offset_;
}
bool operator==(afra_global_entry_t const& a, afra_global_entry_t const& b)
{
  return a.time_ == b.time_ && a.segment_ == b.segment_ && a.fragment_ == b.fragment_ &&
         a.afra_offset_ == b.afra_offset_ && a.offset_from_afra_ == b.offset_from_afra_;
}
bool operator==(afra_t const& a, afra_t const& b)
{
  return a.timescale_ == b.timescale_ && a.local_entries_ == b.local_entries_ &&
         a.global_entries_ == b.global_entries_;
}

} // namespace trov

namespace {

using namespace trov_test;
using namespace trov;
using trov_test::hex_of_bytes;

// The size and write functions both take the file's brands; one default value serves all the
// tests, so the two calls always agree on it.
trov::ftyp_t const brands;

// Each pair is the first segment of a run and the number of fragments in each of its segments.
asrt_t segment_runs(std::vector<std::pair<uint32_t, uint32_t>> const& runs)
{
  asrt_t asrt;
  for(auto const& r : runs)
    asrt.entries_.push_back({r.first, r.second});
  return asrt;
}

// The runs are stored exactly as given, an end marker {0, 0, 0, 0} included, without the merging
// that add_fragment does.
afrt_t fragment_runs(uint32_t timescale,
                     std::vector<trov::fragment_run_entry_t> const& runs)
{
  afrt_t afrt;
  afrt.timescale_ = timescale;
  afrt.entries_ = runs;
  return afrt;
}

// A live bootstrap in 1000 ticks: segments 1-2 of 3 fragments and segment 3
// of 2; fragments 1-4 of 4 s, fragment 5 of 2 s after a gap, then the end.
abst_t sample_bootstrap()
{
  abst_t abst(1000);
  abst.version_ = 7;
  abst.live_ = true;
  // 2^32 does not fit in 32 bits, so a media time cut to half its width would show.
  abst.current_media_time_ = 0x1'0000'0000ull;
  abst.smpte_time_code_offset_ = 3;
  // A run holds until the next one starts: segments 1 and 2 have 3 fragments each and segment 3
  // has 2, which makes 8.
  abst.segment_run_tables_.push_back(segment_runs({{1, 3}, {3, 2}}));
  // Fragments 1 to 4 cover 0 to 16000 and fragment 5 starts at 20000, so the gap is 4000 ticks
  // long.
  abst.fragment_run_tables_.push_back(fragment_runs(
    1000, {{1, 0, 4000, 0}, {5, 20000, 2000, 0}, {0, 0, 0, 0}}));
  return abst;
}

// The same bootstrap laid out by hand after the F4V bootstrap layout.
std::vector<uint8_t> sample_bootstrap_bytes()
{
  // After the full box header come the count of quality entries (0), the count of runs (2) and the
  // two runs.
  std::vector<uint8_t> const asrt = make_full_box(
    "asrt", 0, 0, box_bytes_t().u8(0).u32(2).u32(1).u32(3).u32(3).u32(2));
  // The discontinuity byte follows a run only where its duration is 0. That is why the end marker
  // takes 17 bytes and the two runs before it 16 each.
  std::vector<uint8_t> const afrt = make_full_box(
    "afrt", 0, 0,
    box_bytes_t().u32(1000).u8(0).u32(3)
      .u32(1).u64(0).u32(4000)
      .u32(5).u64(20000).u32(2000)
      .u32(0).u64(0).u32(0).u8(0));
  return make_full_box("abst", 0, 0,
                       box_bytes_t()
                         .u32(7)          // bootstrap info version
                         .u8(0x20)        // profile 0, live, no update
                         .u32(1000)       // timescale
                         .u64(0x1'0000'0000ull) // current media time
                         .u64(3)          // SMPTE time-code offset
                         .u8(0)           // movie identifier ""
                         .u8(0)           // server entries
                         .u8(0)           // quality entries
                         .u8(0)           // DRM data ""
                         .u8(0)           // metadata ""
                         .u8(1).bytes(asrt)
                         .u8(1).bytes(afrt));
}

// A box written into exactly the bytes its size function asks for.
template<typename Record>
std::vector<uint8_t> written(Record const& record,
                             uint64_t (*size)(trov::ftyp_t const&, Record const&),
                             uint64_t (*write)(trov::ftyp_t const&, Record const&,
                                               trov::memory_writer&))
{
  // The buffer is exactly as long as the size function says, and the write function has to report
  // the same count. The two must change together, or this expectation fails for every box written
  // here.
  std::vector<uint8_t> out(size(brands, record));
  trov::memory_writer writer(out.data(), out.size());
  EXPECT_EQ(write(brands, record, writer), out.size());
  return out;
}

std::vector<uint8_t> write_abst(abst_t const& abst)
{
  return written(abst, trov::abst_size, trov::abst_write);
}

abst_t read_abst(std::vector<uint8_t> const& bytes)
{
  // Takes the whole box, header included, so a missing box or one of another type is for abst_read
  // to report.
  return trov::abst_read(bytes.data(), bytes.data() + bytes.size());
}

std::vector<uint8_t> write_afra(afra_t const& afra)
{
  return written(afra, trov::afra_size, trov::afra_write);
}

afra_t read_afra_box(std::vector<uint8_t> const& bytes)
{
  afra_t afra;
  // Unlike abst_read, afra_read starts behind the 8 bytes of size and type, at the version and
  // flags.
  trov::afra_read(bytes.data() + 8, bytes.data() + bytes.size(), afra);
  return afra;
}

} // namespace

TEST(hds_bootstrap, bootstrap_has_the_published_layout_and_reads_back)
{
  abst_t const abst = sample_bootstrap();
  std::vector<uint8_t> const expected = sample_bootstrap_bytes();
  // 44 is the fixed part: 12 of header, 25 of fields up to the SMPTE offset, 5 single bytes for
  // the empty strings and counts, and one count for each kind of run table. The asrt is 17 + 2 * 8
  // bytes; the afrt is 21 + 3 * 16 and the discontinuity byte of its end marker.
  EXPECT_EQ(trov::abst_size(brands, abst), 44u + (17 + 16) + (21 + 3 * 16 + 1));
  EXPECT_EQ(hex_of_bytes(write_abst(abst)), hex_of_bytes(expected));
  EXPECT_TRUE(read_abst(expected) == abst);

  // Without run tables the fixed 44 bytes are all there is, both table counts being 0.
  abst_t const empty(90000);
  std::vector<uint8_t> const empty_bytes = write_abst(empty);
  EXPECT_EQ(empty_bytes.size(), 44u);
  EXPECT_TRUE(read_abst(empty_bytes) == empty);
}

TEST(hds_bootstrap, reader_skips_the_optional_tables_of_other_writers)
{
  // Server, quality, DRM and metadata entries and quality segment URL
  // modifiers, which this writer never emits.
  std::vector<uint8_t> const asrt = make_full_box(
    "asrt", 0, 0, box_bytes_t().u8(2).cstr("high").cstr("low").u32(1).u32(1).u32(5));
  std::vector<uint8_t> const afrt = make_full_box(
    "afrt", 0, 0, box_bytes_t().u32(90000).u8(1).cstr("high").u32(1)
                    .u32(1).u64(900).u32(180000));
  // 0xD0 sets the two profile bits and the update bit and leaves the live bit 0x20 clear. The
  // strings and their counts stand before the run tables, so one skipped wrongly would shift
  // everything behind it.
  std::vector<uint8_t> const bytes = make_full_box(
    "abst", 0, 0,
    box_bytes_t().u32(1).u8(0xD0).u32(90000).u64(0).u64(0)
      .cstr("movie").u8(2).cstr("http://a/").cstr("http://b/").u8(1).cstr("high")
      .cstr("drm").cstr("meta")
      .u8(1).bytes(asrt).u8(1).bytes(afrt));
  abst_t const abst = read_abst(bytes);
  EXPECT_FALSE(abst.live_);  // profile and update bits set, live bit clear
  EXPECT_EQ(abst.timescale_, 90000u);
  ASSERT_EQ(abst.segment_run_tables_.size(), 1u);
  EXPECT_TRUE(abst.segment_run_tables_[0] == segment_runs({{1, 5}}));
  ASSERT_EQ(abst.fragment_run_tables_.size(), 1u);
  // The run lasts 180000, so its box has no discontinuity byte and the reader has to leave the
  // indicator at 0.
  EXPECT_TRUE(abst.fragment_run_tables_[0] == fragment_runs(90000, {{1, 900, 180000, 0}}));
  EXPECT_EQ(abst.fragment_count(), 5u);
}

TEST(hds_bootstrap, random_access_box_has_the_published_layout_and_reads_back)
{
  afra_t local;
  local.timescale_ = 1000;
  // An offset of 2^32 needs the 64-bit form.
  local.local_entries_ = {{0, 100}, {2000, 0x1'0000'0000ull}};
  std::vector<uint8_t> const local_bytes = write_afra(local);
  // 12 bytes of header, 1 of flags, 4 of timescale and 4 of entry count make 21; a local entry is
  // a 64-bit time and a 64-bit offset.
  EXPECT_EQ(local_bytes.size(), 21u + 16 * 2);
  EXPECT_EQ(hex_of_bytes(local_bytes),
            hex_of_bytes(make_full_box("afra", 0, 0,
                                       box_bytes_t().u8(0xC0).u32(1000).u32(2)
                                         .u64(0).u64(100).u64(2000).u64(0x1'0000'0000ull))));
  EXPECT_TRUE(read_afra_box(local_bytes) == local);

  afra_t global = local;
  global.global_entries_ = {{4000, 1, 3, 77, 12}};
  std::vector<uint8_t> const global_bytes = write_afra(global);
  // Global entries add their own 4-byte count and, in the long form, 32 bytes each: time 8,
  // segment 4, fragment 4 and two offsets of 8.
  EXPECT_EQ(global_bytes.size(), 21u + 16 * 2 + 4 + 32);
  // The flags are the first byte after the 12-byte header. 0x80 stands for long ids, 0x40 for long
  // offsets and 0x20 for global entries, so the local box has 0xC0 and this one 0xE0.
  EXPECT_EQ(global_bytes[12], 0xE0);
  EXPECT_TRUE(read_afra_box(global_bytes) == global);

  // The short forms: 16-bit ids and 32-bit offsets.
  afra_t const short_form = read_afra_box(make_full_box(
    "afra", 0, 0, box_bytes_t().u8(0x20).u32(1000).u32(1).u64(5).u32(6)
                    .u32(1).u64(7).u16(2).u16(9).u32(10).u32(11)));
  // Compared as a record, not as bytes: the widths the box was stored with leave no trace in the
  // fields compared.
  afra_t expected;
  expected.timescale_ = 1000;
  expected.local_entries_ = {{5, 6}};
  expected.global_entries_ = {{7, 2, 9, 10, 11}};
  EXPECT_TRUE(short_form == expected);
}

TEST(hds_bootstrap, segment_of_a_fragment_ordinal)
{
  struct row_t
  {
    std::vector<std::pair<uint32_t, uint32_t>> runs_;
    uint32_t ordinal_;
    trov_result result_;
    uint32_t segment_;
  };
  // In {1, 3}, {5, 2} segments 1 to 4 take the ordinals 0 to 11, so 11 gives 1 + 11 / 3 = 4 and 12
  // opens segment 5. Ordinal 15 gives 5 + (15 - 12) / 2 = 6.
  row_t const rows[] = {
    {{{1, 3}, {5, 2}}, 0, TROV_OK, 1},
    {{{1, 3}, {5, 2}}, 11, TROV_OK, 4},
    {{{1, 3}, {5, 2}}, 12, TROV_OK, 5},
    {{{1, 3}, {5, 2}}, 15, TROV_OK, 6},  // the last run goes on
    {{}, 0, TROV_FRAGMENT_NOT_FOUND, 99},
    // Segments without fragments hold no ordinal and are never divided by.
    {{{1, 0}, {3, 2}}, 0, TROV_OK, 3},
    {{{1, 2}, {2, 0}}, 1, TROV_OK, 1},
    {{{1, 2}, {2, 0}}, 2, TROV_FRAGMENT_NOT_FOUND, 99},
    {{{7, 0}}, 0, TROV_FRAGMENT_NOT_FOUND, 99},
    // A segment number past 32 bits is not answered with a wrapped one.
    {{{0xFFFFFFFF, 1}}, 1, TROV_FRAGMENT_NOT_FOUND, 99},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(testing::Message() << "ordinal " << row.ordinal_ << " of "
                                    << row.runs_.size() << " runs");
    // No row expects 99 as a found segment, so seeing it afterwards proves that a failed lookup
    // left the output alone.
    uint32_t segment = 99;
    EXPECT_EQ(segment_runs(row.runs_).find_segment(row.ordinal_, segment), row.result_);
    EXPECT_EQ(segment, row.segment_);
  }
  // The last run counts as one segment here, 4 * 3 + 2 = 14, although find_segment goes on past
  // it.
  EXPECT_EQ(segment_runs({{1, 3}, {5, 2}}).fragment_count(), 14u);
  EXPECT_EQ(segment_runs({}).fragment_count(), 0u);
  EXPECT_EQ(sample_bootstrap().fragment_count(), 8u);
}

TEST(hds_bootstrap, fragment_covering_a_time)
{
  std::vector<trov::fragment_run_entry_t> const one_run = {{1, 0, 4000, 0}};
  std::vector<trov::fragment_run_entry_t> const with_end = {
    {1, 0, 4000, 0}, {5, 20000, 2000, 0}, {0, 0, 0, 0}};
  // Fragments of one tick that start at 100 bring out an error of one in either direction, and
  // give a time before the first run.
  std::vector<trov::fragment_run_entry_t> const ticks = {{10, 100, 1, 0}};
  struct row_t
  {
    std::vector<trov::fragment_run_entry_t> const* runs_;
    uint64_t t_;
    trov_result result_;
    uint32_t fragment_;
  };
  // The fragment is the run's first plus the whole durations since its start: 90000 gives 5 +
  // (90000 - 20000) / 2000 = 40, the end marker being passed over. 19999 lies in the gap after
  // fragment 4, which ends at 16000, and is answered with the next fragment, 5.
  row_t const rows[] = {
    {&one_run, 0, TROV_OK, 1},
    {&one_run, 3998, TROV_OK, 1},
    {&one_run, 3999, TROV_OK, 1},  // the last tick of fragment 1
    {&one_run, 4000, TROV_OK, 2},
    {&with_end, 19999, TROV_OK, 5},
    {&with_end, 20000, TROV_OK, 5},
    {&with_end, 21999, TROV_OK, 5},
    {&with_end, 22000, TROV_OK, 6},
    {&with_end, 90000, TROV_OK, 40},  // past the end: from the last run
    {&ticks, 99, TROV_FRAGMENT_NOT_FOUND, 77},
    {&ticks, 100, TROV_OK, 10},
    {&ticks, 105, TROV_OK, 15},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(testing::Message() << "t " << row.t_);
    uint32_t fragment = 77;
    EXPECT_EQ(fragment_runs(1000, *row.runs_).find_fragment(row.t_, fragment), row.result_);
    EXPECT_EQ(fragment, row.fragment_);
  }
  uint32_t untouched = 77;
  // A table without runs covers no time, and here too the output keeps its value.
  EXPECT_EQ(afrt_t().find_fragment(0, untouched), TROV_FRAGMENT_NOT_FOUND);
  EXPECT_EQ(untouched, 77u);
}

TEST(hds_bootstrap, runs_grow_only_when_the_duration_changes)
{
  afrt_t afrt;
  // 0 is the answer for a table without runs.
  EXPECT_EQ(afrt.first_fragment(), 0u);
  afrt.add_fragment(3, 0, 4000);
  // Same duration as fragment 3, so it extends that run and adds no entry; fragment 5 is shorter
  // and opens a new one.
  afrt.add_fragment(4, 4000, 4000);
  afrt.add_fragment(5, 8000, 2000);
  afrt.add_end_of_presentation();
  // A second call must not add a second marker.
  afrt.add_end_of_presentation();
  EXPECT_TRUE(afrt == fragment_runs(0, {{3, 0, 4000, 0}, {5, 8000, 2000, 0}, {0, 0, 0, 0}}));
  EXPECT_EQ(afrt.first_fragment(), 3u);
}

TEST(hds_bootstrap, damaged_bootstraps_are_refused)
{
  std::vector<uint8_t> const good = sample_bootstrap_bytes();
  // The bootstrap with its size field and one byte at `at` replaced.
  auto patched = [&](std::size_t at, uint8_t value, std::size_t keep) {
    // The cut comes first, so `at` has to be below `keep`.
    std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep));
    bytes[at] = value;
    // Written last, over whatever the patch put into the size field. With `at` = 0 the patch
    // therefore has no effect and the row tests the cut alone.
    trov::write_32(bytes.data(), static_cast<uint32_t>(keep));
    return bytes;
  };
  // 12 bytes of header, 25 of fields, 5 empty strings and counts, and the table count itself at
  // 42.
  std::size_t const asrt_at = 43;  // after the segment-run table count
  // Behind the 33 bytes of the asrt and the one-byte count of fragment-run tables.
  std::size_t const afrt_at = asrt_at + 33 + 1;
  struct row_t
  {
    char const* name_;
    std::vector<uint8_t> bytes_;
    trov_result code_;
    char const* text_;
  };
  // Each row breaks one thing in a bootstrap that otherwise reads well. The cuts follow the
  // layout: 30 bytes end inside the SMPTE offset, which spans 29 to 36; 38 end right after the
  // movie identifier's first letter; 40 leave a single zero byte for three server strings; 43 end
  // where the first of two run tables should begin.
  row_t const rows[] = {
    {"nothing", {}, TROV_415, "(Missing abst box)"},
    {"another box first", make_box("moov", {}), TROV_415, "(Expected abst box)"},
    {"abst timescale 0", [&] {
       std::vector<uint8_t> b = good;
       // The timescale follows the 12-byte header, the 4-byte version and the flag byte.
       trov::write_32(b.data() + 17, 0);
       return b;
     }(), TROV_415, "(Invalid timescale in abst box)"},
    {"afrt timescale 0", [&] {
       std::vector<uint8_t> b = good;
       trov::write_32(b.data() + afrt_at + 12, 0);
       return b;
     }(), TROV_415, "(Invalid timescale in afrt box)"},
    {"fields cut short", patched(0, 0, 30), TROV_415, "Box too short for its fields"},
    {"movie identifier unterminated", patched(37, 'x', 38), TROV_415, "Unterminated string"},
    {"server entries past the box", patched(38, 3, 40), TROV_415, "Unterminated string"},
    {"run tables missing", patched(42, 2, 43), TROV_415, "Missing child box"},
    {"segment runs past the box", [&] {
       std::vector<uint8_t> b = good;
       // The run count comes after the asrt header and the count of quality entries, 12 + 1 bytes
       // in.
       trov::write_32(b.data() + asrt_at + 13, 1000);
       return b;
     }(), TROV_415, "Entry count past box"},
    {"fragment runs past the box", [&] {
       std::vector<uint8_t> b = good;
       // One run more than there is: four need at least 64 bytes, and the three present take 49.
       trov::write_32(b.data() + afrt_at + 17, 4);
       return b;
     }(), TROV_415, "Entry count past box"},
    {"marker cut short", [&] {
       // Drops the discontinuity byte of the end marker. Both the bootstrap's and the afrt's size
       // have to shrink with it, or the row would fail for a box that overruns its parent.
       std::vector<uint8_t> b(good.begin(), good.end() - 1);
       trov::write_32(b.data(), static_cast<uint32_t>(b.size()));
       trov::write_32(b.data() + afrt_at, static_cast<uint32_t>(b.size() - afrt_at));
       return b;
     }(), TROV_415, "Box too short for its fields"},
    {"fragment table is not afrt", [&] {
       std::vector<uint8_t> b = good;
       b[afrt_at + 4] = 'x';
       return b;
     }(), TROV_415, "Expected afrt box"},
    {"segment table box past the bootstrap", [&] {
       std::vector<uint8_t> b = good;
       // The child claims 4096 bytes, far more than its parent holds. This is caught while finding
       // the box, not while reading its fields, hence the other result code.
       trov::write_32(b.data() + asrt_at, 0x1000);
       return b;
     }(), TROV_PREMATURE_END_OF_BOX, "Missing "},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name_);
    // The text is compared as well as the code, since nearly all rows share TROV_415 and one could
    // otherwise pass by failing somewhere else.
    trov_test::expect_failure_containing([&] { read_abst(row.bytes_); }, row.code_,
                                          row.text_);
  }
}

TEST(hds_bootstrap, damaged_random_access_boxes_are_refused)
{
  // In order: no local count at all; two local entries claimed and one present; a global count
  // with nothing behind it; a short global entry that stops after its time. The third count times
  // 32 bytes is 2^33, which would wrap to 0 in 32 bits and seem to fit.
  std::vector<uint8_t> const rows[] = {
    make_full_box("afra", 0, 0, box_bytes_t().u8(0xC0).u32(1000)),
    make_full_box("afra", 0, 0, box_bytes_t().u8(0xC0).u32(1000).u32(2).u64(0).u64(0)),
    make_full_box("afra", 0, 0, box_bytes_t().u8(0xE0).u32(1000).u32(0).u32(0x10000000)),
    make_full_box("afra", 0, 0, box_bytes_t().u8(0x20).u32(1000).u32(0).u32(1).u64(1)),
  };
  for(std::vector<uint8_t> const& bytes : rows)
  {
    SCOPED_TRACE(hex_of_bytes(bytes));
    trov_test::failure_text([&] { read_afra_box(bytes); }, TROV_415);
  }
}

namespace {

// The fragment files an HDS muxer wrote: segment and fragment number of
// every "<stream>Seg<S>-Frag<N>" in `dir`, by fragment number.
std::map<uint32_t, uint32_t> fragment_files(std::string const& dir, std::string const& stream)
{
  // Keyed by fragment, so walking the map goes in fragment order and its first element is the
  // first fragment.
  std::map<uint32_t, uint32_t> segment_of_fragment;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  // A directory that cannot be opened looks like one without fragments; the caller's minimum of
  // three files catches both.
  if(!d)
    return segment_of_fragment;
  while(dirent const* entry = ::readdir(d.get()))
  {
    unsigned segment = 0;
    unsigned fragment = 0;
    // `stream` becomes part of the format, so it must not contain a percent sign. Other names,
    // such as the bootstrap file's, do not yield both numbers and are passed over.
    if(std::sscanf(entry->d_name, (stream + "Seg%u-Frag%u").c_str(), &segment, &fragment) == 2)
      segment_of_fragment[fragment] = segment;
  }
  return segment_of_fragment;
}

// The time of a fragment file's first FLV tag (24-bit time and its 8-bit
// extension), in milliseconds: the file is an `mdat` of FLV tags.
uint64_t first_tag_time(std::vector<uint8_t> const& fragment)
{
  trov::box_reader const reader(fragment.data(), fragment.size());
  auto const mdat = reader.find(trov::make_fourcc("mdat"));
  EXPECT_TRUE(mdat != reader.end());
  // The expectation above does not stop the function, so a missing box must not be dereferenced
  // here. An FLV tag header is 11 bytes long.
  if(mdat == reader.end() || (*mdat).get_payload_size() < 11)
    return UINT64_MAX;
  uint8_t const* tag = (*mdat).get_payload_data();
  // The extension byte comes last in the tag but holds the top 8 bits: bytes 4 to 7 of 00 07 D0 00
  // give 2000 ms.
  return (uint64_t(tag[7]) << 24) | (uint64_t(tag[4]) << 16) | (uint64_t(tag[5]) << 8) | tag[6];
}

} // namespace

TEST(hds_bootstrap, reads_the_bootstrap_of_ffmpegs_hds_muxer)
{
  if(!have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  // The spaces around the name keep a longer muxer name that contains it from matching.
  if(run_command("ffmpeg -hide_banner -muxers 2>/dev/null").find(" hds ") == std::string::npos)
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg has no hds muxer");

  // 7 s with a key frame every second, cut into fragments of at least 2 s:
  // three of 2 s and a shorter last one.
  temp_dir_t dir;
  std::string const in = dir.file("in.mp4");
  std::string const out = dir.file("hds");
  run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
              "-i testsrc=size=160x120:rate=25 -t 7 -c:v libx264 -g 25 '" + in + "'");
  // The streams are copied, so cuts can fall only on the key frames made above. The minimum
  // duration is in microseconds.
  run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + in +
              "' -c copy -f hds -min_frag_duration 2000000 '" + out + "'");

  std::vector<uint8_t> const bytes = read_bytes(out + "/stream0.abst");
  abst_t const abst = read_abst(bytes);
  std::map<uint32_t, uint32_t> const files = fragment_files(out, "stream0");
  // The code below needs this to hold: it dereferences files.begin(), and its last loop counts
  // from 1 up to the number of starts, which an empty list would never meet.
  ASSERT_GE(files.size(), 3u);
  ASSERT_EQ(abst.segment_run_tables_.size(), 1u);
  ASSERT_EQ(abst.fragment_run_tables_.size(), 1u);
  asrt_t const& segments = abst.segment_run_tables_[0];
  afrt_t const& fragments = abst.fragment_run_tables_[0];
  EXPECT_EQ(abst.fragment_count(), files.size());
  EXPECT_EQ(fragments.first_fragment(), files.begin()->first);

  // Every fragment written is found in its segment, and from its first and
  // last tick (one before the next fragment's start) by time.
  std::vector<uint64_t> starts;
  for(auto const& file : files)
  {
    SCOPED_TRACE(testing::Message() << "fragment " << file.first);
    uint32_t segment = 0;
    // find_segment takes an ordinal counted from 0, not a fragment number, so the number of the
    // first fragment is subtracted.
    EXPECT_EQ(segments.find_segment(file.first - fragments.first_fragment(), segment), TROV_OK);
    EXPECT_EQ(segment, file.second);
    std::ostringstream name;
    name << out << "/stream0Seg" << file.second << "-Frag" << file.first;
    // Tag times are in milliseconds and the table is searched in its own timescale.
    uint64_t const start = first_tag_time(read_bytes(name.str())) * fragments.timescale_ / 1000;
    uint32_t fragment = 0;
    EXPECT_EQ(fragments.find_fragment(start, fragment), TROV_OK);
    EXPECT_EQ(fragment, file.first);
    starts.push_back(start);
  }
  for(std::size_t i = 1; i != starts.size(); ++i)
  {
    uint32_t fragment = 0;
    EXPECT_EQ(fragments.find_fragment(starts[i] - 1, fragment), TROV_OK);
    // The tick before start i belongs to fragment i - 1 counted from the first, which takes the
    // files to be numbered without gaps.
    EXPECT_EQ(fragment, files.begin()->first + i - 1) << "last tick before " << starts[i];
  }

  // The muxer leaves out every optional table, as this writer does: the
  // bootstrap written again is the muxer's, byte for byte.
  EXPECT_EQ(hex_of_bytes(write_abst(abst)), hex_of_bytes(bytes));
}
