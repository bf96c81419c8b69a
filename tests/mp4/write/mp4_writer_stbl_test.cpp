/*
 * Builds sample tables in the model, writes them and checks the bytes through the reading views or
 * against sizes worked out by hand. Each output buffer is sized beforehand from stbl_size,
 * subs_size or a known figure, so the size and write functions must agree for the same model and
 * brands. The tests look at which child boxes appear and in what order, at values too wide for
 * their field, at protected sample entries, and at auxiliary information whose file offset depends
 * on where the writer stands.
 */
#include "mp4/write/mp4_writer_stbl.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/mp4_writer_movie_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using trov::make_fourcc;
using trov::stbl_t;
using trov_test::box_of;
using trov_test::write_exactly;

// For tests in which the brands play no part. Size and write each take the brands, so both must be
// handed the same ones.
trov::ftyp_t const no_brands;

std::vector<uint8_t> stbl_bytes(stbl_t const& stbl)
{
  // The size is fixed before stbl_write runs, and the lambda hands back stbl_write's own count so
  // that the two can be compared.
  return write_exactly(trov::stbl_size(no_brands, stbl), [&](trov::memory_writer& w) {
    return trov::stbl_write(no_brands, stbl, w);
  });
}

// The types of the children of the stbl box, in order.
std::vector<std::string> child_types(std::vector<uint8_t> const& stbl)
{
  std::vector<std::string> types;
  // Walks the payload of the outer box, so only direct children are listed: stsd appears, the
  // sample entries inside it do not.
  for(trov::box_reader::box_t const box : trov::box_reader(box_of(stbl)))
    types.push_back(trov::fourcc_to_string(box.type()));
  return types;
}

// A sample table with every table filled: two descriptions, composition
// offsets, sync samples and sub-samples.
stbl_t full_table()
{
  // The tables agree on four samples: stts 3 + 1, ctts 1 + 2 + 1, four sizes, and stsc with two
  // samples in chunk 0 and one each in chunks 1 and 2, matching the three offsets. A change to one
  // table should be followed in the others.
  stbl_t stbl;
  auto avc = std::make_shared<trov::unknown_sample_entry_t>(make_fourcc("abcd"));
  avc->data_ = {1, 2, 3};
  stbl.stsd_.sample_entries_.push_back(avc);
  // No data bytes here, so an empty entry is covered beside the one with three.
  stbl.stsd_.sample_entries_.push_back(
    std::make_shared<trov::unknown_sample_entry_t>(make_fourcc("efgh")));
  stbl.stts_.entries_ = {{3, 1000}, {1, 500}};
  // Version 1 makes the offsets signed, which the -1000 below needs.
  stbl.ctts_.version_ = 1;
  stbl.ctts_.entries_ = {{1, 2000}, {2, -1000}, {1, 0}};
  // first_chunk_ counts from 0 in the model, while the box in the file counts from 1. The
  // description index counts from 1 in both, so {1, 1, 2} reads: from the second chunk on, one
  // sample per chunk, description 2.
  stbl.stsc_.entries_ = {{0, 2, 1}, {1, 1, 2}};
  for(uint32_t size : {10u, 20u, 30u, 40u})
    stbl.stsz_.add_sample(size);
  // 0xFFFFFFFF is the largest offset an stco entry can hold.
  stbl.stco_.offsets_ = {48, 4096, 0xFFFFFFFF};
  // With all_sync_ set no stss would be written. The entries are sample indexes counted from 0.
  stbl.stss_.all_sync_ = false;
  stbl.stss_.entries_ = {0, 2};
  // 70000 does not fit the 16-bit sub-sample size of version 0, so the 32-bit one of version 1 is
  // needed.
  stbl.subs_.version_ = 1;
  stbl.subs_.entries_ = {{1, {{70000, 1, 0, 7}, {5, 2, 1, 0}}}, {3, {{9, 0, 0, 0}}}};
  return stbl;
}

TEST(writer_stbl, every_table_round_trips_through_its_view)
{
  // The box type comes from the model, so type and last offset are chosen together: 0xFFFFFFFF
  // still fits stco, 0x100000000 + 17 needs the 64-bit entries of co64.
  struct
  {
    char const* name;
    uint32_t stco_type;
    uint64_t last_offset;
  } const cases[] = {{"stco", make_fourcc("stco"), 0xFFFFFFFF},
                     {"co64", make_fourcc("co64"), 0x100000000ull + 17}};
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    stbl_t stbl = full_table();
    stbl.stco_.type_ = c.stco_type;
    stbl.stco_.offsets_.back() = c.last_offset;
    std::vector<uint8_t> const bytes = stbl_bytes(stbl);
    EXPECT_EQ(child_types(bytes),
              (std::vector<std::string>{"stsd", "stts", "ctts", "stsc", "stsz", c.name,
                                        "stss", "subs"}));

    // A handler without entry classes reads every entry as unknown.
    stbl_t back(trov::stbl_i(box_of(bytes)), make_fourcc("zzzz"));
    trov_test::read_sample_tables(box_of(bytes), back);
    // The size assertions end the test before an index below could run past a table that came back
    // short.
    ASSERT_EQ(back.stsd_.sample_entries_.size(), 2u);
    // stsd_ is indexed from 1, like sample_description_index_.
    for(uint32_t i = 1; i <= 2; ++i)
      EXPECT_EQ(back.stsd_[i].compare(stbl.stsd_[i]), 0);
    // A cast to a reference throws std::bad_cast if the entry came back as another class, which
    // fails the test.
    auto const& unknown = dynamic_cast<trov::unknown_sample_entry_t const&>(back.stsd_[1]);
    EXPECT_EQ(unknown.data_, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(back.stts_.entries_.size(), 2u);
    EXPECT_EQ(back.stts_.entries_[1].sample_count_, 1u);
    EXPECT_EQ(back.stts_.entries_[1].sample_delta_, 500u);
    EXPECT_EQ(back.ctts_.version_, 1u);
    ASSERT_EQ(back.ctts_.entries_.size(), 3u);
    EXPECT_EQ(back.ctts_.entries_[1].sample_offset_, -1000);
    ASSERT_EQ(back.stsc_.entries_.size(), 2u);
    EXPECT_EQ(back.stsc_.entries_[1].first_chunk_, 1u);
    EXPECT_EQ(back.stsc_.entries_[1].sample_description_index_, 2u);
    EXPECT_EQ(back.stsz_.entries_, stbl.stsz_.entries_);
    EXPECT_EQ(back.stsz_.sample_count_, 4u);
    EXPECT_EQ(back.stco_.type_, c.stco_type);
    EXPECT_EQ(back.stco_.offsets_, stbl.stco_.offsets_);
    EXPECT_EQ(back.stss_.entries_, stbl.stss_.entries_);

    trov::stbl_i const view(box_of(bytes));
    trov::subs_i const subs(*view.subs_);
    EXPECT_EQ(subs.get_version(), 1u);
  }
}

TEST(writer_stbl, optional_boxes_follow_the_model)
{
  // An stss_size of 0 stands for no stss box. A box that is there takes 16 bytes plus 4 per sync
  // sample, so {0, 3} gives 24. An stsz with differing sizes takes 20 bytes plus 4 per sample, so
  // four samples give 36.
  struct
  {
    char const* name;
    bool all_sync;
    std::vector<uint32_t> sync;
    uint32_t constant_size;
    std::vector<std::string> children;
    uint64_t stss_size;
    uint64_t stsz_size;
  } const cases[] = {
    // Every sample a sync sample: no stss at all.
    {"all sync", true, {}, 0, {"stsd", "stts", "stsc", "stsz", "stco"}, 0, 36},
    // No sync sample: an stss that lists none.
    {"no sync", false, {}, 0, {"stsd", "stts", "stsc", "stsz", "stco", "stss"}, 16, 36},
    {"some sync", false, {0, 3}, 0, {"stsd", "stts", "stsc", "stsz", "stco", "stss"}, 24, 36},
    // A constant size is 20 bytes whatever the count.
    {"constant size", true, {}, 188, {"stsd", "stts", "stsc", "stsz", "stco"}, 0, 20},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    stbl_t stbl;
    stbl.stss_.all_sync_ = c.all_sync;
    stbl.stss_.entries_ = c.sync;
    // The sizes 100 to 103 differ, which forces a size per sample; 188 four times over can be
    // stored as one constant.
    for(int i = 0; i != 4; ++i)
      stbl.stsz_.add_sample(c.constant_size != 0 ? c.constant_size : 100u + i);
    std::vector<uint8_t> const bytes = stbl_bytes(stbl);
    EXPECT_EQ(child_types(bytes), c.children);
    trov::box_reader const children(box_of(bytes));
    auto const stss = children.find(make_fourcc("stss"));
    // find gives end() for a missing box, which must not be dereferenced, so absence is turned
    // into 0 first.
    EXPECT_EQ(stss == children.end() ? 0 : (*stss).size(), c.stss_size);
    EXPECT_EQ((*children.find(make_fourcc("stsz"))).size(), c.stsz_size);
    if(stss != children.end())
    {
      EXPECT_EQ(trov::stss_i(*stss).size(), c.sync.size());
    }
  }
}

TEST(writer_stbl, subs_sizes_follow_the_version)
{
  // 16 bytes are the full box header and the entry count, 6 the sample delta and the sub-sample
  // count. Two sub-samples then take 8 bytes each in version 0 and 10 in version 1, whose size
  // field is 4 bytes instead of 2: 38 and 42 in all.
  struct
  {
    uint8_t version;
    uint64_t size;
  } const cases[] = {{0, 16 + 6 + 16}, {1, 16 + 6 + 20}};
  for(auto const& c : cases)
  {
    SCOPED_TRACE(int(c.version));
    trov::subs_t subs;
    subs.version_ = c.version;
    subs.entries_ = {{4, {{300, 1, 0, 9}, {12, 0, 1, 0}}}};
    // An assertion, because c.size also sizes the buffer for the write that follows.
    ASSERT_EQ(trov::subs_size(no_brands, subs), c.size);
    std::vector<uint8_t> const bytes = write_exactly(c.size, [&](trov::memory_writer& w) {
      return trov::subs_write(no_brands, subs, w);
    });
    trov::subs_i const view(box_of(bytes));
    EXPECT_EQ(view.get_version(), c.version);
    // The first sample delta counts from 0: sample 4.
    EXPECT_EQ(trov::read_32(bytes.data() + 16), 4u);
  }

  // A 16-bit size cannot hold 70000: refused, not cut.
  trov::subs_t wide;
  wide.entries_ = {{1, {{70000, 0, 0, 0}}}};
  // subs_size is called outside expect_check, so it has to accept the wide value; the refusal
  // comes from subs_write.
  std::vector<uint8_t> out(trov::subs_size(no_brands, wide));
  trov::memory_writer writer(out.data(), out.size());
  trov_test::expect_check([&] { trov::subs_write(no_brands, wide, writer); }, TROV_500,
                           "subsample.size_ <= UINT16_MAX", "trov::subs_write");
}

TEST(writer_stbl, an_stco_offset_past_32_bits_is_refused_not_cut)
{
  // 0x100000000 is one more than UINT32_MAX. The type is left at its default, and the writer does
  // not change over to co64 by itself: whoever fills the model has to choose it.
  stbl_t stbl;
  stbl.stco_.offsets_ = {0x100000000ull};
  std::vector<uint8_t> out(trov::stbl_size(no_brands, stbl));
  trov::memory_writer writer(out.data(), out.size());
  trov_test::expect_check([&] { trov::stbl_write(no_brands, stbl, writer); }, TROV_500,
                           "largest <= UINT32_MAX", "trov::{anonymous}::stco_write");
}

TEST(writer_stbl, a_protected_entry_carries_its_sinfs_and_trailing_boxes)
{
  stbl_t stbl;
  auto entry = std::make_shared<trov::unknown_sample_entry_t>(make_fourcc("encv"));
  entry->data_ = {9, 9};
  // Two schemes on one entry, so that writing just the first sinf would show up in the size.
  for(uint32_t scheme : {make_fourcc("cenc"), make_fourcc("cbcs")})
  {
    trov::sinf_t sinf;
    sinf.original_format_ = make_fourcc("avc1");
    sinf.schm_ = trov::schm_t(scheme, 1, 0);
    sinf.schi_ = trov::dash_tenc_to_bin(trov::tenc_t(1, 16, trov::uint128_t(1, 2)));
    entry->sinfs_.push_back(sinf);
  }
  entry->other_boxes_ = trov_test::make_box("free", std::vector<uint8_t>(2, 0));
  // 8 bytes of header and 2 of payload: the 10 added to the expected size below.
  ASSERT_EQ(entry->other_boxes_.size(), 10u);
  stbl.stsd_.sample_entries_.push_back(entry);

  std::vector<uint8_t> const bytes = stbl_bytes(stbl);
  trov::stbl_i const view(box_of(bytes));
  trov::stsd_i const stsd(*view.stsd_);
  trov::box_reader::box_t const written = *stsd.begin();
  // The entry's own size leaves out its sinfs and trailing boxes, so they are added here.
  uint64_t const expected = entry->size(no_brands) +
                            trov::sinf_size(no_brands, entry->sinfs_[0]) +
                            trov::sinf_size(no_brands, entry->sinfs_[1]) + 10;
  EXPECT_EQ(written.size(), expected);
  EXPECT_EQ(trov::read_32(written.data()), expected);
}

TEST(writer_stbl, auxiliary_information_lands_where_saio_points_whatever_the_brands)
{
  stbl_t stbl;
  for(uint32_t size : {10u, 20u})
    stbl.stsz_.add_sample(size);
  // Different fill bytes tell the two samples apart, so swapped data or an offset that is one byte
  // out is noticed.
  std::vector<uint8_t> const first(8, 0xA1);
  std::vector<uint8_t> const second(8, 0xB2);
  stbl.aux_info_.samples_ = {first, second};

  trov::ftyp_t piff_only;
  piff_only.set_major_brand(make_fourcc("piff"), 1);
  for(trov::ftyp_t const& brands : {no_brands, piff_only})
  {
    // The stbl sits 100 bytes into the file: saio counts from the file.
    uint64_t const lead = 100;
    uint64_t const size = trov::stbl_size(brands, stbl);
    std::vector<uint8_t> file(lead + size);
    trov::memory_writer writer(file.data(), file.size());
    // Moves the writer to 100 before the stbl starts. An offset counted from the start of the stbl
    // would come out 100 too small.
    writer.fill(lead, 0);
    EXPECT_EQ(trov::stbl_write(brands, stbl, writer), size);
    ASSERT_EQ(writer.tell(), file.size());

    // The lead is dropped for parsing only; the offset from saio has to index file, not bytes.
    std::vector<uint8_t> const bytes(file.begin() + lead, file.end());
    EXPECT_EQ(child_types(bytes),
              (std::vector<std::string>{"stsd", "stts", "stsc", "stsz", "stco",
                                        "saiz", "saio", "senc"}));
    trov::stbl_i const view(box_of(bytes));
    trov::sample_aux_i const aux(*view.saio_, *view.saiz_);
    ASSERT_EQ(aux.size(), 2u);
    EXPECT_EQ(aux.get_sample_size(1), 8u);
    uint64_t const offset = aux.get_sample_offset(0);
    // Keeps the iterators below inside the file: two samples of 8 bytes are read from offset.
    ASSERT_LE(offset + 16, file.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + 8), first);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + offset + 8, file.begin() + offset + 16), second);
  }
}

} // namespace
