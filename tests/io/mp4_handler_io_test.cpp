// The I/O handler base: ranges, prefetching and its cache policy, views,
// statistics and the Content-Range parser.

#include "io/memory_handler_io.h"
#include "io/mp4_handler_io.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace trov_test::io;

constexpr uint64_t END = trov_handler_io_t::OFFSET_END;

TEST(handler_io, resolve_range_table)
{
  context_t context;
  memory_handler_t reader(context.get(), "file:///m/a.mp4", pattern(1000), 0);
  memory_handler_t writer(context.get(), "file:///m/a.mp4", pattern(1000), 1);
  memory_handler_t both(context.get(), "file:///m/a.mp4", pattern(1000), 2);
  memory_handler_t unknown(context.get(), "http://h/a", pattern(1000), 0, false);

  struct row_t
  {
    trov_handler_io_t const* handler;
    uint64_t offset;
    uint32_t size;
    uint64_t resolved_offset;
    uint32_t resolved_size;
  };
  row_t const rows[] = {
    { &reader, 900, UINT32_MAX, 900, 100 },
    { &reader, END, 300, 700, 300 },
    { &reader, END, 5000, 0, 1000 },
    { &reader, 990, 20, 990, 10 },
    { &writer, 990, 20, 990, 20 },
    { &both, 990, 20, 990, 20 },
    { &reader, 0, 1000, 0, 1000 },
    { &writer, 2000, UINT32_MAX - 1, 2000, UINT32_MAX - 1 },
    { &unknown, 900, UINT32_MAX, 900, UINT32_MAX },
    { &unknown, END, 300, END, 300 },
    { &unknown, 990, 20, 990, 20 },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(std::to_string(row.offset) + "," + std::to_string(row.size));
    uint64_t offset = row.offset;
    uint32_t size = row.size;
    row.handler->resolve_range(offset, size);
    EXPECT_EQ(offset, row.resolved_offset);
    EXPECT_EQ(size, row.resolved_size);
  }
}

TEST(handler_io, resolve_range_failures)
{
  context_t context;
  memory_handler_t reader(context.get(), "file:///m/a.mp4", pattern(1000));
  memory_handler_t unknown(context.get(), "http://h/a", pattern(10), 0, false);
  memory_handler_t empty(context.get(), "file:///m/e.mp4", {});
  memory_handler_t big(context.get(), "file:///m/big.mp4", {});
  big.size_ = UINT64_C(5) << 30;

  auto resolve = [](trov_handler_io_t const& h, uint64_t offset, uint32_t size) {
    return [&h, offset, size] {
      uint64_t o = offset;
      uint32_t s = size;
      h.resolve_range(o, s);
    };
  };
  struct row_t { char const* name; std::function<void()> action; trov_result code;
                 char const* text; };
  std::vector<row_t> const rows = {
    { "at the end", resolve(reader, 1000, 10), TROV_500, "Invalid range" },
    { "beyond the end", resolve(reader, 5000, 10), TROV_500, "Invalid range" },
    { "no byte", resolve(reader, 10, 0), TROV_500, "Invalid range" },
    { "no byte, size unknown", resolve(unknown, 10, 0), TROV_500, "Invalid range" },
    { "empty resource from the end", resolve(empty, END, 10), TROV_500,
      "Invalid range" },
    { "to the end of 5 GiB", resolve(big, 0, UINT32_MAX), TROV_403,
      "Range too large to map" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    try
    {
      row.action();
      ADD_FAILURE() << "no exception";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), row.code);
      EXPECT_STREQ(e.what(), row.text);
    }
  }

  // The last 4 GiB - 1 of the 5 GiB resource do fit.
  uint64_t offset = big.size_ - UINT32_MAX;
  uint32_t size = UINT32_MAX;
  big.resolve_range(offset, size);
  EXPECT_EQ(size, UINT32_MAX);

  expect_assertion(resolve(reader, END, UINT32_MAX),
                   "offset != OFFSET_END || size != UINT32_MAX",
                   "trov_handler_io_t::resolve_range");
  expect_assertion([&] { unknown.size(); }, "size_ != SIZE_UNKNOWN",
                   "trov_handler_io_t::size");
  EXPECT_EQ(reader.size(), 1000u);
}

TEST(handler_io, views_inside_one_cached_range_fetch_once)
{
  context_t context;
  auto const bytes = pattern(1000);
  memory_handler_t handler(context.get(), "file:///m/a.mp4", bytes);

  trov::io_buf_ptr first = handler.get_io_buf(100, 200);
  ASSERT_EQ(context.lines_.size(), 1u);
  EXPECT_EQ(context.lines_[0].level, trov::log_level_trace);
  EXPECT_EQ(context.lines_[0].text, "MAP(file:///m/a.mp4,R) 100,200");

  trov::io_buf_ptr second = handler.get_io_buf(150, 50);
  EXPECT_EQ(handler.fetched_.size(), 1u);
  EXPECT_EQ(context.lines_.size(), 1u); // nothing fetched, nothing logged
  EXPECT_EQ(second->data(), first->data() + 50);
  EXPECT_EQ(second->offset_, 150u);
  EXPECT_EQ(second->size(), 50u);
  EXPECT_EQ(std::vector<uint8_t>(second->data(), second->data() + 50),
            std::vector<uint8_t>(bytes.begin() + 150, bytes.begin() + 200));
  EXPECT_EQ(second->range_, first->range_);
}

TEST(handler_io, no_trace_text_below_the_trace_level)
{
  context_t context;
  context.get()->log_level_ = trov::log_level_debug;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(1000));
  trov::io_buf_ptr buf = handler.get_io_buf(100, 200);
  EXPECT_EQ(handler.fetched_.size(), 1u);
  EXPECT_TRUE(context.lines_.empty());
}

TEST(handler_io, trace_text_names_mode_and_eof)
{
  context_t context;
  memory_handler_t unknown(context.get(), "http://h/a.mp4?x=1", pattern(1000),
                           2, false);
  trov::io_ranges_t ranges{ { 0, UINT32_MAX } };
  unknown.prefetch(ranges);
  memory_handler_t writer(context.get(), "file:///m/o.mp4", {}, 1);
  trov::io_ranges_t two{ { 0, 10 }, { 50, 5 } };
  writer.prefetch(two);
  memory_handler_t invalid(context.get(), "file:///m/o.mp4", pattern(100), 3);
  trov::io_ranges_t one{ { 7, 1 } };
  invalid.prefetch(one);

  std::vector<std::string> lines;
  for(auto const& line : context.lines_)
  {
    EXPECT_EQ(line.level, trov::log_level_trace);
    lines.push_back(line.text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                     "MAP(http://h/a.mp4?x=1,RW) 0,EOF",
                     "MAP(file:///m/o.mp4,W) 0,10",
                     "MAP(file:///m/o.mp4,W) 50,5",
                     "MAP(file:///m/o.mp4,INVALID) 7,1",
                   }));
}

TEST(handler_io, trace_text_masks_the_credentials_of_a_signed_url)
{
  // The presigned URL of the S3 Signature Version 4 documentation example.
  std::string const signature =
    "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404";
  std::string const url =
    "https://examplebucket.s3.amazonaws.com/test.txt"
    "?X-Amz-Algorithm=AWS4-HMAC-SHA256"
    "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
    "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
    "&X-Amz-Signature=" + signature;
  context_t context;
  memory_handler_t handler(context.get(), url, pattern(1000));
  trov::io_ranges_t ranges{ { 0, 10 }, { 500, 20 } };
  handler.prefetch(ranges);

  ASSERT_EQ(context.lines_.size(), 2u);
  std::string const shown =
    "MAP(https://examplebucket.s3.amazonaws.com/test.txt";
  for(std::size_t i = 0; i != 2; ++i)
  {
    std::string const& line = context.lines_[i].text;
    EXPECT_EQ(context.lines_[i].level, trov::log_level_trace);
    EXPECT_EQ(line.find(signature), std::string::npos) << line;
    EXPECT_EQ(line.find("AKIAIOSFODNN7EXAMPLE"), std::string::npos) << line;
    // The line still names the resource, the masked arguments and the range.
    EXPECT_TRUE(trov_test::starts_with(line, shown + "?")) << line;
    EXPECT_NE(line.find("&X-Amz-Credential=<redacted>&"), std::string::npos) << line;
    EXPECT_NE(line.find("X-Amz-Date=20130524T000000Z"), std::string::npos) << line;
    std::string const end = i == 0 ? "&X-Amz-Signature=<redacted>,R) 0,10"
                                   : "&X-Amz-Signature=<redacted>,R) 500,20";
    EXPECT_TRUE(trov_test::ends_with(line, end)) << line;
  }
}

TEST(handler_io, prefetch_resolves_in_place_and_drops_cached_ranges)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(1000));
  trov::io_ranges_t first{ { 0, 100 } };
  handler.prefetch(first);
  trov::io_ranges_t ranges{ { 10, 20 }, { END, 50 }, { 900, UINT32_MAX } };
  handler.prefetch(ranges);
  EXPECT_EQ(ranges[1].offset, 950u);
  EXPECT_EQ(ranges[2].size, 100u);
  ASSERT_EQ(handler.fetched_.size(), 3u);
  EXPECT_EQ(handler.fetched_[1].offset, 950u); // (10, 20) was cached
  EXPECT_EQ(handler.fetched_[2].offset, 900u);

  // Everything cached: the handler is still called, with no range.
  trov::io_ranges_t again{ { 20, 5 } };
  handler.prefetch(again);
  EXPECT_EQ(handler.calls_, 3);
  EXPECT_EQ(handler.fetched_.size(), 3u);

  trov::io_ranges_t whole_and_more{ { 0, UINT32_MAX }, { 5, 5 } };
  expect_assertion([&] { handler.prefetch(whole_and_more); },
                   "io_ranges.size() == 1", "trov_handler_io_t::prefetch");
}

TEST(handler_io, at_most_two_unreferenced_ranges_stay_besides_the_newest)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(1000));
  trov::io_buf_ptr held = handler.get_io_buf(0, 10);
  for(uint64_t offset : { 100, 200, 300 })
    handler.get_io_buf(offset, 10);
  ASSERT_EQ(handler.cached_ranges_.size(), 4u);

  // A fourth unreferenced range drops the oldest unreferenced one (100).
  handler.get_io_buf(400, 10);
  std::vector<uint64_t> offsets;
  for(auto const& range : handler.cached_ranges_)
    offsets.push_back(range->offset_);
  EXPECT_EQ(offsets, (std::vector<uint64_t>{ 0, 200, 300, 400 }));

  for(uint64_t offset : { 500, 600, 700 })
    handler.get_io_buf(offset, 10);
  offsets.clear();
  for(auto const& range : handler.cached_ranges_)
    offsets.push_back(range->offset_);
  EXPECT_EQ(offsets, (std::vector<uint64_t>{ 0, 500, 600, 700 }));

  // The held range stays however old it is; released, it may go.
  EXPECT_EQ(handler.find_cached_range(5, 5), held->range_);
  held.reset();
  handler.get_io_buf(800, 10);
  EXPECT_EQ(handler.find_cached_range(5, 5), nullptr);
  EXPECT_EQ(handler.cached_ranges_.size(), 3u);
}

TEST(handler_io, find_cached_range_is_the_oldest_that_covers)
{
  context_t context;
  memory_handler_t handler(context.get(), "http://h/a", pattern(10), 0, false);
  auto make = [](uint64_t offset, uint32_t size) {
    return std::make_shared<trov_test::io::memory_range_t>(
      offset, std::vector<uint8_t>(size));
  };
  auto a = make(100, 50);
  auto b = make(0, 1000);
  auto tail = make(END, 64);
  handler.cached_ranges_ = { a, b, tail };
  EXPECT_EQ(handler.find_cached_range(100, 50), a);
  EXPECT_EQ(handler.find_cached_range(120, 30), a);
  EXPECT_EQ(handler.find_cached_range(120, 31), b);
  EXPECT_EQ(handler.find_cached_range(99, 1), b);
  EXPECT_EQ(handler.find_cached_range(999, 2), nullptr);
  EXPECT_EQ(handler.find_cached_range(END, 64), tail);
  EXPECT_EQ(handler.find_cached_range(END, 10), tail);
  EXPECT_EQ(handler.find_cached_range(END, 65), nullptr);
  EXPECT_EQ(handler.find_cached_range(UINT64_MAX - 5, 3), nullptr);
}

TEST(handler_io, get_io_buf_checks)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(1000));
  expect_assertion([&] { handler.get_io_buf(0, UINT64_C(0x100000000)); },
                   "len64 == UINT64_MAX || len64 <= UINT32_MAX",
                   "trov_handler_io_t::get_io_buf");
  trov::io_buf_ptr all = handler.get_io_buf(0, UINT64_MAX);
  EXPECT_EQ(all->size(), 1000u);

  class forgetful_t : public memory_handler_t
  {
  public:
    using memory_handler_t::memory_handler_t;
    trov::io_cached_ranges_t create_io_cached_ranges(
      trov::io_ranges_t const&) override
    {
      return {};
    }
  };
  forgetful_t forgetful(context.get(), "file:///m/a.mp4", pattern(100));
  expect_assertion([&] { forgetful.get_io_buf(0, 10); },
                   "io_cached_range.get() != 0", "trov_handler_io_t::get_io_buf");
}

TEST(handler_io, fetch_failure_keeps_list_and_statistics)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(1000));
  handler.get_io_buf(0, 10);
  handler.fail_with_ = TROV_IO_READ_ERROR;
  expect_failure([&] { handler.get_io_buf(500, 10); }, TROV_IO_READ_ERROR,
                 { "fetch failed" });
  EXPECT_EQ(handler.cached_ranges_.size(), 1u);
  EXPECT_EQ(handler.total_reads_, 1u);
}

TEST(handler_io, statistics)
{
  context_t context;
  memory_handler_t reader(context.get(), "file:///m/a%20b.mp4", pattern(1000));
  for(auto const& range : { std::make_pair(0, 10), std::make_pair(100, 20),
                            std::make_pair(200, 30) })
    reader.get_io_buf(range.first, range.second);

  struct row_t { char const* name; trov_result result; char const* value; };
  row_t const rows[] = {
    { "total_reads", TROV_OK, "3" },
    { "total_read", TROV_OK, "60" },
    { "total_writes", TROV_OK, "0" },
    { "total_written", TROV_OK, "0" },
    { "effective_url", TROV_OK, "file:///m/a%20b.mp4" },
    { "last_modified", TROV_NOP, "unchanged" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::string value = "unchanged";
    EXPECT_EQ(reader.stat(row.name, value), row.result);
    EXPECT_EQ(value, row.value);
  }

  memory_handler_t writer(context.get(), "file:///m/o.mp4", {}, 1);
  writer.get_io_buf(0, 100);
  writer.get_io_buf(100, 28);
  std::string value;
  EXPECT_EQ(writer.stat("total_writes", value), TROV_OK);
  EXPECT_EQ(value, "2");
  EXPECT_EQ(writer.stat("total_written", value), TROV_OK);
  EXPECT_EQ(value, "128");
  EXPECT_EQ(writer.stat("total_reads", value), TROV_OK);
  EXPECT_EQ(value, "0");
}

TEST(handler_io, flags_options_and_flush)
{
  context_t context;
  memory_handler_t reader(context.get(), "file:///m/a.mp4", pattern(10), 0);
  memory_handler_t writer(context.get(), "file:///m/o.mp4", {}, 1 | 0x400);
  memory_handler_t both(context.get(), "file:///m/o.mp4", {}, 2);
  EXPECT_FALSE(reader.is_write_only());
  EXPECT_TRUE(writer.is_write_only());
  EXPECT_FALSE(both.is_write_only());
  EXPECT_EQ(reader.set_option("any", "thing"), TROV_OK);
  EXPECT_EQ(reader.set_option("any", nullptr), TROV_OK);
  EXPECT_EQ(reader.url().to_string(), "file:///m/a.mp4");

  // A write: a view of the range to fill, then flushed at its offset.
  trov::io_buf_ptr buf = writer.get_io_buf(4, 3);
  std::memcpy(buf->data(), "xyz", 3);
  writer.flush(buf);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(std::string(writer.bytes_.begin() + 4, writer.bytes_.end()), "xyz");
}

TEST(handler_io, io_buf_outlives_the_handler)
{
  trov::io_buf_ptr buf;
  {
    context_t context;
    memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(100));
    buf = handler.get_io_buf(10, 5);
  }
  EXPECT_EQ(buf->data()[0], 10);
}

TEST(content_range, parse_table)
{
  struct row_t
  {
    char const* line;
    trov_result result;
    uint64_t first, last, total;
  };
  constexpr uint64_t KEEP = 777;
  row_t const rows[] = {
    { "content-range: BYTES 0-99/1000", TROV_OK, 0, 99, 1000 },
    { "Content-Range: bytes 0-99/*", TROV_OK, 0, 99, KEEP },
    { "Content-Range:bytes 100-199/5000\r\n", TROV_OK, 100, 199, 5000 },
    { "CONTENT-RANGE: \t bytes 5-5/6", TROV_OK, 5, 5, 6 },
    { "Content-Range: bytes 0-4294967294/*", TROV_OK, 0, 4294967294u, KEEP },
    { "Content-Range: bytes 0-4294967295/*", TROV_415, 0, 0, KEEP },
    { "Content-Range: bytes 100-99/1000", TROV_415, 0, 0, KEEP },
    { "Content-Range: bytes 0-999/999", TROV_415, 0, 0, KEEP },
    { "Content-Range: bytes 0-99", TROV_415, 0, 0, KEEP },
    { "Content-Range: bytes 099/1000", TROV_415, 0, 0, KEEP },
    { "Content-Range: items 0-99/1000", TROV_415, 0, 0, KEEP },
    { "Content-Range: bytes", TROV_415, 0, 0, KEEP },
    { "Content-Range:", TROV_415, 0, 0, KEEP },
    { "short", TROV_415, 0, 0, KEEP },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.line);
    uint64_t first = 0, last = 0, total = KEEP;
    EXPECT_EQ(parse_content_range(row.line, first, last, total), row.result);
    EXPECT_EQ(first, row.first);
    EXPECT_EQ(last, row.last);
    EXPECT_EQ(total, row.total);
  }

  // Digits that are not digits fail in the number parser.
  uint64_t first = 0, last = 0, total = 0;
  expect_failure(
    [&] { parse_content_range("Content-Range: bytes 1x-99/1000", first, last, total); },
    TROV_415, { "Invalid character conversion (1x)" });
}

TEST(handler_io, write_fills_a_buffer_and_flushes_it_by_default)
{
  context_t context;
  memory_handler_t writer(context.get(), "file:///m/a.mp4", pattern(10), 1);
  std::vector<uint8_t> const bytes = pattern(20, 7);
  writer.write(5, bytes.data(), 20);
  writer.write(100, bytes.data(), 0); // nothing to write: nothing flushed
  EXPECT_EQ(writer.flushes_, 1);
  std::vector<uint8_t> expected = pattern(10);
  expected.resize(5);
  expected.insert(expected.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(writer.bytes_, expected);
  EXPECT_EQ(writer.total_written_, 20u);
}

} // namespace
