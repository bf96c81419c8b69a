/*
 * Pins the default values of the writer options record and checks that a copied record is
 * independent of its source. The first test reads a default-constructed record field by field, so
 * a changed default shows up there. The second sets fields away from their defaults, copies the
 * record and then changes the copy.
 */
#include "mp4/mp4_writer_options.h"

#include "core/mp4_file_format.h"
#include "core/mp4_util.h"

#include <gtest/gtest.h>

namespace {

uint32_t fourcc(char const* text)
{
  return trov::fourcc_from_string(text);
}

} // namespace

TEST(mp4_writer_options, default_record_is_a_progressive_mp4)
{
  trov::mp4_writer_options_t const options;

  EXPECT_FALSE(options.prepare_video_);
  EXPECT_EQ(options.output_format_, trov::FILE_FORMAT_MP4);
  // Ties the default format to the one looked up for an `.mp4` name, so the two cannot drift apart
  // unnoticed.
  EXPECT_EQ(options.output_format_, trov::get_format_by_extension("a.mp4"));
  EXPECT_EQ(options.format_option_, 3u);
  EXPECT_TRUE(options.brands_.empty());
  EXPECT_EQ(options.timescale_, 0u);
  EXPECT_EQ(options.protection_scheme_, fourcc("cenc"));
  EXPECT_EQ(options.hls_fragment_name_, "fileSequence");
  EXPECT_EQ(options.iframe_playlist_url_.to_string(), "iframe_index.m3u8");
  EXPECT_TRUE(options.output_url_.empty());
  EXPECT_TRUE(options.base_url_.empty());
  EXPECT_FALSE(options.key_value_);
  EXPECT_FALSE(options.package_mpd_);
  EXPECT_FALSE(options.reference_mode_);
  EXPECT_FALSE(options.video_only_);
  EXPECT_EQ(options.duration_.x_, 5u);
  EXPECT_EQ(options.duration_.y_, 1u);
  EXPECT_EQ(options.span_.x_, 0u);
  EXPECT_EQ(options.span_.y_, 0u);
  EXPECT_EQ(options.int_value_2_, 0u);
  EXPECT_EQ(options.int_values_2_, (std::array<uint32_t, 3>{ 3, 4, 30 }));
  EXPECT_EQ(options.video_fourcc_, 0u);
  EXPECT_FALSE(options.sync_samples_only_);
  EXPECT_FALSE(options.piff_ranges_);

  // The constructor argument ends up in `prepare_video_`, which a default record leaves false.
  EXPECT_TRUE(trov::mp4_writer_options_t(true).prepare_video_);
}

TEST(mp4_writer_options, copies_are_deep_and_complete)
{
  trov::mp4_writer_options_t options;
  options.video_fourcc_ = fourcc("avc3");
  options.sync_samples_only_ = true;
  options.piff_ranges_ = true;
  options.brands_.push_back(fourcc("iso6"));

  trov::mp4_writer_options_t copy = options;
  EXPECT_EQ(copy.video_fourcc_, fourcc("avc3"));
  EXPECT_TRUE(copy.sync_samples_only_);
  EXPECT_TRUE(copy.piff_ranges_);

  // The dispatcher's `.ismv` record: the default with `piff` appended.
  copy.brands_.push_back(fourcc("piff"));
  copy.iframe_playlist_url_ = trov::url_t(std::string("other.m3u8"));
  // The source must still hold the one brand it had before the copy; a count of 2 would mean that
  // both records share one brand list.
  ASSERT_EQ(options.brands_.size(), 1u);
  EXPECT_EQ(options.iframe_playlist_url_.to_string(), "iframe_index.m3u8");
}
