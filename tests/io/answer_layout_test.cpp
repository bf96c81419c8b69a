// An answer kept as its layout and written again: the bytes made in memory
// as kept, the bytes of stored files read again into their places, and
// nothing once a file is no longer the version the layout was made from.

#include "io/answer_layout.h"

#include "io/memory_handler_io.h"
#include "io/mp4_handler_io_file.h"
#include "io/output_buckets.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace trov_test::io;

std::string numbered(std::size_t size)
{
  std::string text(size, '\0');
  for(std::size_t i = 0; i != size; ++i)
    text[i] = static_cast<char>('a' + i * 7 % 26);
  return text;
}

// The bytes of a chain, its links read.
std::string chain_text(buckets_t* buckets)
{
  std::string text;
  for(bucket_t* link = buckets->head_->next(); link != buckets->head_; link = link->next())
  {
    uint8_t const* data = nullptr;
    uint64_t size = 0;
    link->read(&data, &size);
    text.append(reinterpret_cast<char const*>(data), size);
  }
  return text;
}

std::size_t link_count(buckets_t const* buckets)
{
  std::size_t n = 0;
  for(bucket_t* link = buckets->head_->next(); link != buckets->head_; link = link->next())
    ++n;
  return n;
}

void add_heap(buckets_t* buckets, std::string const& text)
{
  buckets_insert_tail(buckets, bucket_t::heap_create(text.data(), text.size()));
}

class answer_layout : public ::testing::Test
{
protected:
  void SetUp() override
  {
    path_ = dir_.write_file("stored.mp4", numbered(20000));
    handler_ = create_handler_io_file_posix(nullptr, trov::create_url_from_path(path_),
                                            trov::io_mode_read);
    make_answer();
  }

  // Headers between pieces of the file out of their order in it, two of
  // them neighbours, and bytes made last.
  void make_answer()
  {
    buckets_t* const buckets = answer_.get();
    add_heap(buckets, "head");
    buckets_insert_tail(buckets, bucket_t::file_create(handler_.get(), 5000, 300));
    add_heap(buckets, "tag");
    buckets_insert_tail(buckets, bucket_t::file_create(handler_.get(), 100, 200));
    buckets_insert_tail(buckets, bucket_t::file_create(handler_.get(), 5300, 50));
    add_heap(buckets, "tail");
  }

  // The answer written again from `plan` into a new chain; empty when the
  // plan refuses.
  std::string written(trov::segment_plan_i const& plan, bool& wrote)
  {
    trov::unique_buckets_ptr const out = trov::buckets_create();
    mp4_process_context_t* const context = context_.get();
    buckets_t* const before = context->buckets_;
    context->buckets_ = out.get();
    wrote = plan.write(*context);
    context->buckets_ = before;
    if(wrote)
    {
      EXPECT_EQ(link_count(out.get()), 1u) << "one piece";
    }
    return chain_text(out.get());
  }

  trov_test::temp_dir_t dir_;
  std::string path_;
  std::unique_ptr<trov_handler_io_t> handler_;
  context_t context_;
  trov::unique_buckets_ptr const answer_ = trov::buckets_create();
};

TEST_F(answer_layout, writes_the_first_answer_again_as_one_piece)
{
  std::shared_ptr<trov::segment_plan_i const> const plan =
    trov::create_answer_layout(answer_.get(), 64);
  ASSERT_NE(plan, nullptr);
  std::string const first = chain_text(answer_.get());
  std::string const stored = numbered(20000);
  EXPECT_EQ(first, "head" + stored.substr(5000, 300) + "tag" + stored.substr(100, 200) +
                     stored.substr(5300, 50) + "tail");
  for(int round = 0; round != 2; ++round)
  {
    bool wrote = false;
    EXPECT_EQ(written(*plan, wrote), first);
    EXPECT_TRUE(wrote);
  }
}

TEST_F(answer_layout, a_rewritten_file_writes_nothing)
{
  std::shared_ptr<trov::segment_plan_i const> const plan =
    trov::create_answer_layout(answer_.get(), 64);
  ASSERT_NE(plan, nullptr);
  // Another modification time, whatever the clock's resolution.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  dir_.write_file("stored.mp4", std::string(20000, 'x'));
  bool wrote = true;
  EXPECT_EQ(written(*plan, wrote), "");
  EXPECT_FALSE(wrote) << "a file of other bytes";
  dir_.write_file("stored.mp4", numbered(1000));
  EXPECT_EQ(written(*plan, wrote), "");
  EXPECT_FALSE(wrote) << "a shorter file";
}

TEST_F(answer_layout, refuses_what_it_cannot_keep)
{
  struct row_t
  {
    char const* name;
    std::vector<std::string> made; // heap links, each
    uint64_t max_kept;
    bool kept;
  };
  row_t const rows[] = {
    { "nothing", {}, 64, false },
    { "more made in memory than allowed", { std::string(40, 'm'), std::string(40, 'n') }, 64,
      false },
    { "made in memory alone, within the bound", { "abc", "de" }, 64, true },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    trov::unique_buckets_ptr const chain = trov::buckets_create();
    for(std::string const& text : row.made)
      add_heap(chain.get(), text);
    std::shared_ptr<trov::segment_plan_i const> const plan =
      trov::create_answer_layout(chain.get(), row.max_kept);
    EXPECT_EQ(plan != nullptr, row.kept);
    if(plan != nullptr)
    {
      bool wrote = false;
      EXPECT_EQ(written(*plan, wrote), chain_text(chain.get()));
      EXPECT_TRUE(wrote);
    }
  }

  // Bytes already read from a file are made in memory: within the bound
  // they are kept as they are.
  trov::unique_buckets_ptr const chain = trov::buckets_create();
  buckets_insert_tail(chain.get(), bucket_t::file_create(handler_.get(), 0, 30));
  std::string const read = chain_text(chain.get());
  EXPECT_EQ(trov::create_answer_layout(chain.get(), 29), nullptr);
  std::shared_ptr<trov::segment_plan_i const> const plan =
    trov::create_answer_layout(chain.get(), 30);
  ASSERT_NE(plan, nullptr);
  bool wrote = false;
  EXPECT_EQ(written(*plan, wrote), read);
}

} // namespace
