/*
 * Checks how subs_t::insert builds its list of subsample entries: when it adds one, when it raises
 * the version and which sample index it refuses.
 */
#include "codec/sample_records.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

using namespace trov;

namespace {

std::vector<subs_t::subsample_t> units(std::vector<uint32_t> const& sizes)
{
  std::vector<subs_t::subsample_t> out;
  for(uint32_t size : sizes)
  {
    subs_t::subsample_t s;
    s.size_ = size;
    out.push_back(s);
  }
  return out;
}

// A sample whose list equals the previous one adds nothing, so five inserts leave entries for
// samples 1, 3 and 4. An empty list after a filled one needs its own entry.
TEST(subs_insert, equal_neighbours_share_one_entry)
{
  subs_t subs;
  subs.insert(1, units({10, 20}));
  subs.insert(2, units({10, 20}));
  subs.insert(3, units({10, 21}));
  subs.insert(4, units({}));
  subs.insert(5, units({}));
  ASSERT_EQ(subs.entries_.size(), 3u);
  EXPECT_EQ(subs.entries_[0].sample_index_, 1u);
  EXPECT_EQ(subs.entries_[1].sample_index_, 3u);
  EXPECT_EQ(subs.entries_[2].sample_index_, 4u);
  EXPECT_TRUE(subs.entries_[2].subsamples_.empty());
  EXPECT_EQ(subs.version_, 0u);
}

// The changes to other add up, so each insert differs from the one before in a single field.
TEST(subs_insert, every_field_counts_for_equality)
{
  subs_t subs;
  subs.insert(1, units({10}));
  auto other = units({10});
  other[0].codec_specific_parameters_ = 1;
  subs.insert(2, other);
  other[0].discardable_ = 1;
  subs.insert(3, other);
  other[0].priority_ = 1;
  subs.insert(4, other);
  EXPECT_EQ(subs.entries_.size(), 4u);
}

// 0xFFFF is the largest 16-bit size. Once raised, the version stays at 1 even for small sizes.
TEST(subs_insert, large_sizes_need_version_1)
{
  subs_t subs;
  subs.insert(1, units({0xFFFF}));
  EXPECT_EQ(subs.version_, 0u);
  subs.insert(2, units({0x10000}));
  EXPECT_EQ(subs.version_, 1u);
  subs.insert(3, units({1}));
  EXPECT_EQ(subs.version_, 1u);
}

// The index is checked before the list is touched.
TEST(subs_insert, sample_index_is_one_based)
{
  subs_t subs;
  trov_test::expect_failure_containing([&] { subs.insert(0, units({1})); },
                                        TROV_500, "sample_index >= 1U");
  EXPECT_TRUE(subs.entries_.empty());
}

} // namespace
