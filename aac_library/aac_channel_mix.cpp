/*
 * Folds decoded planar float channels down, or spreads them out, into interleaved 16-bit samples.
 * One weight matrix is built per call from the channel layout, with a row per output and a column
 * per input. Each output value is then the sum of that instant's inputs weighted by its row,
 * scaled and clipped. Nothing is kept between calls.
 */
#include "aac_channel_mix.h"

#include <cmath>
#include <vector>

namespace quillon_aac {

namespace {

constexpr float minus_3db = 0.70710678f;

struct stereo_weights_t
{
  float left;
  float right;
};

// A decoded channel's part in the stereo mix.
stereo_weights_t stereo_weights(AVChannel channel)
{
  switch(channel)
  {
  case AV_CHAN_FRONT_LEFT:
  case AV_CHAN_FRONT_LEFT_OF_CENTER:
  case AV_CHAN_WIDE_LEFT:
    return {1.0f, 0.0f};
  case AV_CHAN_FRONT_RIGHT:
  case AV_CHAN_FRONT_RIGHT_OF_CENTER:
  case AV_CHAN_WIDE_RIGHT:
    return {0.0f, 1.0f};
  case AV_CHAN_FRONT_CENTER:
    return {minus_3db, minus_3db};
  case AV_CHAN_BACK_LEFT:
  case AV_CHAN_SIDE_LEFT:
  case AV_CHAN_SURROUND_DIRECT_LEFT:
    return {minus_3db, 0.0f};
  case AV_CHAN_BACK_RIGHT:
  case AV_CHAN_SIDE_RIGHT:
  case AV_CHAN_SURROUND_DIRECT_RIGHT:
    return {0.0f, minus_3db};
  case AV_CHAN_LOW_FREQUENCY:
  case AV_CHAN_LOW_FREQUENCY_2:
    return {0.0f, 0.0f};
  // Back centre lands here, and so does a channel libavutil cannot name, as in a layout that gives
  // only a count.
  default:
    return {0.5f, 0.5f};
  }
}

// out_channels rows of in_channels weights.
std::vector<float> mix_matrix(AVChannelLayout const& layout, int out_channels)
{
  int const in_channels = layout.nb_channels;
  std::vector<float> matrix(std::size_t(out_channels) * std::size_t(in_channels), 0.0f);
  auto weight = [&](int out, int in) -> float& {
    return matrix[std::size_t(out) * std::size_t(in_channels) + std::size_t(in)];
  };
  if(in_channels == 1)
  {
    for(int out = 0; out < out_channels && out < 2; ++out)
      weight(out, 0) = 1.0f;
    return matrix;
  }
  if(out_channels >= in_channels)
  {
    for(int in = 0; in != in_channels; ++in)
      weight(in, in) = 1.0f;
    return matrix;
  }
  // With one output both sides go into row 0, so each counts half: a front centre gets 0.5 *
  // 0.7071 twice, 0.7071 in all. That is why the weights below are added, not assigned.
  float const share = out_channels == 1 ? 0.5f : 1.0f;
  for(int in = 0; in != in_channels; ++in)
  {
    stereo_weights_t const w =
      stereo_weights(av_channel_layout_channel_from_index(&layout, unsigned(in)));
    weight(0, in) += share * w.left;
    weight(out_channels == 1 ? 0 : 1, in) += share * w.right;
  }
  return matrix;
}

int16_t to_pcm(float value)
{
  // Mixed values can pass full scale, so the clamp must come before the narrowing: 1.0 scales to
  // 32768 and becomes 32767.
  long const scaled = std::lrintf(value * 32768.0f);
  return int16_t(scaled > 32767 ? 32767 : scaled < -32768 ? -32768 : scaled);
}

} // namespace

void mix_to_pcm(float const* const* planes, AVChannelLayout const& layout, int samples,
                int out_channels, int16_t* out)
{
  int const in_channels = layout.nb_channels;
  std::vector<float> const matrix = mix_matrix(layout, out_channels);
  for(int s = 0; s != samples; ++s)
  {
    for(int o = 0; o != out_channels; ++o)
    {
      float const* row = matrix.data() + std::size_t(o) * std::size_t(in_channels);
      float value = 0.0f;
      for(int i = 0; i != in_channels; ++i)
        value += row[i] * planes[i][s];
      *out++ = to_pcm(value);
    }
  }
}

} // namespace quillon_aac
