// How long what was made of a remote answer may be used without asking the
// server again, from the answer's caching headers (RFC 9111, sections 4.2.1
// and 4.2.2), and what names its version; and the headers as the reply
// parser keeps them.

#include "io/remote_version.h"

#include "core/mp4_time.h"
#include "io/http_reply_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr uint64_t s = 1000000;

uint64_t date(char const* text)
{
  return trov::from_rfc1123(text, text + std::char_traits<char>::length(text));
}

TEST(remote_version, lifetime_follows_the_caching_headers)
{
  char const* const sent = "Sun, 06 Nov 1994 08:49:37 GMT";
  uint64_t const now = date(sent) + 5 * s;
  struct row_t
  {
    char const* what;
    std::string cache_control, expires, date, age;
    uint64_t last_modified;
    bool heuristic;
    uint64_t lifetime;
  };
  uint64_t const day_before = date("Sat, 05 Nov 1994 08:49:37 GMT");
  row_t const rows[] = {
    {"max-age", "max-age=60", "", sent, "", 0, true, 60 * s},
    {"max-age less the age", "public, max-age=60", "", sent, "15", 0, true, 45 * s},
    {"an age past max-age", "max-age=60", "", sent, "90", 0, true, 0},
    {"s-maxage rules a shared cache", "max-age=60, s-maxage=600", "", sent, "", 0, true, 600 * s},
    {"quoted", "max-age=\"30\"", "", sent, "", 0, true, 30 * s},
    {"malformed max-age is stale", "max-age=soon", "", sent, "", 0, true, 0},
    {"no-cache", "no-cache, max-age=60", "", sent, "", 0, true, 0},
    {"no-store in another case", "Max-Age=60, NO-STORE", "", sent, "", 0, true, 0},
    {"max-age over Expires", "max-age=10", "Sun, 06 Nov 1994 09:49:37 GMT", sent, "", 0, true,
     10 * s},
    {"Expires against Date", "", "Sun, 06 Nov 1994 09:49:37 GMT", sent, "", 0, true, 3600 * s},
    {"Expires in the past", "", "Sat, 05 Nov 1994 08:49:37 GMT", sent, "", 0, true, 0},
    {"unreadable Expires is stale", "", "tomorrow", sent, "", day_before, true, 0},
    {"a tenth of the age", "", "", sent, "", date(sent) - 1000 * s, true, 100 * s},
    {"at most an hour", "", "", sent, "", day_before, true, 3600 * s},
    {"not guessed when the caller says no", "", "", sent, "", day_before, false, 0},
    {"nothing to go by", "", "", sent, "", 0, true, 0},
    {"without Date, the local clock", "", "", "", "", now - 200 * s, true, 20 * s},
  };
  for(row_t const& row : rows)
    EXPECT_EQ(trov::remote_lifetime_us(row.cache_control, row.expires, row.date, row.age,
                                       row.last_modified, now, row.heuristic),
              row.lifetime)
      << row.what;
}

TEST(remote_version, the_parser_keeps_the_final_answers_caching_headers)
{
  uint64_t size = trov_handler_io_t::SIZE_UNKNOWN;
  trov::http_reply_parser_t parser(size);
  auto const line = [&parser](std::string const& text) {
    parser.on_response_header_line(text.data(), text.size());
  };
  line("HTTP/1.1 301 Moved\r\n");
  line("Cache-Control: max-age=99999\r\n");
  line("ETag: \"redirect\"\r\n");
  line("HTTP/1.1 200 OK\r\n");
  line("etag:  \"abc-1\" \r\n");
  line("Cache-Control: public\r\n");
  line("cache-control: max-age=60\r\n");
  line("Expires: Sun, 06 Nov 1994 09:49:37 GMT\r\n");
  line("Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
  line("Age: 3\r\n");
  parser.reset();
  EXPECT_EQ(parser.caching_.etag_, "\"abc-1\"");
  EXPECT_EQ(parser.caching_.cache_control_, "public, max-age=60");
  EXPECT_EQ(parser.caching_.expires_, "Sun, 06 Nov 1994 09:49:37 GMT");
  EXPECT_EQ(parser.caching_.date_, "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parser.caching_.age_, "3");
}

} // namespace
