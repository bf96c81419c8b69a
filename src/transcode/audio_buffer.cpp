/*
 * Allocates a PCM block's whole room at once and drops frames from its front by moving the rest
 * down.
 */
#include "transcode/audio_buffer.h"

#include "core/mp4_exception.h"

#include <algorithm>

namespace trov {
namespace audio {

buffer_t::buffer_t(uint32_t num_channels)
  : num_channels_(num_channels), num_samples_(0), max_samples_(capacity_frames)
{
  // Checked before allocating: 64 channels give at most 64 * 32768 = 2097152 values.
  TROV_ASSERT(num_channels <= max_channels);
  samples_.resize(std::size_t{num_channels} * capacity_frames);
}

uint32_t buffer_t::checked_channel_count(uint32_t num_channels)
{
  TROV_ASSERT_CODE(TROV_415, num_channels >= 1 &&
                               num_channels <= buffer_t::max_channels);
  return num_channels;
}

void buffer_t::consume_samples(uint32_t num_samples)
{
  TROV_ASSERT(num_samples_ >= num_samples);
  std::size_t const dropped = std::size_t{num_samples} * num_channels_;
  std::copy(samples_.begin() + dropped, samples_.begin() + size(),
            samples_.begin());
  // Lowered last, because size() above still needs the old count.
  num_samples_ -= num_samples;
}

filter_t::~filter_t() = default;

} // namespace audio
} // namespace trov
