#ifndef QUILLON_TESTS_TRANSCODE_AUDIO_ENCODED_SAMPLES_H
#define QUILLON_TESTS_TRANSCODE_AUDIO_ENCODED_SAMPLES_H

// What an audio encoder hands out, read to its end.

#include "input/mp4_sample_source.h"
#include "io/output_buckets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace trov_test {

/// The flags of every sample an audio encoder makes: a sync sample that
/// depends on none.
constexpr uint32_t sync_audio_flags = 0x02800040;

struct encoded_sample_t
{
  uint32_t duration;
  uint64_t decode_time;
  std::vector<uint8_t> bytes;
};

/// Reads an audio encoder to its end (which must stay), checking what every
/// sample it makes has in common.
inline std::vector<encoded_sample_t> read_encoded(trov::sample_source_t& encoder)
{
  std::vector<encoded_sample_t> samples;
  uint64_t decode_time = encoder.base_media_decode_time();
  while(auto sample = encoder.next_sample())
  {
    EXPECT_EQ(sample->cto_, 0);
    EXPECT_EQ(sample->sample_description_index_, 1u);
    EXPECT_EQ(sample->flags_, sync_audio_flags);
    EXPECT_FALSE(sample->subsamples_.has_value());
    EXPECT_TRUE(buckets_empty(sample->aux_data()));
    std::vector<uint8_t> bytes(buckets_size(sample->data()));
    trov::buckets_flatten_to_buffer(sample->data(), bytes.data());
    samples.push_back({sample->duration_, decode_time, std::move(bytes)});
    decode_time += sample->duration_;
  }
  EXPECT_FALSE(encoder.next_sample().has_value());
  return samples;
}

} // namespace trov_test

#endif
