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
    // An error page is not read: the transfer stops at its first byte.
    EXPECT_TRUE(r.ranges.empty() ? run.parser.satisfied() : run.all_taken) << r.name;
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

namespace {

constexpr uint64_t at_end = trov_handler_io_t::OFFSET_END;

// A 200 answering ranges is the whole resource from its first byte: the
// ranges asked for are cut out of it (overlapping, past its end, at its end,
// open to its end), and the transfer is stopped once they are all in when
// the resource's length is known. Each body arrives in blocks of 3 bytes.
TEST(http_reply_parser, a_whole_resource_answering_ranges_keeps_the_ranges)
{
  std::string const body = "0123456789abcdefghij";
  struct row
  {
    char const* name;
    std::vector<std::string> headers;
    trov::io_ranges_t asked;
    std::vector<range_seen> ranges; // after finish
    bool satisfied;                 // all that was asked had arrived
    bool all_taken;                 // false: the rest of the body was refused
    uint64_t size;
  };
  std::vector<std::string> const with_length = { "HTTP/1.1 200 OK", "Content-Length: 20" };
  std::vector<std::string> const without_length = { "HTTP/1.1 200 OK" };
  row const rows[] = {
    { "one range", with_length, { { 4, 3 } }, { { 4, 3, "456" } }, true, false, 20 },
    { "overlapping ranges", with_length, { { 2, 4 }, { 4, 4 } },
      { { 2, 4, "2345" }, { 4, 4, "4567" } }, true, false, 20 },
    { "past the end", with_length, { { 18, 10 }, { 25, 5 } }, { { 18, 2, "ij" } }, true,
      true, 20 },
    { "at the end", with_length, { { at_end, 3 } }, { { 17, 3, "hij" } }, true, true, 20 },
    { "open to the end", with_length, { { 15, UINT32_MAX } }, { { 15, 5, "fghij" } }, true,
      true, 20 },
    { "without length: read to the end", without_length, { { 4, 3 } },
      { { 4, 3, "456" } }, false, true, 20 },
    { "without length, past the end", without_length, { { 18, 10 } },
      { { 18, 2, "ij" } }, false, true, 20 },
    { "without length, open to the end", without_length, { { 15, UINT32_MAX } },
      { { 15, 5, "fghij" } }, false, true, 20 },
  };
  for(row const& r : rows)
  {
    SCOPED_TRACE(r.name);
    reply_run run;
    run.parser.expect(r.asked);
    run.headers(r.headers);
    std::vector<std::size_t> cuts;
    for(std::size_t cut = 3; cut < body.size(); cut += 3)
      cuts.push_back(cut);
    run.body(body, cuts);
    EXPECT_EQ(run.parser.satisfied(), r.satisfied);
    EXPECT_EQ(run.all_taken, r.all_taken);
    EXPECT_FALSE(run.parser.failed());
    run.parser.finish();
    EXPECT_EQ(run.ranges(), r.ranges);
    EXPECT_EQ(run.size, r.size);
  }
}

// What a reply may keep is what was asked; one byte more fails the reply
// with 502 and the body is refused from there.
TEST(http_reply_parser, replies_past_what_was_asked_fail_with_502)
{
  std::string const big(1000, 'x');
  struct row
  {
    char const* name;
    std::vector<std::string> headers;
    trov::io_ranges_t asked;
    std::string body;
    char const* text;
  };
  row const rows[] = {
    { "a range larger than asked",
      { "HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-99/1000" }, { { 0, 10 } },
      big.substr(0, 100), "The origin sent a range of 100 bytes: more than the 10 bytes" },
    { "a length larger than asked", { "HTTP/1.1 206 Partial Content", "Content-Length: 11" },
      { { 0, 10 } }, big.substr(0, 11),
      "The origin sent a body of 11 bytes: more than the 10 bytes" },
    { "a whole resource of unknown length at the end", { "HTTP/1.1 200 OK" },
      { { at_end, 10 } }, big, "range at the end of a resource of unknown length" },
    { "multipart parts larger than their span together",
      { "HTTP/1.1 206 Partial Content",
        "Content-Type: multipart/byteranges; boundary=b" },
      { { 0, 5 }, { 10, 5 } },
      "\r\n--b\r\nContent-Range: bytes 0-9/100\r\n\r\n0123456789"
      "\r\n--b\r\nContent-Range: bytes 10-19/100\r\n\r\nabcdefghij\r\n--b--\r\n",
      "The origin sent a longer part: more than the 15 bytes" },
    { "a multipart line without end",
      { "HTTP/1.1 206 Partial Content",
        "Content-Type: multipart/byteranges; boundary=b" },
      { { 0, 10 } }, std::string(20000, '-'), "multipart line without end" },
    { "multipart framing without end",
      { "HTTP/1.1 206 Partial Content",
        "Content-Type: multipart/byteranges; boundary=b" },
      { { 0, 10 } }, [] {
        std::string framing;
        while(framing.size() < (1u << 20) + 100)
          framing += "\r\n--b\r\nX-Filler: 1";
        return framing;
      }(),
      "The origin sent a multipart body of" },
  };
  for(row const& r : rows)
  {
    SCOPED_TRACE(r.name);
    reply_run run;
    run.parser.expect(r.asked);
    run.headers(r.headers);
    run.body(r.body, {});
    EXPECT_FALSE(run.all_taken);
    EXPECT_TRUE(run.parser.failed());
    ASSERT_TRUE(run.parser.error());
    trov::exception const e =
      trov_test::thrown_by([&] { std::rethrow_exception(run.parser.error()); });
    EXPECT_EQ(e.get_result(), TROV_502) << e.what();
    EXPECT_NE(std::string(e.what()).find(r.text), std::string::npos) << e.what();
  }
}

// A whole resource may be as long as a document may be, and no longer.
TEST(http_reply_parser, a_whole_resource_is_bounded)
{
  uint64_t const bound = trov::http_reply_parser_t::max_document_size;
  std::string const block(1 << 20, 'x');
  reply_run run;
  run.headers({ "HTTP/1.1 200 OK" });
  for(uint64_t sent = 0; sent != bound; sent += block.size())
    ASSERT_EQ(run.parser.on_body(block.data(), block.size()), block.size());
  EXPECT_EQ(run.parser.on_body("x", 1), 0u);
  ASSERT_TRUE(run.parser.error());
  trov_test::expect_failure([&] { std::rethrow_exception(run.parser.error()); }, TROV_502,
                             "The origin sent a longer body: more than the 67108864 bytes "
                             "asked for");
}

} // namespace
