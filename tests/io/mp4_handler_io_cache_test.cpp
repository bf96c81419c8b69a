#include "io/mp4_handler_io_cache.h"

#include "core/mp4_exception.h"
#include "io/process_context_life.h"
#include "support/temp_files.h"
#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "io/mp4_handler_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct log_record
{
  int level;
  std::string text;
};

// What the fake open callback saw and made.
struct open_record
{
  std::vector<std::string> urls;
  std::vector<uint32_t> flags;
  int destroyed = 0;
  bool fail = false;
};

open_record* current_opens = nullptr;

// A handler that fetches nothing; its counters are set by the tests.
class fake_handler_t : public trov_handler_io_t
{
public:
  fake_handler_t(mp4_process_context_t* context, char const* url,
                 uint32_t flags)
    : trov_handler_io_t(context, trov::url_t(url), flags)
  {
  }

  ~fake_handler_t() override { ++current_opens->destroyed; }

  void flush(trov::io_buf_ptr& buf) override { buf.reset(); }

  trov::io_cached_ranges_t create_io_cached_ranges(
    trov::io_ranges_t const&) override
  {
    return {};
  }
};

trov_handler_io_t* fake_open(mp4_process_context_t* context, char const* url,
                             uint32_t flags)
{
  current_opens->urls.push_back(url);
  current_opens->flags.push_back(flags);
  if(current_opens->fail)
    throw trov::exception(TROV_IO_NO_SUCH_FILE_OR_DIRECTORY, "no such file");
  return new fake_handler_t(context, url, flags);
}

void record_log(void* data, int level, char const* text)
{
  static_cast<std::vector<log_record>*>(data)->push_back({ level, text });
}

// A context whose open callback is the fake and whose log is recorded.
class handler_io_cache_test : public ::testing::Test
{
protected:
  handler_io_cache_test()
    : context_(*mp4_process_context_init(&memory_, nullptr))
  {
    current_opens = &opens_;
    context_.open_handler_callback_ = &fake_open;
    context_.log_error_callback_ = &record_log;
    context_.log_error_data_ = &log_;
  }

  ~handler_io_cache_test() override
  {
    mp4_process_context_exit(&context_);
    current_opens = nullptr;
  }

  alignas(mp4_process_context_t) unsigned char memory_[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context_;
  open_record opens_;
  std::vector<log_record> log_;
};

} // namespace

TEST_F(handler_io_cache_test, one_handler_per_printed_url)
{
  context_.log_level_ = trov::log_level_debug;
  trov::handler_io_cache_t cache(context_);

  trov::url_t const url("file:///m/a.mp4");
  trov_handler_io_t& first = cache.get_handler_io(url);
  trov_handler_io_t& second = cache.get_handler_io(trov::url_t("file:///m/a.mp4"));
  EXPECT_EQ(&first, &second);
  trov_handler_io_t& other = cache.get_handler_io(trov::url_t("file:///m/a.mp4?x=1"));
  EXPECT_NE(&first, &other);

  EXPECT_EQ(opens_.urls,
            (std::vector<std::string>{ "file:///m/a.mp4", "file:///m/a.mp4?x=1" }));
  EXPECT_EQ(opens_.flags, (std::vector<uint32_t>{ 0, 0 }));

  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[0].level, trov::log_level_debug);
  EXPECT_EQ(log_[0].text, "get_handler_io: file:///m/a.mp4 [not cached]");
  EXPECT_EQ(log_[1].text, "get_handler_io: file:///m/a.mp4 [cached]");
  EXPECT_EQ(log_[2].text, "get_handler_io: file:///m/a.mp4?x=1 [not cached]");
}

TEST_F(handler_io_cache_test, lookups_are_not_logged_below_debug)
{
  context_.log_level_ = trov::log_level_info;
  trov::handler_io_cache_t cache(context_);
  cache.get_handler_io(trov::url_t("file:///m/a.mp4"));
  cache.get_handler_io(trov::url_t("file:///m/a.mp4"));
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(opens_.urls.size(), 1u);
}

TEST_F(handler_io_cache_test, intern_gives_one_address_per_text)
{
  trov::handler_io_cache_t cache(context_);
  std::string text = "file:///m/a.mp4";
  char const* const first = cache.intern(text);
  text[0] = 'X'; // the copy is the cache's own
  EXPECT_STREQ(first, "file:///m/a.mp4");
  EXPECT_EQ(cache.intern(std::string("file:///m/a.mp4")), first);
  char const* const other = cache.intern("file:///m/b.mp4");
  EXPECT_NE(other, first);
  // Many more texts do not move the first one.
  for(int i = 0; i != 1000; ++i)
    cache.intern("text " + std::to_string(i));
  EXPECT_EQ(cache.intern("file:///m/a.mp4"), first);
}

TEST_F(handler_io_cache_test, failed_open_enters_nothing_and_is_tried_again)
{
  trov::handler_io_cache_t cache(context_);
  opens_.fail = true;
  trov::url_t const url("file:///m/missing.mp4");
  try
  {
    cache.get_handler_io(url);
    FAIL() << "no exception";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_IO_NO_SUCH_FILE_OR_DIRECTORY);
  }
  EXPECT_EQ(cache.get_statistics(), "");

  opens_.fail = false;
  trov_handler_io_t& handler = cache.get_handler_io(url);
  EXPECT_EQ(handler.url().to_string(), "file:///m/missing.mp4");
  EXPECT_EQ(opens_.urls.size(), 2u);
}

TEST_F(handler_io_cache_test, destruction_destroys_every_handler)
{
  {
    trov::handler_io_cache_t cache(context_);
    cache.get_handler_io(trov::url_t("file:///m/a.mp4"));
    cache.get_handler_io(trov::url_t("file:///m/b.mp4"));
    cache.get_handler_io(trov::url_t("file:///m/a.mp4"));
    EXPECT_EQ(opens_.destroyed, 0);
  }
  EXPECT_EQ(opens_.destroyed, 2);
}

TEST_F(handler_io_cache_test, statistics_mask_the_credentials_of_a_signed_url)
{
  trov::handler_io_cache_t cache(context_);
  cache.get_handler_io(trov::url_t(
    "https://examplebucket.s3.amazonaws.com/test.txt"
    "?X-Amz-Algorithm=AWS4-HMAC-SHA256"
    "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
    "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
    "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404"));
  std::string const text = cache.get_statistics();
  EXPECT_EQ(text.rfind("stat: url=https://examplebucket.s3.amazonaws.com/test.txt", 0), 0u) << text;
  EXPECT_EQ(text.find("aeeed9bbccd4d02ee5c0109b86d86835"), std::string::npos) << text;
  EXPECT_EQ(text.find("AKIAIOSFODNN7EXAMPLE"), std::string::npos) << text;
}

TEST_F(handler_io_cache_test, statistics_lines)
{
  trov::handler_io_cache_t cache(context_);
  EXPECT_EQ(cache.get_statistics(), "");

  trov_handler_io_t& idle = cache.get_handler_io(trov::url_t("file:///m/idle.mp4"));
  static_cast<void>(idle);
  EXPECT_EQ(cache.get_statistics(), "stat: url=file:///m/idle.mp4\n");

  struct stat_case
  {
    char const* url;
    uint32_t reads;
    uint64_t read;
    uint32_t writes;
    uint64_t written;
    char const* line;
  };
  stat_case const cases[] = {
    { "file:///m/read.mp4", 3, 9999, 0, 0,
      "stat: url=file:///m/read.mp4, reads=3, size=9999 bytes\n" },
    { "file:///m/big.mp4", 1, 123456789, 0, 0,
      "stat: url=file:///m/big.mp4, reads=1, size=123 MB\n" },
    { "file:///m/out.mp4", 0, 0, 2, 10000,
      "stat: url=file:///m/out.mp4, writes=2, size=10 KB\n" },
    { "file:///m/both.mp4", 1, 10, 1, 20,
      "stat: url=file:///m/both.mp4, reads=1, size=10 bytes, writes=1, size=20 bytes\n" },
  };
  for(stat_case const& c : cases)
  {
    trov::handler_io_cache_t one(context_);
    trov_handler_io_t& handler = one.get_handler_io(trov::url_t(c.url));
    handler.total_reads_ = c.reads;
    handler.total_read_ = c.read;
    handler.total_writes_ = c.writes;
    handler.total_written_ = c.written;
    EXPECT_EQ(one.get_statistics(), c.line);
  }
}

TEST_F(handler_io_cache_test, statistics_cut_urls_of_1024_characters_or_more)
{
  trov::handler_io_cache_t cache(context_);
  std::string const long_url = "data:," + std::string(2000 - 6, 'a');
  std::string const edge_url = "data:," + std::string(1023 - 6, 'b');
  ASSERT_EQ(trov::url_t(long_url).to_string(), long_url);
  ASSERT_EQ(trov::url_t(edge_url).to_string(), edge_url);
  cache.get_handler_io(trov::url_t(long_url));
  cache.get_handler_io(trov::url_t(edge_url));

  std::string const expected_long =
    "stat: truncated url=" + long_url.substr(0, 1024) + "\n";
  std::string const expected_edge = "stat: url=" + edge_url + "\n";
  std::string const statistics = cache.get_statistics();
  // Map order follows the interned texts' addresses: either line may come
  // first.
  EXPECT_TRUE(statistics == expected_long + expected_edge ||
              statistics == expected_edge + expected_long)
    << statistics;
}

TEST(handler_io_cache, real_files_through_the_default_open_callback)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("a.mp4");
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(20000, 'v');
  }

  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context = *mp4_process_context_init(&memory, nullptr);
  std::vector<log_record> log;
  context.log_error_callback_ = &record_log;
  context.log_error_data_ = &log;
  trov::handler_io_cache_t& cache = *context.handler_io_cache_;

  trov::url_t const url = trov::create_url_from_path(path);
  trov_handler_io_t& handler = cache.get_handler_io(url);
  trov::io_buf_ptr buf = handler.get_io_buf(100, 10000);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(buf->data()), buf->size()),
            std::string(10000, 'v'));
  EXPECT_EQ(&cache.get_handler_io(url), &handler);

  // Stored files are read, not mapped: exactly the 10100 bytes asked for.
  EXPECT_EQ(cache.get_statistics(), "stat: url=" + url.to_string() +
                                      ", reads=1, size=" +
                                      trov::format_byte_size(10100) + "\n");
  mp4_process_context_exit(&context);
}
