/*
 * Round-trips the two kinds of index box, an mfra with its tfra tables and a sidx, through the
 * writer and the reader views. A test fills a model, sizes it, writes it into a buffer of that
 * size and compares the bytes, or the values the views return, with the model. Values sit on and
 * just past field limits, to pin down when the wider box version is chosen and when the write is
 * refused. The last test hands the sidx to muxjs, so its layout is also checked by a reader other
 * than the views.
 */
#include "mp4/write/mp4_writer_index.h"

#include "mp4/mp4_views_index.h"
#include "mp4/mp4_writer_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

// The size function sets the buffer length, and the count returned by the write is compared with
// it, so a disagreement between mfra_size and mfra_write shows up in the tests that get their
// bytes here.
std::vector<uint8_t> mfra_bytes(mfra_t const& mfra)
{
  return written(mfra_size(mfra), [&](memory_writer& w) {
    EXPECT_EQ(mfra_write(mfra, w), mfra_size(mfra));
  });
}

std::vector<uint8_t> sidx_bytes(sidx_t const& sidx)
{
  return written(sidx_size(sidx), [&](memory_writer& w) {
    EXPECT_EQ(sidx_write(sidx, w), sidx_size(sidx));
  });
}

// The arguments are the two fields that decide the sidx version. The second reference carries the
// largest values that fit, a 31-bit size and a 28-bit SAP delta. The muxjs test repeats these
// values as literals, so a change here needs one there.
sidx_t two_references(uint64_t earliest_presentation_time, uint64_t first_offset)
{
  sidx_t sidx;
  sidx.reference_id_ = 1;
  sidx.timescale_ = 90000;
  sidx.earliest_presentation_time_ = earliest_presentation_time;
  sidx.first_offset_ = first_offset;
  sidx.references_ = {{0, 123456, 180000, 1, 1, 0},
                      {1, 0x7FFFFFFF, 90000, 0, 3, 0x0FFFFFFF}};
  return sidx;
}

// The condition is matched as text inside the failure message, so the strings in the case tables
// have to follow the wording of the writer's checks, down to variable names and spaces.
void expect_fails(std::function<void()> const& f, std::string const& condition)
{
  trov_test::expect_failure_containing(f, TROV_500, "failed '" + condition + "'");
}

} // namespace

TEST(mp4_writer_index, tfra_version_and_sizes_by_value)
{
  struct case_t
  {
    char const* name_;
    tfra_t::entry_t entry_;
    uint32_t number_size_;
    uint8_t version_;
    uint64_t entry_bytes_;
  };
  // An entry has two 4-byte fields in version 0 or two 8-byte ones in version 1, then three
  // numbers of number_size_ bytes: 4 + 4 + 3 = 11, 8 + 8 + 3 = 19, 8 + 3 * 2 = 14, 8 + 3 * 4 = 20.
  // One value past 32 bits widens both time and offset. Numbers are stored plus one, so 0xFFFE
  // becomes 0xFFFF, the most two bytes hold.
  std::vector<case_t> const cases = {
    {"32-bit values", {0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0}, 1, 0, 11},
    {"time past 32 bits", {0x100000000ull, 1, 0, 0, 0}, 1, 1, 19},
    {"moof offset past 32 bits", {1, 0x100000000ull, 0, 0, 0}, 1, 1, 19},
    {"two-byte numbers", {5, 6, 0xFFFE, 0x100, 0xFF}, 2, 0, 14},
    {"four-byte numbers", {5, 6, 0xFFFFFFFE, 1, 2}, 4, 0, 20},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    tfra_t tfra(3);
    tfra.traf_number_size_ = c.number_size_;
    tfra.trun_number_size_ = c.number_size_;
    tfra.sample_number_size_ = c.number_size_;
    tfra.entries_ = {c.entry_, c.entry_};
    mfra_t mfra;
    mfra.tfras_.push_back(tfra);
    std::vector<uint8_t> const bytes = mfra_bytes(mfra);
    // The mfra header takes 8 bytes, the tfra up to its entries 24, and the closing mfro 16. With
    // 11-byte entries the total is 8 + 24 + 22 + 16 = 70.
    EXPECT_EQ(bytes.size(), 8 + 24 + 2 * c.entry_bytes_ + 16);

    mfra_i const read(box_of(bytes));
    auto const tfra_box = *read.find_tfra(3);
    EXPECT_EQ(tfra_box.size(), 24 + 2 * c.entry_bytes_);
    tfra_i const view(tfra_box);
    EXPECT_EQ(view.get_version(), c.version_);
    EXPECT_EQ(view.get_traf_number_size(), c.number_size_);
    EXPECT_EQ(view.get_sample_number_size(), c.number_size_);
    ASSERT_EQ(view.size(), 2u);
    tfra_t::entry_t const back = *view.begin();
    EXPECT_EQ(back.time_, c.entry_.time_);
    EXPECT_EQ(back.moof_offset_, c.entry_.moof_offset_);
    EXPECT_EQ(back.traf_number_, c.entry_.traf_number_);
    EXPECT_EQ(back.trun_number_, c.entry_.trun_number_);
    EXPECT_EQ(back.sample_number_, c.entry_.sample_number_);
  }
}

TEST(mp4_writer_index, one_byte_numbers_and_32_bit_times)
{
  tfra_t tfra(1);
  // The number sizes are not set, so they stay at one byte, which the box stores as size minus
  // one: the size word is zero. The three 0-based zeros are written as 01 01 01.
  tfra.entries_ = {{1000, 2000, 0, 0, 0}};
  mfra_t mfra;
  mfra.tfras_.push_back(tfra);
  // The tfra is 24 + 11 = 35 bytes, 0x23, and the mfra 8 + 35 + 16 = 59, 0x3b. Both sizes appear
  // in the expected text.
  std::vector<uint8_t> const bytes = mfra_bytes(mfra);
  // mfra header, tfra header (full box, track, size word, count), one entry.
  EXPECT_EQ(trov_test::hex_of_bytes(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 8 + 35)),
            "00000023" "74667261" "00000000" "00000001" "00000000" "00000001"
            "000003e8" "000007d0" "010101");
  // mfro closes with the size of the whole mfra.
  EXPECT_EQ(trov_test::hex_of_bytes(std::vector<uint8_t>(bytes.end() - 16, bytes.end())),
            "000000106d66726f00000000" "0000003b");
  EXPECT_EQ(bytes.size(), 0x3bu);
}

TEST(mp4_writer_index, mfra_of_several_tracks_reads_back)
{
  mfra_t mfra;
  // Even i go to track 1 and odd i to track 2, 150 entries each. The traf number climbs to 299, so
  // it outgrows one byte on the way, and the number sizes are left to add_entry.
  for(uint32_t i = 0; i != 300; ++i)
    mfra.add_entry(1 + i % 2, tfra_t::entry_t{uint64_t(i) * 1000, uint64_t(i) << 20,
                                              i, 0, i % 3});
  std::vector<uint8_t> const bytes = mfra_bytes(mfra);
  mfra_i const read(box_of(bytes));
  for(uint32_t track_id : {1u, 2u})
  {
    tfra_i const view(*read.find_tfra(track_id));
    ASSERT_EQ(view.size(), 150u);
    // Track 1 starts at i = 0 and track 2 at i = 1. Stepping by 2 follows the order of the
    // add_entry calls, so the loop also checks that entries keep their order.
    uint32_t i = track_id - 1;
    for(tfra_t::entry_t const& e : view)
    {
      EXPECT_EQ(e.time_, uint64_t(i) * 1000);
      EXPECT_EQ(e.moof_offset_, uint64_t(i) << 20);
      EXPECT_EQ(e.traf_number_, i);
      EXPECT_EQ(e.sample_number_, i % 3);
      i += 2;
    }
  }
  // A number of 255 is stored as 256: the builder gave it two bytes.
  EXPECT_EQ(tfra_i(*read.find_tfra(2)).get_traf_number_size(), 2u);
}

TEST(mp4_writer_index, numbers_that_do_not_fit_their_size_fail)
{
  struct case_t
  {
    tfra_t::entry_t entry_;
    // One size is used for all three numbers. In the last two cases it lies outside 1 to 4, and
    // the traf size is the one whose check is reported.
    uint32_t size_;
    char const* condition_;
  };
  // The stored number is the 0-based one plus one.
  std::vector<case_t> const cases = {
    {{0, 0, 0xFF, 0, 0}, 1, "number_fits(entry.traf_number_, tfra.traf_number_size_)"},
    {{0, 0, 0, 0xFFFF, 0}, 2, "number_fits(entry.trun_number_, tfra.trun_number_size_)"},
    {{0, 0, 0, 0, 0xFFFFFFFF}, 4,
     "number_fits(entry.sample_number_, tfra.sample_number_size_)"},
    {{0, 0, 0, 0, 0}, 5, "tfra.traf_number_size_ >= 1 && tfra.traf_number_size_ <= 4"},
    {{0, 0, 0, 0, 0}, 0, "tfra.traf_number_size_ >= 1 && tfra.traf_number_size_ <= 4"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.condition_);
    tfra_t tfra(1);
    tfra.traf_number_size_ = tfra.trun_number_size_ = tfra.sample_number_size_ = c.size_;
    tfra.entries_ = {c.entry_};
    mfra_t mfra;
    mfra.tfras_.push_back(tfra);
    // Sizing happens outside expect_fails, so mfra_size has to return even for a number size of 0
    // or 5. The refusal is expected from mfra_write.
    std::vector<uint8_t> buffer(mfra_size(mfra));
    memory_writer writer(buffer.data(), buffer.size());
    expect_fails([&] { mfra_write(mfra, writer); }, c.condition_);
  }
}

TEST(mp4_writer_index, sidx_version_by_value_and_reads_back)
{
  struct case_t
  {
    char const* name_;
    uint64_t earliest_presentation_time_;
    uint64_t first_offset_;
    uint8_t version_;
  };
  // Time and offset share one version, so either of them reaching 2^32 widens both, 8 bytes in
  // all. With two 12-byte references the box is 32 + 24 = 56 or 40 + 24 = 64 bytes.
  std::vector<case_t> const cases = {
    {"32-bit values", 0xFFFFFFFF, 0xFFFFFFFF, 0},
    {"time of 2^32", 0x100000000ull, 0, 1},
    {"offset of 2^32", 0, 0x100000000ull, 1},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    sidx_t const sidx = two_references(c.earliest_presentation_time_, c.first_offset_);
    std::vector<uint8_t> const bytes = sidx_bytes(sidx);
    EXPECT_EQ(bytes.size(), (c.version_ ? 40u : 32u) + 12 * 2);
    sidx_i const read(box_of(bytes));
    EXPECT_EQ(read.get_version(), c.version_);
    EXPECT_EQ(read.get_reference_id(), 1u);
    EXPECT_EQ(read.get_timescale(), 90000u);
    EXPECT_EQ(read.get_earliest_presentation_time(), c.earliest_presentation_time_);
    EXPECT_EQ(read.get_first_offset(), c.first_offset_);
    ASSERT_EQ(read.size(), 2u);
    // The view's iterator moves in step with the model's references and is advanced only while
    // another one follows, so it is not stepped past the last.
    auto it = read.begin();
    for(sidx_t::reference_t const& r : sidx.references_)
    {
      sidx_i::reference_t const back = *it;
      EXPECT_EQ(back.reference_type_, r.reference_type_);
      EXPECT_EQ(back.referenced_size_, r.referenced_size_);
      EXPECT_EQ(back.subsegment_duration_, r.subsegment_duration_);
      EXPECT_EQ(back.starts_with_sap_, r.starts_with_sap_);
      EXPECT_EQ(back.sap_type_, r.sap_type_);
      EXPECT_EQ(back.sap_delta_time_, r.sap_delta_time_);
      if(it.index() + 1 != read.size())
        ++it;
    }
  }
}

// Each change puts one field of an otherwise valid sidx one past its limit, so the failure can be
// pinned to the check named in the case.
TEST(mp4_writer_index, sidx_fields_that_do_not_fit_fail)
{
  struct case_t
  {
    char const* condition_;
    void (*change_)(sidx_t&);
  };
  std::vector<case_t> const cases = {
    {"reference.referenced_size_ <= 0x7FFFFFFF",
     [](sidx_t& s) { s.references_[0].referenced_size_ = 0x80000000u; }},
    {"reference.sap_delta_time_ <= 0x0FFFFFFF",
     [](sidx_t& s) { s.references_[1].sap_delta_time_ = 0x10000000u; }},
    {"reference.sap_type_ <= 7", [](sidx_t& s) { s.references_[0].sap_type_ = 8; }},
    {"reference.reference_type_ <= 1",
     [](sidx_t& s) { s.references_[0].reference_type_ = 2; }},
    {"reference.starts_with_sap_ <= 1",
     [](sidx_t& s) { s.references_[0].starts_with_sap_ = 2; }},
    {"sidx.references_.size() <= UINT16_MAX",
     [](sidx_t& s) { s.references_.resize(65536); }},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.condition_);
    sidx_t sidx = two_references(0, 0);
    c.change_(sidx);
    // sidx_size has to accept the out-of-range model, 65536 references included, since only the
    // write runs inside expect_fails.
    std::vector<uint8_t> buffer(sidx_size(sidx));
    memory_writer writer(buffer.data(), buffer.size());
    expect_fails([&] { sidx_write(sidx, writer); }, c.condition_);
  }
  // The largest count is fine.
  sidx_t most = two_references(0, 0);
  // The references added by the resize are value-initialized and have to pass the same checks. The
  // size is 32 + 786420 = 786452 bytes.
  most.references_.resize(65535);
  EXPECT_EQ(sidx_bytes(most).size(), 32u + 12 * 65535);
}

TEST(mp4_writer_index, muxjs_reads_the_sidx_we_write)
{
  std::string const reason = muxjs_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);
  temp_dir_t dir;
  // One time below 2^32 and one exactly at it, so muxjs gets to parse both sidx versions.
  for(uint64_t time : {uint64_t(5000), uint64_t(0x100000000ull)})
  {
    std::string const path = dir.file("sidx.mp4");
    write_bytes(path, sidx_bytes(two_references(time, 64)));
    ptree const tree = muxjs_inspect(path);
    // The tree holds array items as unnamed children, so the box is the second half of the first
    // pair. The file contains nothing but the sidx.
    ptree const& box = tree.get_child("boxes").begin()->second;
    EXPECT_EQ(box.get<std::string>("type"), "sidx");
    EXPECT_EQ(box.get<int>("version"), time > UINT32_MAX ? 1 : 0);
    EXPECT_EQ(box.get<uint32_t>("timescale"), 90000u);
    EXPECT_EQ(box.get<uint64_t>("earliestPresentationTime"), time);
    EXPECT_EQ(box.get<uint64_t>("firstOffset"), 64u);
    std::vector<ptree> refs;
    for(auto const& r : box.get_child("references"))
      refs.push_back(r.second);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].get<uint32_t>("referencedSize"), 123456u);
    EXPECT_EQ(refs[0].get<uint32_t>("subsegmentDuration"), 180000u);
    EXPECT_EQ(refs[0].get<bool>("startsWithSap"), true);
    EXPECT_EQ(refs[1].get<int>("referenceType"), 1);
    EXPECT_EQ(refs[1].get<uint32_t>("referencedSize"), 0x7FFFFFFFu);
    EXPECT_EQ(refs[1].get<int>("sapType"), 3);
    EXPECT_EQ(refs[1].get<uint32_t>("sapDeltaTime"), 0x0FFFFFFFu);
  }
}
