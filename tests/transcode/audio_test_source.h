#ifndef QUILLON_TESTS_TRANSCODE_AUDIO_TEST_SOURCE_H
#define QUILLON_TESTS_TRANSCODE_AUDIO_TEST_SOURCE_H

// An audio filter over values held in memory, handed out in buffers of the
// sizes a test asks for: the head of the audio chains under test.

#include "transcode/audio_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace trov_test {

class memory_audio_source_t : public trov::audio::filter_t
{
public:
  /// Interleaved `values` of `num_channels` channels, in buffers of the
  /// frame counts of `chunk_frames` taken in turn (the last one cut short).
  memory_audio_source_t(uint32_t num_channels, std::vector<int16_t> values,
                        std::vector<uint32_t> chunk_frames)
    : num_channels_(num_channels), values_(std::move(values)),
      chunk_frames_(std::move(chunk_frames))
  {
  }

  trov::audio::buffer_t next() override
  {
    trov::audio::buffer_t buffer(num_channels_);
    std::size_t const left = (values_.size() - at_) / num_channels_;
    auto const frames = static_cast<uint32_t>(
      std::min<std::size_t>(left, chunk_frames_[chunk_++ % chunk_frames_.size()]));
    std::copy_n(values_.begin() + at_, std::size_t{frames} * num_channels_,
                buffer.append_pos());
    buffer.num_samples_ = frames;
    at_ += std::size_t{frames} * num_channels_;
    ++pulls_;
    return buffer;
  }

  /// Calls of next() so far.
  std::size_t pulls() const { return pulls_; }

private:
  uint32_t num_channels_;
  std::vector<int16_t> values_;
  std::vector<uint32_t> chunk_frames_;
  std::size_t at_ = 0;
  std::size_t chunk_ = 0;
  std::size_t pulls_ = 0;
};

inline std::unique_ptr<memory_audio_source_t> make_memory_audio_source(
  uint32_t num_channels, std::vector<int16_t> values,
  std::vector<uint32_t> chunk_frames)
{
  return std::make_unique<memory_audio_source_t>(num_channels, std::move(values),
                                                 std::move(chunk_frames));
}

} // namespace trov_test

#endif
