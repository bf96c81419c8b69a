// The Adobe Access metadata reader against the writer of the protection
// record: whatever metadata the writer takes (none, one byte, a larger
// blob; with and without key ids) reads back as the same bytes, and
// records that claim more than they hold fail.

#include "drm/amet_data.h"

#include "core/mp4_exception.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::uint128_t;

std::vector<uint8_t> read_back(std::vector<uint8_t> const& record)
{
  return trov::read_amet_data(record.data(), record.data() + record.size());
}

TEST(amet_data, metadata_reads_back_as_written)
{
  std::vector<uint8_t> larger(300);
  for(std::size_t i = 0; i != larger.size(); ++i)
    larger[i] = static_cast<uint8_t>(i * 13 + 1);
  std::vector<uint128_t> const two_kids = {uint128_t(1, 2), uint128_t(3, 4)};

  struct row_t
  {
    char const* name;
    std::vector<uint128_t> kids;
    std::vector<uint8_t> metadata;
  };
  std::vector<row_t> const rows = {
    {"empty", {}, {}},
    {"empty with key ids", two_kids, {}},
    {"one byte", {}, {0x5a}},
    {"one byte with key ids", two_kids, {0x00}},
    {"larger", two_kids, larger},
  };
  for(row_t const& row : rows)
  {
    trov::pssh_t const pssh = trov::create_adobe_access_pssh(row.kids, row.metadata);
    EXPECT_EQ(read_back(pssh.data_), row.metadata) << row.name;
  }
}

TEST(amet_data, a_record_with_the_size_of_empty_metadata_reads_as_empty)
{
  // Written with the size field and no flag: still empty metadata.
  std::vector<uint8_t> const record = {0, 0, 0, 20, 'a', 'm', 'e', 't', 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(read_back(record).empty());
}

TEST(amet_data, records_that_claim_more_than_they_hold_fail)
{
  struct row_t
  {
    char const* name;
    std::vector<uint8_t> record;
  };
  std::vector<row_t> const rows = {
    {"no key-id count", {0, 0, 0, 12, 'a', 'm', 'e', 't', 0, 0, 0, 0}},
    {"key ids past the end",
     {0, 0, 0, 16, 'a', 'm', 'e', 't', 0, 0, 0, 0, 0, 0, 0, 1}},
    {"flag without size",
     {0, 0, 0, 16, 'a', 'm', 'e', 't', 0, 0, 0, 2, 0, 0, 0, 0}},
    {"size cut short",
     {0, 0, 0, 18, 'a', 'm', 'e', 't', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}},
    {"data past the end",
     {0, 0, 0, 21, 'a', 'm', 'e', 't', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 9}},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    trov_test::expect_failure_containing([&] { read_back(row.record); }, TROV_415,
                                         "Invalid amet box");
  }
}

} // namespace
