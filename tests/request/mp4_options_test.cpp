/*
 * Checks what a default-constructed options record holds: both time bounds at the 64-bit maximum,
 * empty strings and arguments, the full 32-bit bitrate range and the version tag kept.
 */
#include "request/mp4_options.h"

#include <gtest/gtest.h>

TEST(mp4_options, defaults)
{
  mp4_options_t const options;
  EXPECT_EQ(options.begin, UINT64_MAX);
  EXPECT_EQ(options.end, UINT64_MAX);
  EXPECT_TRUE(options.file.empty());
  EXPECT_TRUE(options.filter.empty());
  EXPECT_TRUE(options.args.empty());
  EXPECT_EQ(options.start_index, 0u);
  EXPECT_EQ(options.min_bitrate, 0u);
  EXPECT_EQ(options.max_bitrate, 4294967295u);
  EXPECT_EQ(options.h264, 0);
  EXPECT_TRUE(options.version_tag);
  EXPECT_FALSE(options.suppress_version_tag());
}
