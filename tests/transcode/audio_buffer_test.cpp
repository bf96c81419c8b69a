// Audio buffers: a new buffer's room, and dropping frames from the front.

#include "transcode/audio_buffer.h"

#include "core/mp4_exception.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using trov::audio::buffer_t;

TEST(audio_buffer, new_buffer_is_empty_with_room_for_32768_frames)
{
  buffer_t buffer(2);
  EXPECT_EQ(buffer.num_channels_, 2u);
  EXPECT_EQ(buffer.num_samples_, 0u);
  EXPECT_EQ(buffer.max_samples_, 32768u);
  EXPECT_EQ(buffer.size(), 0u);
  // size() and free_size() count single values, while num_samples_ and max_samples_ count frames:
  // 32768 frames of 2 channels are 65536 values.
  EXPECT_EQ(buffer.free_size(), 65536u);
  EXPECT_EQ(buffer.append_pos(), buffer.data());
}

// A stereo buffer holding frames 0..4, frame i being (10 i, 10 i + 1).
buffer_t five_stereo_frames()
{
  buffer_t buffer(2);
  for(int16_t i = 0; i != 5; ++i)
  {
    // append_pos() follows num_samples_, so both channels are written before the count goes up.
    // Frame 3 puts 30 and 31 at values 6 and 7.
    buffer.append_pos()[0] = static_cast<int16_t>(10 * i);
    buffer.append_pos()[1] = static_cast<int16_t>(10 * i + 1);
    ++buffer.num_samples_;
  }
  return buffer;
}

struct consume_case_t
{
  uint32_t frames;
  std::vector<int16_t> left;
};

TEST(audio_buffer, consume_samples_drops_frames_from_the_front)
{
  consume_case_t const cases[] = {
    {0, {0, 1, 10, 11, 20, 21, 30, 31, 40, 41}},
    {2, {20, 21, 30, 31, 40, 41}},
    {5, {}},
  };
  for(consume_case_t const& c : cases)
  {
    buffer_t buffer = five_stereo_frames();
    buffer.consume_samples(c.frames);
    EXPECT_EQ(std::vector<int16_t>(buffer.data(), buffer.data() + buffer.size()), c.left)
      << "consuming " << c.frames;
    // Room freed at the front can be appended to again: consuming 2 of the 5 frames leaves (32768
    // - 5 + 2) * 2 = 65530 values free.
    EXPECT_EQ(buffer.free_size(), (32768u - 5 + c.frames) * 2) << "consuming " << c.frames;
  }
}

TEST(audio_buffer, consuming_more_than_held_fails)
{
  buffer_t buffer = five_stereo_frames();
  trov_test::expect_failure_containing([&] { buffer.consume_samples(6); }, TROV_500,
                                       "'num_samples_ >= num_samples'");
  // The check comes before any change, so a refused call leaves the buffer as it was.
  EXPECT_EQ(buffer.num_samples_, 5u);
}

TEST(audio_buffer, channel_count_is_bounded_before_allocating)
{
  // The limit itself is still accepted; only counts above it are refused, by the check and not by
  // a failed allocation.
  EXPECT_EQ(buffer_t(buffer_t::max_channels).free_size(),
            std::size_t{buffer_t::max_channels} * 32768);
  trov_test::expect_failure_containing([] { buffer_t buffer(UINT32_MAX); }, TROV_500,
                                       "'num_channels <= max_channels'");
}

} // namespace
