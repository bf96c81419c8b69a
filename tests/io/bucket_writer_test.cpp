// Appending with bucket_writer and consuming with bucket_reader.

#include "io/bucket_writer.h"
#include "io/memory_handler_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace trov_test::io;

using bytes_t = std::vector<uint8_t>;

// Reads the chain through contents(). The tests call this several times on the same chain and go
// on using it, so reading must leave the links in place.
std::string text_of(buckets_t* buckets)
{
  bytes_t const bytes = contents(buckets);
  return std::string(bytes.begin(), bytes.end());
}

// The chain is a ring with head_ as its sentinel, so the walk stops on coming back to it. An empty
// link would show up as a 0, so the expected lists also pin that no empty link was added.
std::vector<uint64_t> link_sizes(buckets_t const* buckets)
{
  std::vector<uint64_t> sizes;
  for(bucket_t* b = buckets->head_->next(); b != buckets->head_; b = b->next())
    sizes.push_back(b->size());
  return sizes;
}

// The index must be below the number of links: there is no bounds check, and a larger one walks
// over the sentinel and round the ring again.
bucket_t* link_at(buckets_t const* buckets, std::size_t index)
{
  bucket_t* b = buckets->head_->next();
  while(index-- != 0)
    b = b->next();
  return b;
}

// Gives the size of the whole block behind the link, not of the bytes in use: a link of 30 bytes
// in a block of 4096 gives 4096. The tests use it to tell how large a block the writer allocated.
uint64_t capacity_of(bucket_t* bucket)
{
  uint8_t* data;
  uint64_t capacity;
  bucket->write(&data, &capacity);
  return capacity;
}

// The cast is unchecked, so this is only for links made from a handler's range, never for heap
// links.
trov::bucket_file_t* file_of(bucket_t* bucket)
{
  return static_cast<trov::bucket_file_t*>(bucket->bucket_base());
}

// Both writes fit the first block of 4096, so the second lengthens the existing link from 10 to 30
// bytes instead of adding one.
TEST(bucket_writer, consecutive_writes_share_one_block_and_link)
{
  auto buckets = trov::buckets_create();
  trov::bucket_writer writer(buckets.get(), 4096);
  writer.write_chars("0123456789", 10);
  std::string const twenty(20, 'x');
  writer.write_string(twenty);
  EXPECT_EQ(link_sizes(buckets.get()), (std::vector<uint64_t>{ 30 }));
  EXPECT_EQ(capacity_of(link_at(buckets.get(), 0)), 4096u);
  EXPECT_EQ(writer.written(), 30u);
  EXPECT_EQ(text_of(buckets.get()), "0123456789" + twenty);
}

// The minimum is a lower bound only: 5000 bytes exceed 4096, so the block is made exactly 5000
// long and the write stays in one link.
TEST(bucket_writer, large_write_takes_a_block_of_its_own_size)
{
  auto buckets = trov::buckets_create();
  trov::bucket_writer writer(buckets.get(), 4096);
  auto const bytes = pattern(5000);
  writer.write_vector(bytes);
  EXPECT_EQ(link_sizes(buckets.get()), (std::vector<uint64_t>{ 5000 }));
  EXPECT_EQ(capacity_of(link_at(buckets.get(), 0)), 5000u);
  EXPECT_EQ(contents(buckets.get()), bytes);
}

TEST(bucket_writer, full_block_continues_in_a_new_one)
{
  auto buckets = trov::buckets_create();
  trov::bucket_writer writer(buckets.get(), 8);
  writer.write_chars("abcdef", 6);
  writer.write_chars("ghijk", 5); // 2 fit, 3 go to a new block of 8
  EXPECT_EQ(link_sizes(buckets.get()), (std::vector<uint64_t>{ 8, 3 }));
  EXPECT_EQ(capacity_of(link_at(buckets.get(), 1)), 8u);
  // The 3 bytes left over must sit in a separate block; the first one is neither grown nor
  // replaced.
  EXPECT_NE(link_at(buckets.get(), 0)->bucket_base(),
            link_at(buckets.get(), 1)->bucket_base());
  EXPECT_EQ(text_of(buckets.get()), "abcdefghijk");
  EXPECT_EQ(writer.written(), 11u);
}

// With no minimum, each block is exactly as long as the write that made it. "ab" leaves no room
// behind it, so "cde" has to start a second link.
TEST(bucket_writer, minimum_block_size_zero)
{
  auto buckets = trov::buckets_create();
  trov::bucket_writer writer(buckets.get(), 0);
  writer.write_chars("ab", 2);
  writer.write_chars("cde", 3);
  EXPECT_EQ(link_sizes(buckets.get()), (std::vector<uint64_t>{ 2, 3 }));
  EXPECT_EQ(capacity_of(link_at(buckets.get(), 0)), 2u);
  EXPECT_EQ(text_of(buckets.get()), "abcde");
}

TEST(bucket_writer, allocate_is_contiguous_and_filled_later)
{
  auto buckets = trov::buckets_create();
  trov::bucket_writer writer(buckets.get(), 16);
  writer.write_chars("0123456789", 10);
  // Unlike write_chars, which splits its bytes over two blocks, allocate must return one
  // contiguous run, so the 6 free bytes are passed over.
  uint8_t* room = writer.allocate(8); // 6 left in the block: a new one
  std::memcpy(room, "ABCDEFGH", 8);
  writer.write_u8('!');
  // The '!' follows the allocated 8 bytes in the same block, giving 9. The 6 bytes passed over are
  // counted neither here nor in written(): 10 + 8 + 1 = 19.
  EXPECT_EQ(link_sizes(buckets.get()), (std::vector<uint64_t>{ 10, 9 }));
  EXPECT_EQ(text_of(buckets.get()), "0123456789ABCDEFGH!");
  EXPECT_EQ(writer.written(), 19u);
}

// Hex comes out in upper case without separators, and base64 is padded with '='. The bars show
// where each encoding ends; the empty input writes nothing, so its bar directly follows the space.
TEST(bucket_writer, hex_and_base64)
{
  auto buckets = trov::buckets_create();
  trov::bucket_writer writer(buckets.get(), 64);
  uint8_t const bytes[] = { 0x00, 0xAB, 0x7F, 0xFF };
  writer.write_hex(bytes, bytes + 4);
  writer.write_u8(' ');
  // RFC 4648 test vectors.
  std::string const inputs[] = { "", "f", "fo", "foo", "foob", "fooba", "foobar" };
  for(auto const& input : inputs)
  {
    auto const* p = reinterpret_cast<uint8_t const*>(input.data());
    writer.write_base64(p, p + input.size());
    writer.write_u8('|');
  }
  EXPECT_EQ(text_of(buckets.get()),
            "00AB7FFF |Zg==|Zm8=|Zm9v|Zm9vYg==|Zm9vYmE=|Zm9vYmFy|");
}

// The writer counts what the chain held before it was attached, so written() is the size of the
// chain and not just of this writer's own output: 3, then 5.
TEST(bucket_writer, written_starts_at_the_chain_size_and_reset)
{
  auto buckets = trov::buckets_create();
  buckets_insert_tail(buckets.get(), bucket_t::heap_create("abc", 3));
  trov::bucket_writer writer(buckets.get(), 0);
  EXPECT_EQ(writer.written(), 3u);
  writer.write_chars("de", 2);
  EXPECT_EQ(writer.written(), 5u);

  // reset needs an empty chain, so the links have to be cleared first. The expected text is the
  // asserted condition itself, so rewording it in the writer means changing it here too.
  expect_assertion([&] { writer.reset(); }, "head_ == head_->next()",
                   "trov::bucket_writer::reset");
  buckets_clear(buckets.get());
  writer.reset();
  EXPECT_EQ(writer.written(), 0u);
  writer.write_chars("x", 1);
  EXPECT_EQ(text_of(buckets.get()), "x");
}

TEST(bucket_writer, range_of_another_chain_is_shared_not_consumed)
{
  auto source = trov::buckets_create();
  buckets_insert_tail(source.get(), bucket_t::heap_create("abc", 3));
  // An empty link in the middle must be stepped over, not taken for the end of the chain.
  buckets_insert_tail(source.get(), bucket_t::heap_create(nullptr, 0));
  buckets_insert_tail(source.get(), bucket_t::heap_create("defg", 4));
  buckets_insert_tail(source.get(), bucket_t::heap_create("hi", 2));
  std::string const all = "abcdefghi";

  // Tries each range within the 9 bytes, empty ones included, so that starts and ends fall on and
  // inside link borders. Offset 2 with size 3, for example, takes "c" from the first link, passes
  // the empty one and takes "de" from the third.
  for(uint64_t offset = 0; offset <= 9; ++offset)
  {
    for(uint64_t size = 0; offset + size <= 9; ++size)
    {
      SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(size));
      auto target = trov::buckets_create();
      trov::bucket_writer writer(target.get(), 0);
      writer.write(source.get(), offset, size);
      EXPECT_EQ(text_of(target.get()), all.substr(offset, size));
      EXPECT_EQ(writer.written(), size);
      EXPECT_EQ(text_of(source.get()), all);
    }
  }

  // Whole links are shared.
  auto target = trov::buckets_create();
  trov::bucket_writer writer(target.get(), 0);
  writer.write(source.get(), 0, 9);
  // Comparing the pointers proves that the link refers to the same bytes; equal text alone would
  // also pass for a copy.
  EXPECT_EQ(link_at(target.get(), 0)->bucket_base(),
            link_at(source.get(), 0)->bucket_base());
}

// The two calls fail at different points. Offset 4 lies past the 3 bytes, so the search for the
// start runs out; offset 1 is found, but only 2 of the 3 bytes wanted follow it. The first
// condition lets a size of 0 through.
TEST(bucket_writer, range_beyond_the_source_is_an_assertion)
{
  auto source = trov::buckets_create();
  buckets_insert_tail(source.get(), bucket_t::heap_create("abc", 3));
  auto target = trov::buckets_create();
  trov::bucket_writer writer(target.get(), 0);
  expect_assertion([&] { writer.write(source.get(), 4, 1); },
                   "bucket != head || !size", "trov::bucket_writer::write");
  expect_assertion([&] { writer.write(source.get(), 1, 3); }, "bucket != head",
                   "trov::bucket_writer::write");

  // Nothing to write from an empty chain is no failure.
  auto empty = trov::buckets_create();
  writer.write(empty.get(), 0, 0);
}

TEST(bucket_writer, write_of_zero_bytes_from_an_empty_chain)
{
  auto empty = trov::buckets_create();
  auto target = trov::buckets_create();
  trov::bucket_writer writer(target.get(), 0);
  writer.write(empty.get(), 0, 0);
  // The target must stay without links: not even an empty one may be added.
  EXPECT_TRUE(buckets_empty(target.get()));
  EXPECT_EQ(writer.written(), 0u);
}

TEST(bucket_writer, resource_ranges_join_within_gap_and_span)
{
  context_t context;
  memory_handler_t h(context.get(), "file:///m/a.mp4", pattern(100));
  memory_handler_t other(context.get(), "file:///m/b.mp4", pattern(100));

  // Links and implementations are counted apart: ranges that touch become one link, while ranges
  // with a small gap keep their own links but share one implementation, which covers the gap as
  // well.
  struct row_t
  {
    char const* name;
    std::vector<std::pair<trov_handler_io_t*, std::pair<uint64_t, uint64_t>>> writes;
    std::vector<uint64_t> link_sizes;
    std::size_t implementations;
    uint64_t first_size; // size of the first implementation afterwards
  };
  // Two limits decide whether a range joins: a gap of at most 8192 bytes (8292 - 100 joins, 8293 -
  // 100 does not) and a joined span of at most 0x400000. A range that starts before the existing
  // one is not joined. Offsets may exceed the handlers' 100 bytes because this test never reads
  // the chain.
  std::vector<row_t> const rows = {
    { "adjacent", { { &h, { 0, 100 } }, { &h, { 100, 50 } } }, { 150 }, 1, 150 },
    { "gap of 8192", { { &h, { 0, 100 } }, { &h, { 8292, 10 } } }, { 100, 10 }, 1, 8302 },
    { "gap of 8193", { { &h, { 0, 100 } }, { &h, { 8293, 10 } } }, { 100, 10 }, 2, 100 },
    { "span 0x400000",
      { { &h, { 0, 0x300000 } }, { &h, { 0x300000, 0x100000 } } }, { 0x400000 }, 1,
      0x400000 },
    { "span 0x400001",
      { { &h, { 0, 0x300000 } }, { &h, { 0x300000, 0x100001 } } },
      { 0x300000, 0x100001 }, 2, 0x300000 },
    { "before the range", { { &h, { 100, 10 } }, { &h, { 90, 10 } } }, { 10, 10 }, 2, 10 },
    { "overlapping", { { &h, { 0, 100 } }, { &h, { 50, 100 } } }, { 100, 100 }, 1, 150 },
    { "inside", { { &h, { 0, 100 } }, { &h, { 10, 20 } } }, { 100, 20 }, 1, 100 },
    { "other handler", { { &h, { 0, 100 } }, { &other, { 100, 10 } } }, { 100, 10 }, 2,
      100 },
    { "second to last link",
      { { &h, { 0, 100 } }, { &other, { 0, 10 } }, { &h, { 100, 10 } } },
      { 100, 10, 10 }, 2, 110 },
    { "empty range", { { &h, { 0, 100 } }, { &h, { 500, 0 } } }, { 100 }, 1, 100 },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    auto buckets = trov::buckets_create();
    trov::bucket_writer writer(buckets.get(), 0);
    uint64_t total = 0;
    for(auto const& write : row.writes)
    {
      writer.write_io_range(write.first, write.second.first, write.second.second);
      total += write.second.second;
    }
    EXPECT_EQ(link_sizes(buckets.get()), row.link_sizes);
    EXPECT_EQ(writer.written(), total);
    // Collects the distinct implementations by pointer, in chain order, so links sharing one count
    // once.
    std::vector<trov::bucket_base_t*> bases;
    for(bucket_t* b = buckets->head_->next(); b != buckets->head_; b = b->next())
    {
      if(std::find(bases.begin(), bases.end(), b->bucket_base()) == bases.end())
        bases.push_back(b->bucket_base());
    }
    EXPECT_EQ(bases.size(), row.implementations);
    // The size runs from the lowest offset to the furthest end, gaps included: 8292 + 10 = 8302
    // for the gap of 8192, and 150 for the overlapping ranges 0..100 and 50..150.
    EXPECT_EQ(file_of(link_at(buckets.get(), 0))->size_, row.first_size);
  }
}

TEST(bucket_writer, joined_ranges_read_through_one_fetch)
{
  context_t context;
  auto const bytes = pattern(20000);
  memory_handler_t handler(context.get(), "http://h/a.mp4", bytes);
  auto buckets = trov::buckets_create();
  trov::bucket_writer writer(buckets.get(), 0);
  writer.write_io_range(&handler, 0, 100);
  writer.write_chars("moof", 4);
  writer.write_io_range(&handler, 5000, 100); // two links back: still joined
  ASSERT_EQ(link_sizes(buckets.get()), (std::vector<uint64_t>{ 100, 4, 100 }));
  EXPECT_EQ(link_at(buckets.get(), 0)->bucket_base(),
            link_at(buckets.get(), 2)->bucket_base());

  bytes_t expected(bytes.begin(), bytes.begin() + 100);
  expected.insert(expected.end(), { 'm', 'o', 'o', 'f' });
  expected.insert(expected.end(), bytes.begin() + 5000, bytes.begin() + 5100);
  EXPECT_EQ(contents(buckets.get()), expected);
  // Reading three links costs one request for 0..5100, including the 4900 bytes between the ranges
  // that no link uses. The ASSERT keeps the indexing below from running on an empty list.
  ASSERT_EQ(handler.fetched_.size(), 1u);
  EXPECT_EQ(handler.fetched_[0].offset, 0u);
  EXPECT_EQ(handler.fetched_[0].size, 5100u);
}

TEST(bucket_writer, append_slice_of_file_link_counts_from_the_resource)
{
  context_t context;
  auto const bytes = pattern(1000);
  memory_handler_t handler(context.get(), "file:///m/a.mp4", bytes);
  auto source = trov::buckets_create();
  buckets_insert_tail(source.get(), bucket_t::file_create(&handler, 200, 300));
  // Splits resource bytes 200..500 into links for 200..300 and 300..500, so the second link's
  // start differs from that of the range it was made from.
  source->head_->next()->split(100);

  auto target = trov::buckets_create();
  trov::bucket_writer writer(target.get(), 0);
  writer.append_slice(link_at(source.get(), 1), 10, 20); // resource 310..330
  writer.append_slice(link_at(source.get(), 1), 30, 5);  // continues it
  EXPECT_EQ(link_sizes(target.get()), (std::vector<uint64_t>{ 25 }));
  // 300, where the second link starts, plus the slice's 10. Counting from the start of the unsplit
  // range would give 210.
  EXPECT_EQ(file_of(link_at(target.get(), 0))->offset_, 310u);
  EXPECT_EQ(contents(target.get()),
            bytes_t(bytes.begin() + 310, bytes.begin() + 335));
  EXPECT_EQ(writer.written(), 25u);
}

TEST(bucket_writer, moves_take_links_out_of_their_chains)
{
  auto target = trov::buckets_create();
  trov::bucket_writer writer(target.get(), 0);
  writer.write_chars("a", 1);

  writer.write_bucket(bucket_t::heap_create("b", 1));
  auto source = trov::buckets_create();
  buckets_insert_tail(source.get(), bucket_t::heap_create("cd", 2));
  buckets_insert_tail(source.get(), bucket_t::heap_create("ef", 2));
  writer.write_all_buckets(source.get());
  EXPECT_TRUE(buckets_empty(source.get()));

  buckets_insert_tail(source.get(), bucket_t::heap_create("ghij", 4));
  // The prefix ends inside a link, which is divided: "ghi" moves and "j" stays behind.
  writer.write_buckets_prefix(source.get(), 3);
  EXPECT_EQ(text_of(source.get()), "j");
  // Only "j" is left, so asking for 2 bytes fails. The target's final text has no "j", which shows
  // that the failed call moved nothing into it.
  expect_failure([&] { writer.write_buckets_prefix(source.get(), 2); }, TROV_500,
                 { "buckets_move(): offset out of range" });

  auto owned = trov::buckets_create();
  buckets_insert_tail(owned.get(), bucket_t::heap_create("kl", 2));
  // Ownership of the chain passes to the writer, so owned must not be used after this.
  writer.write_owned_buckets(std::move(owned));

  // A later write does not join a piece across the moved links.
  writer.write_chars("m", 1);
  EXPECT_EQ(text_of(target.get()), "abcdefghiklm");
  EXPECT_EQ(writer.written(), 12u);
  // In order: "a", "b", "cd", "ef", "ghi", "kl", "m". Moved links keep their own borders, and the
  // total is 12 bytes.
  EXPECT_EQ(link_sizes(target.get()),
            (std::vector<uint64_t>{ 1, 1, 2, 2, 3, 2, 1 }));
}

// Reading removes what it copies. The 5 bytes take all of "abc", pass the empty link and cut "de"
// off the last one, so a link may be consumed in part.
TEST(bucket_reader, reads_and_consumes_from_the_front)
{
  auto buckets = trov::buckets_create();
  buckets_insert_tail(buckets.get(), bucket_t::heap_create("abc", 3));
  buckets_insert_tail(buckets.get(), bucket_t::heap_create(nullptr, 0));
  buckets_insert_tail(buckets.get(), bucket_t::heap_create("defg", 4));
  trov::bucket_reader reader(buckets.get());

  char out[8] = {};
  reader.read(reinterpret_cast<uint8_t*>(out), 5);
  EXPECT_EQ(std::string(out, 5), "abcde");
  EXPECT_EQ(text_of(buckets.get()), "fg");
  reader.skip(1);
  EXPECT_EQ(text_of(buckets.get()), "g");
}

// The end of the chain is noticed only once the available bytes are copied and their links
// removed. After the failure the 6 bytes are in the buffer and no longer in the chain, so the read
// cannot be repeated.
TEST(bucket_reader, unexpected_eof_after_copying_what_there_was)
{
  auto buckets = trov::buckets_create();
  buckets_insert_tail(buckets.get(), bucket_t::heap_create("abcdef", 6));
  trov::bucket_reader reader(buckets.get());
  uint8_t out[10] = {};
  expect_assertion([&] { reader.read(out, 10); },
                   "!buckets_empty(buckets_) && \"Unexpected EOF\"",
                   "trov::bucket_reader::read");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "abcdef");
  EXPECT_TRUE(buckets_empty(buckets.get()));
}

} // namespace
