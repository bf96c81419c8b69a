// Coalescing the resource ranges of a response.

#include "io/byte_ranges.h"
#include "io/memory_handler_io.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

using namespace trov_test::io;

using bytes_t = std::vector<uint8_t>;
using range_list_t = std::vector<std::pair<uint64_t, uint64_t>>;

// Gives each run as a half-open (begin, end) pair in the order of bucket_files_. The order is kept
// on purpose: the vectors are compared whole, so a run in the wrong place fails a row as a wrong
// bound does.
range_list_t runs_of(trov::byte_ranges_t const& entry)
{
  range_list_t runs;
  for(auto const* run : entry.bucket_files_)
    runs.emplace_back(run->offset_, run->offset_ + run->size_);
  return runs;
}

/// A chain with one file link per (begin, end) range, each over an
/// implementation of its own, as a writer of separate samples makes them.
trov::unique_buckets_ptr chain_of(trov_handler_io_t* handler,
                                  range_list_t const& ranges)
{
  auto buckets = trov::buckets_create();
  // The size is unsigned, so a range must not end before it begins.
  for(auto const& range : ranges)
    buckets_insert_tail(buckets.get(),
                        bucket_t::file_create(handler, range.first,
                                              range.second - range.first));
  return buckets;
}

// Adds one chain, coalesces it and returns the runs of its only handler. No link is read, so the
// ranges may reach far past the handler's 10 bytes: these rows are about arithmetic alone.
range_list_t coalesce(range_list_t const& ranges)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(10));
  auto buckets = chain_of(&handler, ranges);
  auto map = trov::byte_ranges_map_t::create(context.get());
  map->add(buckets.get());
  map->coalesce();
  return runs_of(*map->map_.at(&handler));
}

TEST(byte_ranges, coalesce_table)
{
  struct row_t { char const* name; range_list_t ranges; range_list_t runs; };
  // In the first row 50-80 lies inside 0-100, and 200-300 follows a gap of 100, so the run grows
  // to 300. 9000 is 8700 past that end, more than 8192, so it opens a second run. Both limits are
  // inclusive: 8492 - 300 = 8192 still joins.
  std::vector<row_t> const rows = {
    { "contained, extended, apart",
      { { 0, 100 }, { 50, 80 }, { 200, 300 }, { 9000, 9100 } },
      { { 0, 300 }, { 9000, 9100 } } },
    { "gap of exactly 8192 joins", { { 0, 300 }, { 8492, 8500 } }, { { 0, 8500 } } },
    { "gap of 8193 does not", { { 0, 300 }, { 8493, 8500 } },
      { { 0, 300 }, { 8493, 8500 } } },
    { "unsorted input", { { 9000, 9100 }, { 0, 100 } },
      { { 0, 100 }, { 9000, 9100 } } },
    { "span of exactly 0x400000 joins",
      { { 0, 0x200000 }, { 0x200000, 0x400000 } }, { { 0, 0x400000 } } },
    { "span of 0x400001 does not",
      { { 0, 0x200000 }, { 0x200000, 0x400001 } },
      { { 0, 0x200000 }, { 0x200000, 0x400001 } } },
    { "too long from the same start opens a run at that start",
      { { 0, 10 }, { 0, 0x400001 } }, { { 0, 10 }, { 0, 0x400001 } } },
    { "duplicates", { { 5, 10 }, { 5, 10 } }, { { 5, 10 } } },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(coalesce(row.ranges), row.runs);
  }
}

TEST(byte_ranges, merge_repoints_links_to_runs_and_fetches_once_per_run)
{
  context_t context;
  auto const bytes = pattern(20000);
  memory_handler_t a(context.get(), "file:///m/a.mp4", bytes);
  memory_handler_t b(context.get(), "http://h/b.mp4", bytes);

  // Coalesces to 0-300 and 9000-9100. The two ranges of b are 10 bytes apart and become 1000-1030.
  range_list_t const ranges_a = { { 0, 100 }, { 50, 80 }, { 200, 300 }, { 9000, 9100 } };
  auto chain_a = chain_of(&a, ranges_a);
  auto chain_b = chain_of(&b, { { 1000, 1010 }, { 1020, 1030 } });
  // A second chain of the same response, with a heap link in between.
  auto chain_c = chain_of(&a, { { 9050, 9060 } });
  // Goes in at the head, so the file link stays last and head_->prev() finds it below.
  buckets_insert_head(chain_c.get(), bucket_t::heap_create("hdr", 3));

  auto map = trov::byte_ranges_map_t::create(context.get());
  // All three chains are added before the runs are formed, and links are repointed only after
  // that: merge looks for runs that already hold the link's range.
  map->add(chain_a.get());
  map->add(chain_b.get());
  map->add(chain_c.get());
  map->coalesce();
  map->merge(chain_a.get());
  map->merge(chain_b.get());
  map->merge(chain_c.get());
  // Entries are kept per handler, so chain_c shares the entry of chain_a.
  EXPECT_EQ(map->map_.size(), 2u);

  // Links of one run share its implementation, with offsets inside it.
  std::set<trov::bucket_base_t*> bases_a;
  // The list is a ring closed by head_, which is no link itself; coming back to it ends the walk.
  for(bucket_t* l = chain_a->head_->next(); l != chain_a->head_; l = l->next())
    bases_a.insert(l->bucket_base());
  EXPECT_EQ(bases_a.size(), 2u);
  // The link for 200-300. Its run starts at 0, so the offset inside the run is still 200.
  bucket_t* third = chain_a->head_->next()->next()->next();
  EXPECT_EQ(third->offset(), 200u);
  EXPECT_EQ(third->size(), 100u);
  EXPECT_EQ(chain_c->head_->prev()->bucket_base(),
            chain_a->head_->prev()->bucket_base());
  // 9050 less the run's start at 9000.
  EXPECT_EQ(chain_c->head_->prev()->offset(), 50u);

  map.reset(); // the runs live on through the links

  // The content follows the links, not the runs: bytes 50 to 79 appear twice, giving 330 bytes in
  // all, though they are fetched once.
  bytes_t expected;
  for(auto const& r : ranges_a)
    expected.insert(expected.end(), bytes.begin() + r.first, bytes.begin() + r.second);
  EXPECT_EQ(contents(chain_a.get()), expected);
  contents(chain_b.get());
  contents(chain_c.get());
  ASSERT_EQ(a.fetched_.size(), 2u);
  EXPECT_EQ(a.fetched_[0].offset, 0u);
  EXPECT_EQ(a.fetched_[0].size, 300u);
  EXPECT_EQ(a.fetched_[1].offset, 9000u);
  EXPECT_EQ(a.fetched_[1].size, 100u);
  ASSERT_EQ(b.fetched_.size(), 1u);
  // From 1000 to 1030, with the gap of 10 bytes fetched along.
  EXPECT_EQ(b.fetched_[0].size, 30u);
}

TEST(byte_ranges, merge_takes_the_run_that_holds_the_whole_range)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(0x500000));
  // Two runs start at 0: the short one and the one that was too long.
  auto chain = chain_of(&handler, { { 0, 10 }, { 0, 0x400001 } });
  auto map = trov::byte_ranges_map_t::create(context.get());
  map->add(chain.get());
  map->coalesce();
  map->merge(chain.get());
  auto const& runs = map->map_.at(&handler)->bucket_files_;
  ASSERT_EQ(runs.size(), 2u);
  // Both runs start at 0, so the start alone cannot choose between them. The long range needs
  // runs[1], as its end lies beyond the 10 bytes of runs[0].
  EXPECT_EQ(chain->head_->next()->bucket_base(), runs[0]);
  EXPECT_EQ(chain->head_->prev()->bucket_base(), runs[1]);
}

TEST(byte_ranges, merge_checks)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(10000));
  // The only run is 100-200. Below, 50 lies before it, so no run starts at or before that offset,
  // while 150-250 starts inside it but ends 50 bytes too far.
  auto added = chain_of(&handler, { { 100, 200 } });
  auto map = trov::byte_ranges_map_t::create(context.get());
  map->add(added.get());
  map->coalesce();

  // A range that was never added: before the first run, or past its end.
  auto before = chain_of(&handler, { { 50, 60 } });
  expect_assertion([&] { map->merge(before.get()); },
                   "iter != bucket_files_.begin()", "trov::byte_ranges_t::merge");
  auto past = chain_of(&handler, { { 150, 250 } });
  expect_assertion([&] { map->merge(past.get()); },
                   "end <= bucket_file->offset_ + bucket_file->size_",
                   "Invalid merged map range");
}

TEST(byte_ranges, other_kinds_are_left_alone)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(100));
  auto buckets = trov::buckets_create();
  buckets_insert_tail(buckets.get(), bucket_t::heap_create("abc", 3));
  bucket_t* read = bucket_t::file_create(&handler, 0, 10);
  uint8_t const* data;
  uint64_t size;
  read->read(&data, &size); // now IOBF
  buckets_insert_tail(buckets.get(), read);
  // Noted after the read, which changes the kind of the link, so the comparison at the end covers
  // only add, coalesce and merge.
  trov::bucket_base_t* base = read->bucket_base();

  auto map = trov::byte_ranges_map_t::create(context.get());
  map->add(buckets.get());
  EXPECT_TRUE(map->map_.empty());
  // With nothing added, coalesce and merge must also cope with an empty map.
  map->coalesce();
  map->merge(buckets.get());
  EXPECT_EQ(read->bucket_base(), base);
}

} // namespace
