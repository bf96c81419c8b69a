#include "io/http_reply_parser.h"

#include "core/mp4_exception.h"
#include "io/mp4_handler_io.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint64_t unknown = trov_handler_io_t::SIZE_UNKNOWN;

struct range_seen
{
  uint64_t offset;
  uint32_t size;
  std::string bytes;

  bool operator==(range_seen const& other) const
  {
    return offset == other.offset && size == other.size && bytes == other.bytes;
  }
};

std::ostream& operator<<(std::ostream& out, range_seen const& range)
{
  return out << "(" << range.offset << "," << range.size << ",\"" << range.bytes
             << "\")";
}

// One reply fed to a parser: the header lines as libcurl hands them over,
// then the body cut at the given positions.
struct reply_run
{
  uint64_t size = unknown;
  trov::http_reply_parser_t parser{ size };
  bool all_taken = true;

  void headers(std::vector<std::string> const& lines)
  {
    for(std::string const& line : lines)
    {
      std::string const text = line + "\r\n";
      parser.on_response_header_line(text.data(), text.size());
    }
  }

  void body(std::string const& bytes, std::vector<std::size_t> const& cuts)
  {
    std::size_t begin = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(bytes.size());
    for(std::size_t end : ends)
    {
      if(end <= begin)
        continue;
      std::size_t const taken = parser.on_body(bytes.data() + begin, end - begin);
      if(taken != end - begin)
      {
        all_taken = false;
        return;
      }
      begin = end;
    }
  }

  std::vector<range_seen> ranges()
  {
    std::vector<range_seen> seen;
    for(auto const& range : parser.ranges())
      seen.push_back({ range->offset_, range->size_,
                       std::string(reinterpret_cast<char const*>(range->data()),
                                   range->write_position()) });
    return seen;
  }
};

std::vector<std::string> const multipart_headers = {
  "HTTP/1.1 206 Partial Content",
  "Content-Type: multipart/byteranges; boundary=3d6b6a416f9b5",
  "Content-Length: 999",
};

std::string const multipart_body =
  "\r\n--3d6b6a416f9b5\r\n"
  "Content-Type: video/mp4\r\n"
  "Content-Range: bytes 0-9/100\r\n"
  "\r\n"
  "0123456789"
  "\r\n--3d6b6a416f9b5\r\n"
  "Content-Type: video/mp4\r\n"
  "Content-Range: bytes 20-29/100\r\n"
  "\r\n"
  "a\r\n--b\r\ncd"
  "\r\n--3d6b6a416f9b5--\r\n"
  "epilogue that is ignored\r\n--\r\n";

std::vector<range_seen> const multipart_ranges = {
  { 0, 10, "0123456789" },
  { 20, 10, "a\r\n--b\r\ncd" },
};

TEST(http_reply_parser, multipart_every_byte_in_its_own_block)
{
  reply_run run;
  run.headers(multipart_headers);
  std::vector<std::size_t> cuts;
  for(std::size_t i = 1; i < multipart_body.size(); ++i)
    cuts.push_back(i);
  run.body(multipart_body, cuts);
  EXPECT_TRUE(run.all_taken);
  EXPECT_EQ(run.ranges(), multipart_ranges);
  EXPECT_EQ(run.size, 100u);
  run.parser.finish();
}

TEST(http_reply_parser, multipart_any_split_into_three_blocks)
{
  for(std::size_t first = 0; first <= multipart_body.size(); ++first)
  {
    for(std::size_t second = first; second <= multipart_body.size(); second += 7)
    {
      reply_run run;
      run.headers(multipart_headers);
      run.body(multipart_body, { first, second });
      ASSERT_TRUE(run.all_taken) << first << "," << second;
      ASSERT_EQ(run.ranges(), multipart_ranges) << first << "," << second;
    }
  }
}

TEST(http_reply_parser, multipart_parts_in_any_order_and_leading_delimiter)
{
  // The first line has no CR LF before it: the opening delimiter is read
  // as an unknown header line.
  std::string const body =
    "--B\r\n"
    "Content-Range: bytes 20-21/*\r\n"
    "\r\n"
    "xy"
    "\r\n--B\r\n"
    "content-range: BYTES 5-5/30\r\n"
    "\r\n"
    "z"
    "\r\n--B--";
  reply_run run;
  run.headers({ "HTTP/1.1 206 Partial Content",
                "Content-Type: Multipart/ByteRanges; boundary=B" });
  run.body(body, {});
  EXPECT_TRUE(run.all_taken);
  EXPECT_EQ(run.ranges(),
            (std::vector<range_seen>{ { 20, 2, "xy" }, { 5, 1, "z" } }));
  EXPECT_EQ(run.size, 30u);
}

TEST(http_reply_parser, multipart_failures)
{
  struct row
  {
    char const* name;
    std::string body;
    trov_result code; // TROV_OK: no exception, the body simply does not fit
  };
  row const rows[] = {
    { "part without Content-Range",
      "\r\n--B\r\nContent-Type: video/mp4\r\n\r\n0123", TROV_OK },
    { "Content-Range without total",
      "\r\n--B\r\nContent-Range: bytes 0-3\r\n\r\n0123", TROV_OK },
    { "Content-Range backwards", "\r\n--B\r\nContent-Range: bytes 3-0/9\r\n\r\n0123",
      TROV_OK },
    { "Content-Range with letters",
      "\r\n--B\r\nContent-Range: bytes 0-3a/9\r\n\r\n0123", TROV_415 },
    { "second part without Content-Range",
      "\r\n--B\r\nContent-Range: bytes 0-3/9\r\n\r\n0123\r\n--B\r\n\r\nxx", TROV_OK },
  };
  for(row const& r : rows)
  {
    reply_run run;
    run.headers({ "HTTP/1.1 206 Partial Content",
                  "Content-Type: multipart/byteranges; boundary=B" });
    run.body(r.body, {});
    EXPECT_FALSE(run.all_taken) << r.name;
    EXPECT_TRUE(run.parser.failed()) << r.name;
    if(r.code == TROV_OK)
      EXPECT_FALSE(run.parser.error()) << r.name;
    else
    {
      ASSERT_TRUE(run.parser.error()) << r.name;
      trov::exception const e = trov_test::thrown_by(
        [&] { std::rethrow_exception(run.parser.error()); });
      EXPECT_EQ(e.get_result(), r.code) << r.name;
      EXPECT_EQ(std::string(e.what()), "Invalid character conversion (3a)");
    }
    // Once failed, nothing more is taken.
    EXPECT_EQ(run.parser.on_body("x", 1), 0u) << r.name;
  }
}

TEST(http_reply_parser, short_first_body_line_is_an_unknown_header)
{
  reply_run run;
  run.headers({ "HTTP/1.1 206 Partial Content",
                "Content-Type: multipart/byteranges; boundary=B" });
  run.body("x\r\n--B\r\nContent-Range: bytes 1-2/3\r\n\r\nab\r\n--B--\r\n", {});
  EXPECT_TRUE(run.all_taken);
  EXPECT_EQ(run.ranges(), (std::vector<range_seen>{ { 1, 2, "ab" } }));
}

TEST(http_reply_parser, truncated_part_is_not_complete)
{
  reply_run run;
  run.headers(multipart_headers);
  std::string const cut = multipart_body.substr(0, multipart_body.find("a\r\n--b") + 3);
  run.body(cut, {});
  EXPECT_TRUE(run.all_taken);
  trov_test::expect_failure([&] { run.parser.finish(); }, TROV_IO_HTTP_ERROR,
                             "Incomplete HTTP reply: received 3 of 10 bytes at offset 20");
}

TEST(http_reply_parser, plain_bodies)
{
  struct row
  {
    char const* name;
    std::vector<std::string> headers;
    std::string body;
    std::vector<range_seen> ranges; // after finish
    uint64_t size;
  };
  row const rows[] = {
    { "206 with total", { "HTTP/1.1 206 Partial Content", "Content-Range: bytes 100-103/5000" },
      "abcd", { { 100, 4, "abcd" } }, 5000 },
    { "206 without total", { "HTTP/1.1 206 Partial Content", "Content-Range: bytes 100-103/*" },
      "abcd", { { 100, 4, "abcd" } }, unknown },
    { "200 with length", { "HTTP/1.1 200 OK", "Content-Length: 4" },
      "abcd", { { 0, 4, "abcd" } }, 4 },
    { "200 without length", { "HTTP/1.1 200 OK" }, "abcdef", { { 0, 6, "abcdef" } }, 6 },
    { "Content-Range wins over Content-Length",
      { "HTTP/1.1 206 Partial Content", "Content-Length: 4", "CONTENT-RANGE: bytes 8-11/12" },
      "abcd", { { 8, 4, "abcd" } }, 12 },
    { "error page is dropped", { "HTTP/1.1 404 Not Found", "Content-Length: 4" },
      "gone", {}, unknown },
    { "interim reply headers forgotten",
      { "HTTP/1.1 302 Found", "Content-Length: 2", "Location: /x",
        "HTTP/1.1 200 OK" },
      "abcd", { { 0, 4, "abcd" } }, 4 },
  };
  for(row const& r : rows)
  {
    reply_run run;
    run.headers(r.headers);
    run.body(r.body, { 1 });
    EXPECT_TRUE(run.all_taken) << r.name;
    run.parser.finish();
    EXPECT_EQ(run.ranges(), r.ranges) << r.name;
    EXPECT_EQ(run.size, r.size) << r.name;
  }
}

TEST(http_reply_parser, more_bytes_than_declared_are_refused)
{
  reply_run run;
  run.headers({ "HTTP/1.1 200 OK", "Content-Length: 3" });
  EXPECT_EQ(run.parser.on_body("abcdef", 6), 3u);
  EXPECT_TRUE(run.parser.failed());
  EXPECT_FALSE(run.parser.error());
}

TEST(http_reply_parser, header_lines)
{
  uint64_t size = unknown;
  trov::http_reply_parser_t parser(size);
  std::string const lines[] = { "Content-Length: 12\r\n", "content-type:video/mp4\n",
                                "CONTENT-RANGE: bytes 0-1/2\r\n" };
  for(std::string const& line : lines)
    parser.on_header_line(line.data(), line.size());
  EXPECT_EQ(parser.content_length_line_, "Content-Length: 12");
  EXPECT_EQ(parser.content_type_line_, "content-type:video/mp4");
  EXPECT_EQ(parser.content_range_line_, "CONTENT-RANGE: bytes 0-1/2");

  std::string const date = "Last-Modified:   Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  parser.on_header_line(date.data(), date.size());
  EXPECT_EQ(parser.last_modified_, 784111777000000u);
  for(std::string const bad : { "Last-Modified: Sunday, 06-Nov-94 08:49:37 GMT\r\n",
                                "Last-Modified: Sun, 06 Nov 1969 08:49:37 GMT\r\n",
                                "Last-Modified: \r\n", "Last-Modified:" })
  {
    parser.on_header_line(bad.data(), bad.size());
    EXPECT_EQ(parser.last_modified_, 784111777000000u) << bad;
  }

  std::string const status = "HTTP/2 200\r\n";
  parser.on_response_header_line(status.data(), status.size());
  EXPECT_EQ(parser.status(), 200);
  EXPECT_TRUE(parser.content_length_line_.empty());
  EXPECT_TRUE(parser.content_type_line_.empty());
  EXPECT_TRUE(parser.content_range_line_.empty());
  // The date belongs to the resource and lives on.
  EXPECT_EQ(parser.last_modified_, 784111777000000u);
}

TEST(http_reply_parser, content_type_main_type)
{
  EXPECT_EQ(trov::parse_content_type("Content-Type: multipart/byteranges; b=x"),
            "multipart");
  EXPECT_EQ(trov::parse_content_type("Content-Type:\tvideo/mp4"), "video");
  EXPECT_EQ(trov::parse_content_type("Content-Type: text"), "text");
  EXPECT_EQ(trov::parse_content_type("Content-Type:"), "");
}

TEST(http_reply_parser, zero_filled_write_buffer)
{
  auto range = trov::io_cached_range_http::make_zero_filled(0, 16);
  EXPECT_TRUE(range->complete());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(range->data()), 16),
            std::string(16, '\0'));
}

} // namespace
