// What a sub-request's answer covers, from the Content-Range value the proxy
// hands on and the body's size: the forms taken and refused, the open total,
// and ranges at the ends of the 64-bit span.
#include "io/subreq_answer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using trov::subreq_answer_range;
using trov::subreq_answer_range_t;

TEST(subreq_answer, content_range_forms)
{
  constexpr uint64_t max64 = UINT64_MAX;
  struct row_t
  {
    char const* value; // null: no header
    uint64_t body_size;
    int has_range;
    uint64_t offset;
    uint32_t size;
    uint64_t total;
  };
  row_t const rows[] = {
    { "bytes 100-149/1000", 50, 1, 100, 50, 1000 },
    { "BYTES 0-0/1", 1, 1, 0, 1, 1 },
    // "*": no total given, reported as 0, which is not a size.
    { "bytes 100-199/*", 100, 1, 100, 100, 0 },
    { "bytes 0-4294967295/4294967296", 10, 1, 0, UINT32_MAX, 4294967296u },
    { "bytes 0-18446744073709551614/18446744073709551615", 10, 1, 0, UINT32_MAX, max64 },
    // The whole 64-bit span: its length does not fit in 64 bits.
    { "bytes 0-18446744073709551615/*", 10, 1, 0, UINT32_MAX, 0 },
    { "bytes 18446744073709551615-18446744073709551615/*", 1, 1, max64, 1, 0 },
    // Without a header: the whole body.
    { nullptr, 0, 0, 0, 0, 0 },
    { nullptr, 5000, 0, 0, 5000, 5000 },
    { nullptr, 8589934592u, 0, 0, UINT32_MAX, 8589934592u },
    // Refused: nothing usable.
    { "", 10, -1, 0, 0, 0 },
    { "bytes", 10, -1, 0, 0, 0 },
    { "bits 0-9/10", 10, -1, 0, 0, 0 },
    { "bytes 9-0/10", 10, -1, 0, 0, 0 },
    { "bytes 0-9/9", 10, -1, 0, 0, 0 },
    { "bytes 0-9/10 ", 10, -1, 0, 0, 0 },
    { "bytes 0-9/**", 10, -1, 0, 0, 0 },
    { "bytes -9/10", 10, -1, 0, 0, 0 },
    { "bytes 0-18446744073709551616/*", 10, -1, 0, 0, 0 },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.value != nullptr ? row.value : "(none)");
    subreq_answer_range_t const got = subreq_answer_range(row.value, row.body_size);
    EXPECT_EQ(got.has_range_, row.has_range);
    EXPECT_EQ(got.offset_, row.offset);
    EXPECT_EQ(got.size_, row.size);
    EXPECT_EQ(got.total_, row.total);
  }
}

} // namespace
