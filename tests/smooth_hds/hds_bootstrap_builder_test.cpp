// The bootstrap of fragment timelines, checked on the written box: the
// records go through abst_write and the bytes are decoded here by a walk
// of their own (not by the reader under test elsewhere), so a builder and
// a writer that agree on a wrong layout cannot pass together.
#include "smooth_hds/hds_bootstrap_builder.h"

#include "core/mp4_memory_writer.h"
#include "mp4/mp4_writer.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace trov;

// ---------------------------------------------------------------------------
// An independent decoder of the abst box layout.

struct decoded_entry_t
{
  // Number of the first fragment the entry covers; the entry holds until the next one starts.
  uint32_t first;
  uint64_t timestamp;
  uint32_t duration;
  // Present only for zero-duration entries; -1 otherwise.
  int indicator;
};

struct decoded_abst_t
{
  uint32_t version = 0;
  bool live = false;
  uint32_t timescale = 0;
  uint64_t current_media_time = 0;
  uint64_t smpte = 0;
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> segment_runs;
  std::vector<uint32_t> fragment_timescales;
  std::vector<std::vector<decoded_entry_t>> fragment_runs;
};

// Reads big-endian fields from the half-open range pos_ to last_ and throws instead of leaving it.
// It keeps a reference to the bytes, so the vector must outlive the walk and the walks made by
// child().
class byte_walk_t
{
public:
  byte_walk_t(std::vector<uint8_t> const& bytes, std::size_t first, std::size_t last)
    : bytes_(bytes), pos_(first), last_(last)
  {
  }

  uint64_t read(int n)
  {
    // Checked before a byte is taken, so a field that is too long fails here and does not pick up
    // bytes of the box behind it.
    if(pos_ + static_cast<std::size_t>(n) > last_)
      throw std::runtime_error("read past the box at " + std::to_string(pos_));
    uint64_t v = 0;
    for(int i = 0; i != n; ++i)
      v = v << 8 | bytes_[pos_++];
    return v;
  }

  std::string read_type()
  {
    std::string type;
    for(int i = 0; i != 4; ++i)
      type += static_cast<char>(read(1));
    return type;
  }

  void skip_string()
  {
    // The terminating zero is consumed too. A string without one runs into the bounds check of
    // read() and throws.
    while(read(1) != 0)
    {
    }
  }

  // A count byte, then that many zero-terminated strings; a count of 0 takes just the one byte.
  void skip_strings()
  {
    for(uint64_t n = read(1); n != 0; --n)
      skip_string();
  }

  // A child box: its type must be `type`; returns a walk over its body.
  byte_walk_t child(char const* type)
  {
    // The size field counts its own four bytes and the four of the type, so the body starts at
    // start + 8.
    std::size_t const start = pos_;
    uint64_t const size = read(4);
    std::string const actual = read_type();
    // A size below 8 could not cover the header. That also turns down the special sizes 0 and 1 of
    // the box format, which this walk does not handle.
    if(actual != type || size < 8 || start + size > last_)
      throw std::runtime_error("expected a " + std::string(type) + " box, got " + actual);
    // The parent steps over the whole child at once, so its position does not depend on how much
    // of the child is read.
    pos_ = start + size;
    return byte_walk_t(bytes_, start + 8, start + size);
  }

  bool at_end() const { return pos_ == last_; }

private:
  std::vector<uint8_t> const& bytes_;
  std::size_t pos_;
  std::size_t last_;
};

// Walks the box field by field in file order. The at_end checks on the file, on each run table and
// on the box itself catch surplus bytes, while missing ones make read() throw.
decoded_abst_t decode_abst(std::vector<uint8_t> const& bytes)
{
  byte_walk_t file(bytes, 0, bytes.size());
  byte_walk_t abst = file.child("abst");
  EXPECT_TRUE(file.at_end());
  decoded_abst_t d;
  EXPECT_EQ(abst.read(4), 0u); // version and flags
  d.version = static_cast<uint32_t>(abst.read(4));
  uint64_t const flags = abst.read(1);
  // Bit 0x20 is the live flag; the check after it wants the other seven bits to be zero.
  d.live = (flags & 0x20) != 0;
  EXPECT_EQ(flags & ~uint64_t(0x20), 0u) << "profile and update bits";
  d.timescale = static_cast<uint32_t>(abst.read(4));
  d.current_media_time = abst.read(8);
  d.smpte = abst.read(8);
  abst.skip_string();  // movie identifier
  abst.skip_strings(); // server entries
  abst.skip_strings(); // quality entries
  abst.skip_string();  // DRM data
  abst.skip_string();  // metadata
  for(uint64_t n = abst.read(1); n != 0; --n)
  {
    byte_walk_t asrt = abst.child("asrt");
    EXPECT_EQ(asrt.read(4), 0u);
    asrt.skip_strings();
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    // Each run is a pair: the first segment, then the number of fragments per segment.
    for(uint64_t k = asrt.read(4); k != 0; --k)
    {
      uint32_t const first = static_cast<uint32_t>(asrt.read(4));
      runs.emplace_back(first, static_cast<uint32_t>(asrt.read(4)));
    }
    EXPECT_TRUE(asrt.at_end());
    d.segment_runs.push_back(runs);
  }
  for(uint64_t n = abst.read(1); n != 0; --n)
  {
    byte_walk_t afrt = abst.child("afrt");
    EXPECT_EQ(afrt.read(4), 0u);
    d.fragment_timescales.push_back(static_cast<uint32_t>(afrt.read(4)));
    afrt.skip_strings();
    std::vector<decoded_entry_t> entries;
    for(uint64_t k = afrt.read(4); k != 0; --k)
    {
      decoded_entry_t e;
      e.first = static_cast<uint32_t>(afrt.read(4));
      e.timestamp = afrt.read(8);
      e.duration = static_cast<uint32_t>(afrt.read(4));
      // The indicator byte is in the box only when the duration is 0. Reading it at other times
      // would shift every later entry by one byte.
      e.indicator = e.duration == 0 ? static_cast<int>(afrt.read(1)) : -1;
      entries.push_back(e);
    }
    EXPECT_TRUE(afrt.at_end());
    d.fragment_runs.push_back(entries);
  }
  EXPECT_TRUE(abst.at_end());
  return d;
}

// Sizes the buffer with abst_size and then writes into it. The count returned by abst_write must
// equal that size, so the two functions are checked against each other on every case.
std::vector<uint8_t> written_abst(abst_t const& abst)
{
  ftyp_t const brands;
  std::vector<uint8_t> out(abst_size(brands, abst));
  memory_writer writer(out.data(), out.size());
  EXPECT_EQ(abst_write(brands, abst, writer), out.size());
  return out;
}

// ---------------------------------------------------------------------------
// Timelines of runs (t, d, r) as they are, gaps included.

struct run_t
{
  // A run starts at t and holds r + 1 fragments of duration d, as r counts the repeats after the
  // first. A d of 0 stands for a gap in these cases.
  uint64_t t;
  uint64_t d;
  uint32_t r;
};

fragment_timeline_t timeline(uint64_t first_sequence_number, std::vector<run_t> const& runs)
{
  fragment_timeline_t tl;
  tl.timescale_ = 1000;
  tl.first_sequence_number_ = first_sequence_number;
  for(run_t const& r : runs)
  {
    tl.times_.push_back(fragment_run_t{r.t, r.d, r.r});
    // The fragment count has to be kept in step with the runs by hand: {0, 2000, 4} adds 5.
    tl.size_ += r.r + 1;
  }
  return tl;
}

fragment_timelines_t timelines(std::vector<fragment_timeline_t> list)
{
  fragment_timelines_t result;
  result.timelines_ = std::move(list);
  return result;
}

// Zero duration with indicator 0, the entry that closes the table of a finished presentation.
constexpr decoded_entry_t end_of_presentation{0, 0, 0, 0};

// One input and the tables expected from it. The expected version is the number of the last
// fragment, and an indicator of -1 means that the entry has none.
struct bootstrap_case_t
{
  char const* name;
  fragment_timelines_t input;
  bool live;
  bool ended;
  uint32_t version;
  uint64_t current_media_time;
  std::vector<std::pair<uint32_t, uint32_t>> segment_runs;
  std::vector<decoded_entry_t> fragment_runs;
};

std::vector<bootstrap_case_t> bootstrap_cases()
{
  // Five fragments of 2000 fill 0 to 10000 and one of 3000 follows, so there are 6 fragments, the
  // last one starts at 10000 and the end is at 13000.
  fragment_timelines_t const two_runs =
    timelines({timeline(0, {{0, 2000, 4}, {10000, 3000, 0}})});
  // In the gap cases the two missing fragments keep their numbers, 3 and 4, so the media goes on
  // at 5, and the gap entry takes the start of the next run (8000) as its time. With two timelines
  // the second carries on the numbering of the first: its fragment is 3, although its own first
  // sequence number is 7.
  return {
    {"vod: current time at the end, end-of-presentation marker", two_runs, false, false, 6,
     13000, {{1, 6}}, {{1, 0, 2000, -1}, {6, 10000, 3000, -1}, end_of_presentation}},
    {"live: current time at the last fragment's start, no marker", two_runs, true, false, 6,
     10000, {{1, 6}}, {{1, 0, 2000, -1}, {6, 10000, 3000, -1}}},
    {"live and ended: the marker comes back", two_runs, true, true, 6, 10000, {{1, 6}},
     {{1, 0, 2000, -1}, {6, 10000, 3000, -1}, end_of_presentation}},
    {"gap whose start differs from the next run: indicator 3",
     timelines({timeline(0, {{0, 2000, 1}, {4000, 0, 1}, {8000, 2000, 0}})}), false, false, 5,
     10000, {{1, 5}},
     {{1, 0, 2000, -1}, {3, 8000, 0, 3}, {5, 8000, 2000, -1}, end_of_presentation}},
    {"gap that starts where the next run starts: indicator 1",
     timelines({timeline(0, {{0, 2000, 1}, {4000, 0, 1}, {4000, 2000, 0}})}), false, false, 5,
     6000, {{1, 5}},
     {{1, 0, 2000, -1}, {3, 4000, 0, 1}, {5, 4000, 2000, -1}, end_of_presentation}},
    {"two timelines: indicator 2 carries the end of the first",
     timelines({timeline(0, {{0, 2000, 1}}), timeline(7, {{10000, 2000, 0}})}), false, false, 3,
     12000, {{1, 3}},
     {{1, 0, 2000, -1}, {3, 4000, 0, 2}, {3, 10000, 2000, -1}, end_of_presentation}},
    {"first sequence number 9 numbers the first fragment 10",
     timelines({timeline(9, {{0, 2000, 2}})}), true, false, 12, 4000, {{1, 3}},
     {{10, 0, 2000, -1}}},
    {"equal durations after a jump in time stay apart",
     timelines({timeline(0, {{0, 2000, 0}, {5000, 2000, 1}})}), true, false, 3, 7000, {{1, 3}},
     {{1, 0, 2000, -1}, {2, 2000, 0, 2}, {2, 5000, 2000, -1}}},
    {"a last timeline without runs gives an empty bootstrap",
     timelines({timeline(0, {{0, 2000, 1}}), timeline(0, {})}), false, false, 0, 0, {}, {}},
  };
}

TEST(hds_bootstrap_builder, written_bootstraps_decode_to_the_expected_tables)
{
  for(bootstrap_case_t const& c : bootstrap_cases())
  {
    SCOPED_TRACE(c.name);
    abst_t const abst = abst_create(c.input, c.live, c.ended);
    decoded_abst_t const d = decode_abst(written_abst(abst));
    EXPECT_EQ(d.version, c.version);
    EXPECT_EQ(d.live, c.live);
    EXPECT_EQ(d.timescale, 1000u);
    EXPECT_EQ(d.current_media_time, c.current_media_time);
    EXPECT_EQ(d.smpte, 0u);
    // These stop the test on a wrong count, because front() on an empty list is undefined.
    ASSERT_EQ(d.segment_runs.size(), 1u);
    ASSERT_EQ(d.fragment_runs.size(), 1u);
    EXPECT_EQ(d.fragment_timescales.front(), 1000u);
    EXPECT_EQ(d.segment_runs.front(), c.segment_runs);
    std::vector<decoded_entry_t> const& entries = d.fragment_runs.front();
    ASSERT_EQ(entries.size(), c.fragment_runs.size());
    for(std::size_t i = 0; i != entries.size(); ++i)
    {
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(entries[i].first, c.fragment_runs[i].first);
      EXPECT_EQ(entries[i].timestamp, c.fragment_runs[i].timestamp);
      EXPECT_EQ(entries[i].duration, c.fragment_runs[i].duration);
      EXPECT_EQ(entries[i].indicator, c.fragment_runs[i].indicator);
    }
  }
}

TEST(hds_bootstrap_builder, the_offset_moves_every_timestamp)
{
  asrt_t asrt;
  afrt_t afrt;
  // The first timeline ends at 5000 + 2 * 2000 = 9000. Less the offset of 5000, the entries lie at
  // 0, 4000 (the discontinuity) and 7000.
  fragment_timelines_t const input =
    timelines({timeline(0, {{5000, 2000, 1}}), timeline(0, {{12000, 2000, 0}})});
  EXPECT_EQ(fill_run_tables(asrt, afrt, input, 5000), 3u);
  ASSERT_EQ(afrt.entries_.size(), 3u);
  EXPECT_EQ(afrt.entries_[0].first_fragment_timestamp_, 0u);
  EXPECT_EQ(afrt.entries_[1].first_fragment_timestamp_, 4000u);
  EXPECT_EQ(afrt.entries_[1].discontinuity_indicator_, 2u);
  EXPECT_EQ(afrt.entries_[2].first_fragment_timestamp_, 7000u);
  EXPECT_EQ(fill_run_tables(asrt, afrt, fragment_timelines_t(), 0), 0u);
}

// A run of a billion fragments is one entry, added in one step.
TEST(hds_bootstrap_builder, long_runs_are_added_without_walking_each_fragment)
{
  // 999999999 repeats make 1000000000 fragments, which end at 2000 * 1000000000. The two entries
  // are the run and the end marker.
  abst_t const abst =
    abst_create(timelines({timeline(0, {{0, 2000, 999999999}})}), false, false);
  EXPECT_EQ(abst.version_, 1000000000u);
  EXPECT_EQ(abst.current_media_time_, 2000000000000u);
  ASSERT_EQ(abst.fragment_run_tables_.front().entries_.size(), 2u);
}

TEST(hds_bootstrap_builder, values_the_tables_cannot_hold_fail_naming_the_field)
{
  // 2^32, the first value that does not fit a 32-bit field.
  uint64_t const big = uint64_t(std::numeric_limits<uint32_t>::max()) + 1;
  trov_test::expect_failure_containing(
    [&] { abst_create(timelines({timeline(0, {{0, big, 0}})}), false, false); }, TROV_500,
    "fragment duration");
  // Numbering starts one above the first sequence number, so 2^32 - 1 gives the first fragment the
  // number 2^32.
  trov_test::expect_failure_containing(
    [&] { abst_create(timelines({timeline(big - 1, {{0, 2000, 0}})}), false, false); },
    TROV_500, "fragment number");
  // The first run still fits with 0xFFFFFFF1 fragments; the 0x21 of the second take the count to
  // 0x100000012.
  trov_test::expect_failure_containing(
    [&] { abst_create(timelines({timeline(0, {{0, 2000, 0xFFFFFFF0u}, {1, 2000, 0x20}})}), false, false); },
    TROV_500, "fragment number");
  // A list without a timeline is an error, unlike a last timeline without runs, which gives an
  // empty bootstrap.
  trov_test::expect_failure_containing(
    [&] { abst_create(fragment_timelines_t(), false, false); }, TROV_500,
    "empty()");
  trov_test::expect_failure_containing(
    [&] {
      asrt_t asrt;
      afrt_t afrt;
      // The start of 1000 less the offset of 2000 would be negative, which the unsigned timestamps
      // cannot hold.
      fill_run_tables(asrt, afrt, timelines({timeline(0, {{1000, 2000, 0}})}), 2000);
    },
    TROV_500, "lies before offset");
}

} // namespace
