/*
 * Checks table_i, a bounds-checked view that reads big-endian entries straight from a byte range.
 * The tests build their input with be32s and pass the range, an entry count and a stride in bytes
 * to the view. They cover reading and searching, iterators used after their table is gone, and the
 * errors for a bad count or index.
 */
#include "mp4/mp4_table_view.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace trov;

namespace {

std::vector<uint8_t> be32s(std::vector<uint32_t> const& values)
{
  std::vector<uint8_t> out;
  // The highest byte goes first, so 10 becomes 00 00 00 0a.
  for(uint32_t v : values)
    for(int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<uint8_t>(v >> shift));
  return out;
}

TEST(table_i, reads_entries_and_searches_like_a_random_access_range)
{
  std::vector<uint8_t> const bytes = be32s({10, 20, 30, 40});
  table_i<be32_entry> const table(bytes.data(), bytes.data() + bytes.size(), 4, 4);
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table[3], 40u);
  EXPECT_EQ(std::vector<uint32_t>(table.begin(), table.end()),
            (std::vector<uint32_t>{10, 20, 30, 40}));
  // No entry equals 25, so the search stops at the first larger one, 30 at index 2.
  auto const it = std::lower_bound(table.begin(), table.end(), 25u);
  EXPECT_EQ(it.index(), 2u);
  EXPECT_EQ(*it, 30u);
  EXPECT_EQ(table.end() - table.begin(), 4);
}

TEST(table_i, iterators_outlive_the_table_value)
{
  std::vector<uint8_t> const bytes = be32s({7, 8});
  // Declared outside the block, as is bytes, so only the table is destroyed before the iterator is
  // used.
  table_i<be32_entry>::const_iterator it;
  {
    table_i<be32_entry> const table(bytes.data(), bytes.data() + bytes.size(), 2, 4);
    it = table.begin();
  }
  ++it;
  EXPECT_EQ(*it, 8u);
}

TEST(table_i, entries_past_the_box_or_past_the_count_fail)
{
  std::vector<uint8_t> const bytes = be32s({1, 2, 3});
  uint8_t const* first = bytes.data();
  uint8_t const* last = first + bytes.size();
  std::string const exceeds =
    "first <= last && table_fits(static_cast<uint64_t>(last - first), 0, "
    "count, stride) && \"Table exceeds its box\"";
  std::string const where = "trov::table_i<Traits>::table_i";
  trov_test::expect_check([&] { table_i<be32_entry>(first, last, 4, 4); },
                           TROV_500, exceeds, where);
  // A count whose product with the stride overflows 32 bits.
  trov_test::expect_check(
    [&] { table_i<be32_entry>(first, last, 0x40000001u, 4); }, TROV_500,
    exceeds, where);
  // Two 8-byte entries need 16 bytes, but the range has 12.
  trov_test::expect_check([&] { table_i<be64_entry>(first, last, 2, 8); },
                           TROV_500, exceeds, where);
  try
  {
    // Three entries fill the 12 bytes exactly, so construction passes and index 3 is what throws.
    table_i<be32_entry> const table(first, last, 3, 4);
    (void)table[3];
    ADD_FAILURE() << "no exception";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_500);
    EXPECT_NE(std::string(e.what()).find("index < count_"), std::string::npos);
  }
  EXPECT_TRUE(table_fits(24, 8, 2, 8));
  EXPECT_FALSE(table_fits(24, 8, 3, 8));
  // Even with no entries, the 8 bytes before the table must fit.
  EXPECT_FALSE(table_fits(4, 8, 0, 8));
  EXPECT_FALSE(table_fits(UINT64_MAX, 0, UINT64_MAX, 2));
}

} // namespace
