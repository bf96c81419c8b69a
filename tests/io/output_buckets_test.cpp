// Chains: record, chain operations at and inside link boundaries,
// flattening and the entity tag.

#include "io/bucket_writer.h"
#include "io/memory_handler_io.h"
#include "io/mp4_handler_io_open.h"
#include "io/output_buckets.h"
#include "io/reference_etag.h"
#include "io/source_identity.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace trov_test::io;

using bytes_t = std::vector<uint8_t>;

bytes_t cat(std::vector<bytes_t> const& parts)
{
  bytes_t all;
  for(auto const& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

bytes_t sub(bytes_t const& bytes, std::size_t offset, std::size_t size)
{
  return bytes_t(bytes.begin() + offset, bytes.begin() + offset + size);
}

std::vector<uint64_t> link_sizes(buckets_t const* buckets)
{
  std::vector<uint64_t> sizes;
  for(bucket_t* b = buckets->head_->next(); b != buckets->head_; b = b->next())
    sizes.push_back(b->size());
  return sizes;
}

std::size_t link_count(buckets_t const* buckets)
{
  return link_sizes(buckets).size();
}

class vector_reader_t : public bucket_stream_reader_t
{
public:
  explicit vector_reader_t(bytes_t bytes) : bytes_(std::move(bytes)) {}
  uint32_t read(uint8_t* buffer, uint32_t size) override
  {
    std::size_t n = std::min<std::size_t>(size, bytes_.size() - pos_);
    if(n != 0)
      std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<uint32_t>(n);
  }
  bytes_t bytes_;
  std::size_t pos_ = 0;
};

class fixed_xfrm_t : public xfrm_func_t
{
public:
  explicit fixed_xfrm_t(bytes_t output) : output_(std::move(output)) {}
  uint64_t size() const override { return output_.size(); }
  trov_result read(uint8_t* destination) override
  {
    std::memcpy(destination, output_.data(), output_.size());
    return TROV_OK;
  }
  bytes_t output_;
};

/// A chain of links of every kind: HEAP 5, FILE 7, XFRM 4, HEAP 0, IOBF 6
/// and a stream of 9 bytes; 31 bytes in all.
class mixed_chain_t
{
public:
  mixed_chain_t()
    : resource_(pattern(400, 1)),
      handler_(context_.get(), "file:///m/a.mp4", resource_),
      heap_(pattern(5, 50)),
      xfrm_output_(pattern(10, 100)),
      stream_(pattern(9, 150))
  {
    expected_ = cat({ heap_, sub(resource_, 100, 7), sub(xfrm_output_, 3, 4),
                      sub(resource_, 200, 6), stream_ });
  }

  trov::unique_buckets_ptr make()
  {
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    buckets_insert_tail(buckets.get(), bucket_t::heap_create(heap_.data(), 5));
    buckets_insert_tail(buckets.get(), bucket_t::file_create(&handler_, 100, 7));
    buckets_insert_tail(
      buckets.get(),
      bucket_t::xfrm_create(3, 4, std::make_shared<fixed_xfrm_t>(xfrm_output_)));
    buckets_insert_tail(buckets.get(), bucket_t::heap_create(nullptr, 0));
    bucket_t* iobf = bucket_t::file_create(&handler_, 200, 6);
    uint8_t const* data;
    uint64_t size;
    iobf->read(&data, &size);
    buckets_insert_tail(buckets.get(), iobf);
    buckets_insert_tail(buckets.get(), bucket_t::stream_create(
                                         std::make_unique<vector_reader_t>(stream_)));
    return buckets;
  }

  bytes_t const& expected() const { return expected_; }

private:
  context_t context_;
  bytes_t resource_;
  memory_handler_t handler_;
  bytes_t heap_;
  bytes_t xfrm_output_;
  bytes_t stream_;
  bytes_t expected_;
};

// Cut points: each link boundary (0, 5, 12, 16 before and after the empty
// link, 22, 31) and positions inside every kind of link.
std::vector<uint64_t> const cut_points = { 0,  1,  4,  5,  6,  11, 12, 13,
                                           15, 16, 17, 21, 22, 23, 30, 31 };

TEST(buckets_record, new_chain_defaults)
{
  buckets_t* buckets = buckets_new();
  ASSERT_NE(buckets, nullptr);
  EXPECT_STREQ(buckets->content_type_, "video/mp4");
  EXPECT_EQ(buckets->cache_control_, nullptr);
  EXPECT_STREQ(buckets->etag_, "");
  EXPECT_EQ(buckets->last_modified_, 0u);
  EXPECT_EQ(buckets->expires_, 0u);
  EXPECT_EQ(buckets->sunset_, 0u);
  EXPECT_EQ(buckets->location_, nullptr);
  EXPECT_STREQ(buckets->info1_, "");
  EXPECT_STREQ(buckets->info2_, "");
  EXPECT_STREQ(buckets->link_, "");
  EXPECT_TRUE(buckets_empty(buckets));
  EXPECT_EQ(buckets_size(buckets), 0u);
  EXPECT_EQ(buckets->head_->bucket_base(), nullptr);
  EXPECT_EQ(buckets->head_->next(), buckets->head_);

  // The record owns the Location text and its links.
  buckets->location_ = strdup("http://h/x");
  buckets_insert_tail(buckets, bucket_t::heap_create("ab", 2));
  buckets_free(buckets);
  buckets_free(nullptr);
}

TEST(buckets_record, size_is_unknown_as_soon_as_one_link_is)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  EXPECT_EQ(buckets_size(buckets.get()), 0u);
  buckets_insert_tail(buckets.get(), bucket_t::heap_create(nullptr, 3));
  buckets_insert_tail(buckets.get(), bucket_t::stream_create(
                                       std::make_unique<vector_reader_t>(pattern(4))));
  buckets_insert_tail(buckets.get(), bucket_t::heap_create(nullptr, 3));
  EXPECT_EQ(buckets_size(buckets.get()), UINT64_MAX);
  EXPECT_FALSE(buckets_empty(buckets.get()));
  EXPECT_EQ(buckets_establish_size(buckets.get()), 10u);
  EXPECT_EQ(buckets_size(buckets.get()), 10u);
}

TEST(buckets_links, insert_head_tail_and_move_list)
{
  trov::unique_buckets_ptr a = trov::buckets_create();
  trov::unique_buckets_ptr b = trov::buckets_create();
  bucket_t* x = bucket_t::heap_create("x", 1);
  bucket_t* y = bucket_t::heap_create("yy", 2);
  bucket_t* z = bucket_t::heap_create("zzz", 3);
  buckets_insert_tail(a.get(), x);
  buckets_insert_tail(a.get(), y);
  buckets_insert_head(a.get(), z);
  EXPECT_EQ(link_sizes(a.get()), (std::vector<uint64_t>{ 3, 1, 2 }));

  // Inserting takes the link out of its old chain.
  buckets_insert_tail(b.get(), x);
  EXPECT_EQ(link_sizes(a.get()), (std::vector<uint64_t>{ 3, 2 }));

  // Links before the end link move, in order; the head moves them all.
  bucket_t::move_list_to_tail(a->head_, y, b->head_);
  EXPECT_EQ(link_sizes(a.get()), (std::vector<uint64_t>{ 2 }));
  EXPECT_EQ(link_sizes(b.get()), (std::vector<uint64_t>{ 1, 3 }));
  bucket_t::move_list_to_tail(a->head_, a->head_, b->head_);
  EXPECT_TRUE(buckets_empty(a.get()));
  EXPECT_EQ(contents(b.get()), (bytes_t{ 'x', 'z', 'z', 'z', 'y', 'y' }));

  buckets_clear(b.get());
  EXPECT_TRUE(buckets_empty(b.get()));
}

TEST(buckets_move, zero_bytes_and_links_of_size_zero)
{
  trov::unique_buckets_ptr source = trov::buckets_create();
  trov::unique_buckets_ptr target = trov::buckets_create();
  buckets_move(source->head_, 0, target->head_);
  EXPECT_TRUE(buckets_empty(target.get()));

  buckets_insert_tail(source.get(), bucket_t::heap_create("abc", 3));
  buckets_insert_tail(source.get(), bucket_t::heap_create(nullptr, 0));
  buckets_insert_tail(source.get(), bucket_t::heap_create("defg", 4));
  buckets_move(source->head_, 5, target->head_);
  EXPECT_EQ(link_sizes(target.get()), (std::vector<uint64_t>{ 3, 0, 2 }));
  EXPECT_EQ(link_sizes(source.get()), (std::vector<uint64_t>{ 2 }));
  EXPECT_EQ(contents(target.get()), (bytes_t{ 'a', 'b', 'c', 'd', 'e' }));
  EXPECT_EQ(contents(source.get()), (bytes_t{ 'f', 'g' }));
  // The two pieces of the split link share one block.
  EXPECT_EQ(target->head_->prev()->bucket_base(),
            source->head_->next()->bucket_base());
}

TEST(buckets_chain, split_skip_clone_copy_at_every_cut)
{
  mixed_chain_t mixed;
  bytes_t const& all = mixed.expected();
  ASSERT_EQ(all.size(), 31u);

  for(uint64_t cut : cut_points)
  {
    SCOPED_TRACE("cut " + std::to_string(cut));
    {
      auto chain = mixed.make();
      auto front = trov::buckets_split(chain.get(), cut);
      EXPECT_EQ(contents(front.get()), sub(all, 0, cut));
      EXPECT_EQ(contents(chain.get()), sub(all, cut, 31 - cut));
      EXPECT_EQ(buckets_size(front.get()), cut);
    }
    {
      auto chain = mixed.make();
      trov::buckets_skip(chain.get(), cut);
      EXPECT_EQ(contents(chain.get()), sub(all, cut, 31 - cut));
    }
    {
      auto chain = mixed.make();
      auto front = trov::buckets_split(chain.get(), cut);
      // A stream cannot be shared: its links are read before copying.
      buckets_establish_size(chain.get());
      auto copy = trov::buckets_copy(chain.get());
      EXPECT_EQ(contents(copy.get()), sub(all, cut, 31 - cut));
      auto clone = trov::buckets_clone(front.get());
      EXPECT_EQ(link_count(clone.get()), link_count(front.get()));
      EXPECT_EQ(contents(clone.get()), sub(all, 0, cut));
    }
    {
      auto chain = mixed.make();
      uint64_t const size = std::min<uint64_t>(7, 31 - cut);
      uint8_t const* data = trov::buckets_flatten_range(chain.get(), cut, size);
      if(size != 0)
      {
        EXPECT_EQ(bytes_t(data, data + size), sub(all, cut, size));
      }
      EXPECT_EQ(contents(chain.get()), all);
    }
  }
}

TEST(buckets_chain, cuts_at_boundaries_do_not_split_links)
{
  mixed_chain_t mixed;
  struct row_t { uint64_t cut; std::size_t front_links; uint64_t rest_first; };
  // rest_first: size of the first link left behind.
  row_t const rows[] = {
    { 5, 1, 7 },   // after HEAP
    { 12, 2, 4 },  // after FILE
    { 16, 3, 0 },  // after XFRM: the empty link stays behind
    { 22, 5, UINT64_MAX }, // after IOBF: the stream link is not read
    { 6, 2, 6 },   // inside FILE
    { 14, 3, 2 },  // inside XFRM
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE("cut " + std::to_string(row.cut));
    auto chain = mixed.make();
    auto front = trov::buckets_split(chain.get(), row.cut);
    EXPECT_EQ(link_count(front.get()), row.front_links);
    EXPECT_EQ(chain->head_->next()->size(), row.rest_first);
  }
}

TEST(buckets_chain, beyond_the_end)
{
  mixed_chain_t mixed;
  {
    auto chain = mixed.make();
    expect_failure([&] { trov::buckets_split(chain.get(), 32); }, TROV_500,
                   { "buckets_move(): offset out of range" });
    // Nothing was moved.
    EXPECT_EQ(contents(chain.get()), mixed.expected());
  }
  {
    auto chain = mixed.make();
    trov::buckets_skip(chain.get(), 31);
    // Only the rest of the stream is left, and it holds no byte.
    ASSERT_EQ(link_count(chain.get()), 1u);
    EXPECT_EQ(chain->head_->next()->kind(), trov::bucket_kind_strm);
    EXPECT_EQ(contents(chain.get()), bytes_t());
  }
  {
    // Without a stream the chain is empty.
    trov::unique_buckets_ptr chain = trov::buckets_create();
    buckets_insert_tail(chain.get(), bucket_t::heap_create("abc", 3));
    buckets_insert_tail(chain.get(), bucket_t::heap_create("de", 2));
    trov::buckets_skip(chain.get(), 5);
    EXPECT_TRUE(buckets_empty(chain.get()));
  }
  {
    auto chain = mixed.make();
    try
    {
      trov::buckets_skip(chain.get(), 32);
      ADD_FAILURE() << "no exception";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_500);
      EXPECT_STREQ(e.what(), "buckets_skip: size out of range");
    }
    EXPECT_TRUE(buckets_empty(chain.get()));
  }
  {
    auto chain = mixed.make();
    expect_failure(
      [&] { trov::buckets_flatten_range(chain.get(), 30, 2); }, TROV_500,
      { "buckets_move(): offset out of range" });
    // The front that was split off is put back.
    EXPECT_EQ(contents(chain.get()), mixed.expected());
  }
}

TEST(buckets_clone, shares_implementations)
{
  trov::unique_buckets_ptr source = trov::buckets_create();
  buckets_insert_tail(source.get(), bucket_t::heap_create("abcdef", 6));
  source->head_->next()->split(2);
  auto clone = trov::buckets_clone(source.get());
  EXPECT_EQ(link_sizes(clone.get()), (std::vector<uint64_t>{ 2, 4 }));
  EXPECT_EQ(clone->head_->next()->bucket_base(),
            source->head_->next()->bucket_base());
  EXPECT_EQ(source->head_->next()->bucket_base()->refcount_, 4u);
  EXPECT_EQ(clone->head_->next()->next()->offset(), 2u);
}

TEST(buckets_copy, joins_pieces_of_one_block_and_one_resource)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(100000));
  trov::unique_buckets_ptr source = trov::buckets_create();
  buckets_insert_tail(source.get(), bucket_t::heap_create("abcdef", 6));
  source->head_->next()->split(2);
  source->head_->next()->next()->split(1);
  buckets_insert_tail(source.get(), bucket_t::file_create(&handler, 0, 100));
  buckets_insert_tail(source.get(), bucket_t::file_create(&handler, 100, 50));
  ASSERT_EQ(link_count(source.get()), 5u);

  auto copy = trov::buckets_copy(source.get());
  EXPECT_EQ(link_sizes(copy.get()), (std::vector<uint64_t>{ 6, 150 }));
  EXPECT_EQ(copy->head_->next()->bucket_base(),
            source->head_->next()->bucket_base());
  EXPECT_EQ(contents(copy.get()), contents(source.get()));
  // The copy joined the two ranges into one implementation of its own: one
  // fetch for it, two for the source's separate links.
  EXPECT_EQ(handler.calls_, 3);
}

TEST(buckets_flatten, single_link_is_returned_in_place)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  bucket_t* block = bucket_t::heap_create(pattern(200).data(), 200);
  uint8_t* start;
  block->write(&start, nullptr);
  bucket_t* link = block->slice_create(20, 100);
  delete block;
  buckets_insert_tail(buckets.get(), link);

  uint8_t const* data = trov::buckets_flatten(buckets.get());
  EXPECT_EQ(data, start + 20);
  EXPECT_EQ(buckets->head_->next(), link);
  EXPECT_EQ(link_count(buckets.get()), 1u);
}

TEST(buckets_flatten, several_links_become_one_heap_link)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  EXPECT_EQ(trov::buckets_flatten(buckets.get()), nullptr);

  buckets_insert_tail(buckets.get(), bucket_t::heap_create("a", 1));
  buckets_insert_tail(buckets.get(), bucket_t::heap_create("bc", 2));
  buckets_insert_tail(buckets.get(), bucket_t::heap_create("def", 3));
  uint8_t const* data = trov::buckets_flatten(buckets.get());
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(data), 6), "abcdef");
  ASSERT_EQ(link_sizes(buckets.get()), (std::vector<uint64_t>{ 6 }));
  EXPECT_EQ(buckets->head_->next()->kind(), trov::bucket_kind_heap);
}

TEST(buckets_flatten, mixed_kinds_and_streams)
{
  mixed_chain_t mixed;
  auto chain = mixed.make();
  uint8_t const* data = trov::buckets_flatten(chain.get());
  EXPECT_EQ(bytes_t(data, data + 31), mixed.expected());
  EXPECT_EQ(link_sizes(chain.get()), (std::vector<uint64_t>{ 31 }));
}

TEST(buckets_flatten, range_that_is_contiguous_is_not_copied)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  auto const bytes = pattern(100);
  bucket_t* block = bucket_t::heap_create(bytes.data(), 100);
  uint8_t* start;
  block->write(&start, nullptr);
  buckets_insert_tail(buckets.get(), block);
  block->split(30);
  block->split(15);
  ASSERT_EQ(link_count(buckets.get()), 3u);

  uint8_t const* data = trov::buckets_flatten_range(buckets.get(), 10, 50);
  EXPECT_EQ(data, start + 10);
  EXPECT_EQ(contents(buckets.get()), bytes);

  // Across a second block the range is copied into one link.
  buckets_insert_tail(buckets.get(), bucket_t::heap_create("xyz", 3));
  data = trov::buckets_flatten_range(buckets.get(), 95, 8);
  EXPECT_EQ(bytes_t(data, data + 8),
            cat({ sub(bytes, 95, 5), bytes_t{ 'x', 'y', 'z' } }));
  EXPECT_EQ(buckets_size(buckets.get()), 103u);
}

TEST(buckets_flatten, to_buffer_copies_without_changing_links)
{
  mixed_chain_t mixed;
  auto chain = mixed.make();
  expect_assertion(
    [&] {
      bytes_t buffer(64);
      trov::buckets_flatten_to_buffer(chain.get(), buffer.data());
    },
    "bucket->size() != UINT64_MAX", "trov::buckets_flatten");

  buckets_establish_size(chain.get());
  auto const sizes = link_sizes(chain.get());
  bytes_t buffer(buckets_size(chain.get()));
  trov::buckets_flatten_to_buffer(chain.get(), buffer.data());
  EXPECT_EQ(buffer, mixed.expected());
  EXPECT_EQ(link_sizes(chain.get()), sizes);
}

// ---------------------------------------------------------------------------
// Entity tag

bytes_t text(std::string const& s)
{
  return bytes_t(s.begin(), s.end());
}

// A version tag of the request entry's form: 24 characters.
std::string const tag = " (1.10.24 build 3141592)";

TEST(buckets_etag, reference_is_xxh3_as_published)
{
  ASSERT_EQ(tag.size(), 24u);
  // XXH3-64 of no bytes, seed 0, as its authors' sanity check gives it.
  EXPECT_EQ(XXH3_64bits(nullptr, 0), 0x2D06800538D394C2u);
  EXPECT_EQ(reference_etag(bytes_t{}), "\"kvx-2D06800538D394C2\"");
}

// What counts: heap bytes and a transform's output bytes (it runs for the
// tag), a file range by its identity (never read); a stream not at all.
TEST(buckets_etag, what_each_kind_of_link_adds)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(100));
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov::buckets_set_etag(buckets.get(), tag);
  std::string const nothing = reference_etag(bytes_t{});
  EXPECT_EQ(buckets->etag_, nothing);

  buckets_insert_tail(buckets.get(), bucket_t::stream_create(
                                       std::make_unique<vector_reader_t>(text("abc"))));
  trov::buckets_set_etag(buckets.get(), tag);
  EXPECT_EQ(buckets->etag_, nothing);
  EXPECT_EQ(buckets->head_->next()->kind(), trov::bucket_kind_strm);
  buckets_clear(buckets.get());

  buckets_insert_tail(buckets.get(),
                      bucket_t::xfrm_create(0, 3, std::make_shared<fixed_xfrm_t>(
                                                    text("abc"))));
  trov::buckets_set_etag(buckets.get(), tag);
  EXPECT_EQ(buckets->etag_, reference_etag(text("abc")));
  EXPECT_EQ(buckets->head_->next()->kind(), trov::bucket_kind_heap);

  buckets_insert_tail(buckets.get(), bucket_t::file_create(&handler, 0, 100));
  trov::buckets_set_etag(buckets.get(), tag);
  EXPECT_NE(buckets->etag_, reference_etag(text("abc")));
  EXPECT_EQ(handler.calls_, 0);
}

// The tag of an answer whose payload is a range of a stored file: it must
// change when the file changes, though the bytes are never read for it.
TEST(buckets_etag, file_ranges_count_by_path_range_size_and_modification_time)
{
  char dir_pattern[] = "/tmp/quillon-etag-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_pattern), nullptr);
  std::string const dir = dir_pattern;
  auto write = [&](std::string const& name, std::string const& bytes,
                   time_t mtime) {
    std::string const path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    struct timeval times[2] = { { mtime, 0 }, { mtime, 0 } };
    ::utimes(path.c_str(), times);
    return path;
  };
  auto etag_of = [&](std::string const& path, uint64_t offset, uint64_t size) {
    context_t context;
    std::unique_ptr<trov_handler_io_t> handler(
      create_handler_io(context.get(), path.c_str(), 0));
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    std::string const moof = "moof";
    buckets_insert_tail(buckets.get(), bucket_t::heap_create(moof.data(), 4));
    buckets_insert_tail(buckets.get(),
                        bucket_t::file_create(handler.get(), offset, size));
    trov::buckets_set_etag(buckets.get(), tag);
    return std::string(buckets->etag_);
  };

  std::string const a = write("a.mp4", std::string(1000, 'x'), 1700000000);
  std::string const first = etag_of(a, 100, 200);
  EXPECT_EQ(etag_of(a, 100, 200), first); // the same file, the same tag

  struct row_t
  {
    char const* name;
    std::function<std::string()> etag;
  };
  std::vector<row_t> const rows = {
    { "other offset", [&] { return etag_of(a, 101, 200); } },
    { "other size", [&] { return etag_of(a, 100, 199); } },
    { "other path", [&] {
        return etag_of(write("b.mp4", std::string(1000, 'x'), 1700000000), 100, 200);
      } },
    { "file grew, range unchanged", [&] {
        write("a.mp4", std::string(2000, 'x'), 1700000000);
        return etag_of(a, 100, 200);
      } },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    EXPECT_NE(row.etag(), first);
  }

  // Rewritten with the same bytes: only the modification time tells.
  std::string const c = write("c.mp4", std::string(1000, 'x'), 1700000000);
  std::string const before = etag_of(c, 100, 200);
  write("c.mp4", std::string(1000, 'x'), 1700000100);
  EXPECT_NE(etag_of(c, 100, 200), before);
  std::filesystem::remove_all(dir);
}

// A fragment answer over a file that is rewritten with other bytes of the
// same size, its modification time set back to the same second (as a copy
// that keeps times does), or replaced by another file of the same size and
// times: the tag must change though size and whole seconds do not. And a
// file that changed less than a second before the answer gets only a weak
// tag: a second change within the file system's time resolution would keep
// its identity.
TEST(buckets_etag, file_identity_is_to_the_nanosecond_and_recent_files_are_weak)
{
  char dir_pattern[] = "/tmp/quillon-etag-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_pattern), nullptr);
  std::string const dir = dir_pattern;
  std::string const path = dir + "/f.ismv";
  auto write_at_same_second = [&](std::string const& target, char fill) {
    std::FILE* f = std::fopen(target.c_str(), "wb");
    std::string const bytes(1000, fill);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    struct timeval times[2] = { { 1700000000, 0 }, { 1700000000, 0 } };
    ::utimes(target.c_str(), times);
  };
  // The status-change time moves in the file system's ticks: wait for the
  // next one, so that the next write cannot share the last one's.
  auto next_tick = [&] {
    struct stat before;
    struct stat now;
    ::stat(path.c_str(), &before);
    do
    {
      std::FILE* f = std::fopen((dir + "/tick").c_str(), "wb");
      std::fclose(f);
      ::stat((dir + "/tick").c_str(), &now);
    } while(now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
            now.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
  };
  struct answer_t
  {
    std::string etag;
    uint64_t changed;
  };
  // The tag of a "moof" and a range of the file; `after` microseconds after
  // the file's last change, or at the real time when negative.
  auto answer = [&](int64_t after) {
    context_t context;
    std::unique_ptr<trov_handler_io_t> handler(
      create_handler_io(context.get(), path.c_str(), 0));
    std::string changed;
    EXPECT_EQ(handler->stat("last_changed", changed), TROV_OK);
    uint64_t const when = std::stoull(changed);
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    buckets_insert_tail(buckets.get(), bucket_t::heap_create("moof", 4));
    buckets_insert_tail(buckets.get(), bucket_t::file_create(handler.get(), 100, 200));
    if(after < 0)
      trov::buckets_set_etag(buckets.get(), tag);
    else
      trov::buckets_set_etag(buckets.get(), tag, when + static_cast<uint64_t>(after));
    return answer_t{ std::string(buckets->etag_), when };
  };

  write_at_same_second(path, 'a');
  std::string const settled = answer(2000000).etag;
  EXPECT_EQ(settled.size(), 22u);
  EXPECT_EQ(settled.rfind("\"kvx-", 0), 0u) << settled;

  // Within the second after the change the same digest is weak, and so is
  // a file whose change lies ahead of the clock.
  EXPECT_EQ(answer(0).etag, "W/" + settled);
  EXPECT_EQ(answer(999999).etag, "W/" + settled);
  EXPECT_EQ(answer(1000000).etag, settled);
  EXPECT_EQ(answer(-1).etag, "W/" + settled); // written just now

  next_tick();
  write_at_same_second(path, 'b');
  std::string const rewritten = answer(2000000).etag;
  EXPECT_NE(rewritten, settled);

  // Another file moved over it: same size and times, another inode.
  std::string const other = dir + "/other.ismv";
  write_at_same_second(other, 'c');
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  EXPECT_NE(answer(2000000).etag, rewritten);
  std::filesystem::remove_all(dir);
}

// The same answer cut into other links (one road joins neighbouring ranges,
// another does not) keeps its tag; a gap between ranges does not.
TEST(buckets_etag, neighbouring_ranges_of_one_file_count_as_one)
{
  char dir_pattern[] = "/tmp/quillon-etag-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_pattern), nullptr);
  std::string const path = std::string(dir_pattern) + "/run.mp4";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(std::string(1000, 'x').data(), 1, 1000, f);
  std::fclose(f);
  auto etag_of = [&](std::vector<std::pair<uint64_t, uint64_t>> const& ranges) {
    context_t context;
    std::unique_ptr<trov_handler_io_t> handler(
      create_handler_io(context.get(), path.c_str(), 0));
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    buckets_insert_tail(buckets.get(), bucket_t::heap_create("moof", 4));
    for(auto const& range : ranges)
      buckets_insert_tail(buckets.get(),
                          bucket_t::file_create(handler.get(), range.first, range.second));
    trov::buckets_set_etag(buckets.get(), tag);
    return std::string(buckets->etag_);
  };
  std::string const whole = etag_of({ { 100, 200 } });
  EXPECT_EQ(etag_of({ { 100, 100 }, { 200, 100 } }), whole);
  EXPECT_EQ(etag_of({ { 100, 50 }, { 150, 120 }, { 270, 30 } }), whole);
  EXPECT_NE(etag_of({ { 100, 100 }, { 201, 99 } }), whole);
  EXPECT_NE(etag_of({ { 200, 100 }, { 100, 100 } }), whole);
  std::filesystem::remove_all(dir_pattern);
}

// An answer laid out afresh from two files takes runs of each in turn (a
// track of each): every run counts by the identity of its own file and its
// range, however often the files alternate, and a change to either file
// shows.
TEST(buckets_etag, runs_of_two_files_in_turn_count_each_by_its_own_file)
{
  char dir_pattern[] = "/tmp/quillon-etag-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_pattern), nullptr);
  std::string const dir = dir_pattern;
  auto write = [&](std::string const& name, time_t mtime) {
    std::string const path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(std::string(1000, 'x').data(), 1, 1000, f);
    std::fclose(f);
    struct timeval times[2] = { { mtime, 0 }, { mtime, 0 } };
    ::utimes(path.c_str(), times);
    return path;
  };
  std::string const a = write("a.mp4", 1700000000);
  std::string const b = write("b.mp4", 1700000100);
  // (file, offset, size) in answer order: a's runs and b's in turn.
  struct run_t
  {
    int file;
    uint64_t offset;
    uint64_t size;
  };
  std::vector<run_t> const runs = {
    { 0, 0, 100 }, { 1, 0, 100 }, { 0, 200, 50 }, { 1, 300, 70 }, { 1, 400, 10 }, { 0, 900, 100 },
  };
  struct answer_t
  {
    std::string etag;
    std::string expected;
  };
  auto answer = [&]() {
    context_t context;
    std::unique_ptr<trov_handler_io_t> handlers[2] = {
      std::unique_ptr<trov_handler_io_t>(create_handler_io(context.get(), a.c_str(), 0)),
      std::unique_ptr<trov_handler_io_t>(create_handler_io(context.get(), b.c_str(), 0)),
    };
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    std::string expected = "moof";
    buckets_insert_tail(buckets.get(), bucket_t::heap_create("moof", 4));
    for(run_t const& run : runs)
    {
      buckets_insert_tail(buckets.get(),
                          bucket_t::file_create(handlers[run.file].get(), run.offset, run.size));
      expected += trov::get_handler_identity(*handlers[run.file]) + '\n' +
                  std::to_string(run.offset) + ' ' + std::to_string(run.size) + '\n';
    }
    trov::buckets_set_etag(buckets.get(), tag);
    // The files were written or touched just now: whether the tag is weak
    // depends on how long ago that was.
    std::string etag = buckets->etag_;
    if(etag.rfind("W/", 0) == 0)
      etag.erase(0, 2);
    return answer_t{ etag, reference_etag(expected) };
  };
  answer_t before = answer();
  EXPECT_EQ(before.etag, before.expected);
  for(std::string const& changed : { a, b })
  {
    SCOPED_TRACE(changed);
    struct timeval times[2] = { { 1700000500, 0 }, { 1700000500, 0 } };
    ::utimes(changed.c_str(), times);
    answer_t const again = answer();
    EXPECT_EQ(again.etag, again.expected);
    EXPECT_NE(again.etag, before.etag);
    before = again;
  }
  std::filesystem::remove_all(dir_pattern);
}

TEST(buckets_etag, digest_of_heap_bytes_with_the_tag_blanked)
{
  std::string const version = " (1.10.24 build 271828)";
  ASSERT_EQ(version.size(), 23u);
  std::string const tag24 = version + " ";

  struct row_t
  {
    char const* name;
    std::vector<std::string> links;
    bytes_t digested;
  };
  std::vector<row_t> const rows = {
    { "plain", { "<a/>" }, text("<a/>") },
    { "tag inside one link",
      { "<!-- Created with Kavex" + tag24 + "-->" },
      text("<!-- Created with Kavex()-->") },
    { "only the first occurrence per link",
      { "x" + tag24 + "y" + tag24 },
      text("x()y" + tag24) },
    { "first occurrence in every link",
      { tag24 + "1", tag24 + "2" },
      text("()1()2") },
    { "link exactly the tag", { tag24 }, text("()") },
    { "tag split across links is not found",
      { "a" + tag24.substr(0, 10), tag24.substr(10) + "b" },
      text("a" + tag24 + "b") },
    { "link shorter than the tag", { "short" }, text("short") },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    buckets->content_type_ = "application/vnd.apple.mpegurl";
    for(auto const& link : row.links)
      buckets_insert_tail(buckets.get(),
                          bucket_t::heap_create(link.data(), link.size()));
    trov::buckets_set_etag(buckets.get(), tag24);
    EXPECT_EQ(buckets->etag_, reference_etag(row.digested));
    EXPECT_EQ(std::strlen(buckets->etag_), 22u);
  }
}

// Only text answers carry the version tag: the bytes of a media answer are
// hashed as they are, and a text answer of any type is searched.
TEST(buckets_etag, only_text_answers_are_searched_for_the_version_tag)
{
  std::string const tag24 = " (version=1.10.24-21847)";
  std::string const link = "x" + tag24 + "y";
  struct row_t
  {
    char const* type;
    bytes_t digested;
  };
  std::vector<row_t> const rows = {
    { "video/MP2T", text(link) },
    { "video/mp4", text("x()y") }, // the type of a chain never typed
    { "video/x-flv", text(link) },
    { "audio/mp4", text(link) },
    { "image/jpeg", text(link) },
    { "application/dash+xml", text("x()y") },
    { "text/vtt", text("x()y") },
    { "application/xml", text("x()y") },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.type);
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    buckets->content_type_ = row.type;
    buckets_insert_tail(buckets.get(), bucket_t::heap_create(link.data(), link.size()));
    trov::buckets_set_etag(buckets.get(), tag24);
    EXPECT_EQ(buckets->etag_, reference_etag(row.digested));
  }
}

// The version tag is found at every offset of a link, across the blocks
// the search goes by, among bytes that start and end like it everywhere.
TEST(buckets_etag, the_version_tag_is_found_at_every_offset)
{
  std::string const tag24 = " (version=1.10.24-21847)";
  ASSERT_EQ(tag24.size(), 24u);
  // Alternating first and last bytes of the tag: at every other offset a
  // string begins that ends like the tag.
  std::string filler;
  while(filler.size() != 300)
    filler += filler.size() % 2 == 0 ? tag24.front() : tag24.back();
  std::string almost = tag24;
  almost[12] = '#';
  for(std::size_t at = 0; at + tag24.size() <= filler.size(); ++at)
  {
    SCOPED_TRACE(at);
    std::string link = filler;
    link.replace(at, tag24.size(), tag24);
    std::string expected = filler;
    expected.replace(at, tag24.size(), "()");
    if(at >= almost.size())
    {
      // Only a byte inside differs from the tag.
      link.replace(0, almost.size(), almost);
      expected.replace(0, almost.size(), almost);
    }
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    buckets->content_type_ = "application/vnd.apple.mpegurl";
    buckets_insert_tail(buckets.get(), bucket_t::heap_create(link.data(), link.size()));
    trov::buckets_set_etag(buckets.get(), tag24);
    EXPECT_EQ(buckets->etag_, reference_etag(expected));
  }
}

TEST(buckets_etag, heap_pieces_and_materialised_transforms_count)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  {
    trov::bucket_writer writer(buckets.get(), 4096);
    writer.write_string("moof");
  }
  auto xfrm = std::make_shared<fixed_xfrm_t>(text("mdat"));
  buckets_insert_tail(buckets.get(), bucket_t::xfrm_create(0, 4, xfrm));
  uint8_t const* data;
  uint64_t size;
  buckets->head_->prev()->read(&data, &size);
  trov::buckets_set_etag(buckets.get(), tag);
  EXPECT_EQ(buckets->etag_, reference_etag(text("moofmdat")));
}

TEST(buckets_etag, responses_differing_in_the_version_tag_only_match)
{
  std::string const tag_a = " (1.10.24 build 000001)x";
  std::string const tag_b = " (1.11.02 build 999999)x";
  ASSERT_EQ(tag_a.size(), 24u);
  ASSERT_EQ(tag_b.size(), 24u);
  auto make = [](std::string const& version) {
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    buckets->content_type_ = "application/dash+xml";
    std::string const body = "<MPD><!-- Created with Kavex" + version + "--></MPD>";
    buckets_insert_tail(buckets.get(),
                        bucket_t::heap_create(body.data(), body.size()));
    trov::buckets_set_etag(buckets.get(), version);
    return std::string(buckets->etag_);
  };
  EXPECT_EQ(make(tag_a), make(tag_b));

  // Other bytes still count.
  trov::unique_buckets_ptr other = trov::buckets_create();
  other->content_type_ = "application/dash+xml";
  std::string const body = "<MPD><!-- Created with Kavex" + tag_a + "--></MPX>";
  buckets_insert_tail(other.get(), bucket_t::heap_create(body.data(), body.size()));
  trov::buckets_set_etag(other.get(), tag_a);
  EXPECT_NE(std::string(other->etag_), make(tag_a));
}

TEST(buckets_etag, leading_zeros_are_kept_and_digits_are_upper_case)
{
  // Find a short input whose digest starts with a zero digit and holds
  // letters, from the reference alone.
  bytes_t input;
  for(uint32_t i = 0; i != 1u << 20; ++i)
  {
    bytes_t candidate{ static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                       static_cast<uint8_t>(i >> 16) };
    uint64_t const h = XXH3_64bits(candidate.data(), candidate.size());
    if(h < (uint64_t(1) << 60) && (h & 0xF) >= 0xA)
    {
      input = candidate;
      break;
    }
  }
  ASSERT_FALSE(input.empty());
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  buckets_insert_tail(buckets.get(), bucket_t::heap_create(input.data(), 3));
  trov::buckets_set_etag(buckets.get(), tag);
  std::string const etag = buckets->etag_;
  EXPECT_EQ(etag, reference_etag(input));
  EXPECT_EQ(etag.substr(0, 6), "\"kvx-0");
  EXPECT_NE(etag.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(etag.find_first_of("abcdef"), std::string::npos);
}

} // namespace
