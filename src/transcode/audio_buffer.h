#ifndef QUILLON_TRANSCODE_AUDIO_BUFFER_H
#define QUILLON_TRANSCODE_AUDIO_BUFFER_H

// What travels along the audio side of a transcode: a pull chain of audio
// filters (the decoder at its head, optionally a sample-rate converter)
// from which an encoder pulls blocks of interleaved 16-bit PCM.

#include <cstdint>
#include <memory>
#include <vector>

struct mp4_process_context_t;

namespace trov {
namespace audio {

/// A block of interleaved signed 16-bit PCM with room for a fixed number of
/// sample frames (one frame is one value per channel). The held frames are
/// at the front: frame i, channel c is samples_[i * num_channels_ + c]. A
/// buffer is a value, copied or moved when handed on; one that holds no
/// frame is empty, and an empty buffer ends a stream.
struct buffer_t
{
  /// Capacity of every buffer, in sample frames.
  static constexpr uint32_t capacity_frames = 32768;
  /// Most channels a buffer is made for: the values of a buffer are
  /// allocated at once, so a channel count read from a file must be
  /// checked against this before one is made.
  static constexpr uint32_t max_channels = 64;

  /// An empty buffer with room for capacity_frames frames of
  /// `num_channels` channels, all values 0. Fails with TROV_500
  /// "num_channels <= max_channels" for more channels.
  explicit buffer_t(uint32_t num_channels);

  /// A channel count read from a file or asked for, which a stage's
  /// buffers can be made for: `num_channels` itself, 1 to max_channels
  /// (TROV_415 "num_channels >= 1 && num_channels <= buffer_t::max_channels"
  /// otherwise).
  static uint32_t checked_channel_count(uint32_t num_channels);

  /// The first held value.
  int16_t* data() { return samples_.data(); }
  int16_t const* data() const { return samples_.data(); }

  /// Held values: num_samples_ * num_channels_.
  std::size_t size() const
  {
    return std::size_t{num_samples_} * num_channels_;
  }

  /// Just behind the held values: producers write new frames there, then
  /// raise num_samples_.
  int16_t* append_pos() { return samples_.data() + size(); }

  /// Values that still fit.
  std::size_t free_size() const
  {
    return std::size_t{max_samples_ - num_samples_} * num_channels_;
  }

  /// Drops the first `num_samples` frames. Fails with TROV_500
  /// "num_samples_ >= num_samples" when fewer are held.
  void consume_samples(uint32_t num_samples);

  uint32_t num_channels_;
  uint32_t num_samples_;
  uint32_t max_samples_;
  std::vector<int16_t> samples_;
};

/// One stage of the audio pull chain. Every buffer a filter returns has the
/// same channel count; an empty buffer is the end of the stream, after which
/// a filter keeps returning empty buffers.
class filter_t
{
public:
  filter_t() = default;
  filter_t(filter_t const&) = delete;
  filter_t& operator=(filter_t const&) = delete;
  virtual ~filter_t();

  virtual buffer_t next() = 0;
};

using unique_filter_ptr = std::unique_ptr<filter_t>;

/// The shared record of one audio transcode: every stage keeps a shared
/// pointer to it. The processing context, used for logging, is borrowed.
struct session_impl_t
{
  explicit session_impl_t(mp4_process_context_t* context) : context_(context) {}

  mp4_process_context_t* context_;
};

using session_ptr = std::shared_ptr<session_impl_t>;

} // namespace audio
} // namespace trov

#endif
