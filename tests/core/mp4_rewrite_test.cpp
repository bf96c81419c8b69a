// URL rewriting into the caller's buffers: what is written when a rewrite
// fits exactly, that a rewrite one byte too large for either buffer is
// left alone (never cut), that refusals leave the buffers untouched, and
// the order of the two rewriters. The module's own paths and queries are
// tested through httpd in mod_quillon_rewrite_test.
#include "core/mp4_rewrite.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using trov::rewrite_result_t;

constexpr char untouched = '#';

struct outcome_t
{
  rewrite_result_t result;
  std::string path;
  std::string query;
};

// Rewrites `uri` and `query` into buffers of the given sizes, filled with
// `untouched`; a buffer that was not written reads back as "-".
outcome_t rewrite(std::string const& uri, std::string const& query,
                  std::size_t path_size, std::size_t query_size,
                  bool handle_ism = true, bool handle_f4f = true)
{
  std::vector<char> path_out(path_size, untouched);
  std::vector<char> query_out(query_size, untouched);
  rewrite_result_t const result =
    trov::mp4_rewrite(uri.data(), uri.size(), query.data(), query.size(),
                      path_out.data(), path_out.size(), query_out.data(),
                      query_out.size(), handle_ism, handle_f4f);
  auto const text = [](std::vector<char> const& out) {
    if(out == std::vector<char>(out.size(), untouched))
      return std::string("-");
    std::string written(out.begin(), out.end());
    std::size_t const zero = written.find('\0');
    return zero == std::string::npos ? "no zero: " + written : written.substr(0, zero);
  };
  return { result, text(path_out), text(query_out) };
}

TEST(mp4_rewrite, buffer_sizes)
{
  constexpr auto rewritten = rewrite_result_t::rewritten;
  constexpr auto unchanged = rewrite_result_t::unchanged;
  struct row_t
  {
    char const* uri;
    char const* query;
    std::size_t path_size;
    std::size_t query_size;
    outcome_t expected;
  };
  // "/v/movie.ism" is 12 bytes, "file=a.m3u8" 11, "q=1&file=a.m3u8" 15;
  // "/h/mSeg1.f4x" is 12 bytes, "file=/mSeg1-Frag2" 17, with "&q=1" 21.
  std::vector<row_t> const rows = {
    { "/v/movie.ism/a.m3u8", "", 13, 12, { rewritten, "/v/movie.ism", "file=a.m3u8" } },
    { "/v/movie.ism/a.m3u8", "", 12, 12, { unchanged, "-", "-" } },
    { "/v/movie.ism/a.m3u8", "", 13, 11, { unchanged, "-", "-" } },
    { "/v/movie.ism/a.m3u8", "q=1", 13, 16, { rewritten, "/v/movie.ism", "q=1&file=a.m3u8" } },
    { "/v/movie.ism/a.m3u8", "q=1", 13, 15, { unchanged, "-", "-" } },
    { "/v/movie.ism/a.m3u8", "", 0, 0, { unchanged, "-", "-" } },
    { "/h/mSeg1-Frag2", "", 13, 18, { rewritten, "/h/mSeg1.f4x", "file=/mSeg1-Frag2" } },
    { "/h/mSeg1-Frag2", "q=1", 13, 22,
      { rewritten, "/h/mSeg1.f4x", "file=/mSeg1-Frag2&q=1" } },
    // Cut short, the path would name another file, the query another
    // fragment or lose the client's options.
    { "/h/mSeg1-Frag2", "", 12, 18, { unchanged, "-", "-" } },
    { "/h/mSeg1-Frag2", "", 13, 17, { unchanged, "-", "-" } },
    { "/h/mSeg1-Frag2", "q=1", 13, 21, { unchanged, "-", "-" } },
    { "/h/mSeg1-Frag2", "", 0, 0, { unchanged, "-", "-" } },
    // Refused names write nothing.
    { "/h/mSeg0-Frag2", "", 64, 64, { rewrite_result_t::bad_index, "-", "-" } },
    { "/v/movie.mp4", "", 64, 64, { unchanged, "-", "-" } },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(std::string(row.uri) + "?" + row.query + " into " +
                 std::to_string(row.path_size) + "/" + std::to_string(row.query_size));
    outcome_t const got = rewrite(row.uri, row.query, row.path_size, row.query_size);
    EXPECT_EQ(got.result, row.expected.result);
    EXPECT_EQ(got.path, row.expected.path);
    EXPECT_EQ(got.query, row.expected.query);
  }
}

// A module-sized buffer and a player name longer than it: left alone.
TEST(mp4_rewrite, hds_name_longer_than_the_buffers_is_left_alone)
{
  std::string const uri = "/h/" + std::string(trov::rewrite_buffer_size, 'a') + "Seg1-Frag2";
  outcome_t const got =
    rewrite(uri, "", trov::rewrite_buffer_size, trov::rewrite_buffer_size);
  EXPECT_EQ(got.result, rewrite_result_t::unchanged);
  EXPECT_EQ(got.path, "-");
  EXPECT_EQ(got.query, "-");
}

TEST(mp4_rewrite, manifest_rewriter_first_then_hds)
{
  std::string const uri = "/v/movie.ism/aSeg1-Frag2";
  outcome_t const both = rewrite(uri, "", 64, 64, true, true);
  EXPECT_EQ(both.result, rewrite_result_t::rewritten);
  EXPECT_EQ(both.path, "/v/movie.ism");
  EXPECT_EQ(both.query, "file=aSeg1-Frag2");

  outcome_t const hds = rewrite(uri, "", 64, 64, false, true);
  EXPECT_EQ(hds.result, rewrite_result_t::rewritten);
  EXPECT_EQ(hds.path, "/v/movie.ism/aSeg1.f4x");
  EXPECT_EQ(hds.query, "file=/aSeg1-Frag2");

  EXPECT_EQ(rewrite(uri, "", 64, 64, false, false).result, rewrite_result_t::unchanged);
  EXPECT_EQ(rewrite("/h/mSeg1-Frag2", "", 64, 64, true, false).result,
            rewrite_result_t::unchanged);
}

} // namespace
