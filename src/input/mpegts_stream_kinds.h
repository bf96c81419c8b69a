#ifndef QUILLON_INPUT_MPEGTS_STREAM_KINDS_H
#define QUILLON_INPUT_MPEGTS_STREAM_KINDS_H

// The stream builders by codec family, for create_mp4_stream.

#include "core/mp4_exception.h"
#include "input/mpegts_stream.h"

namespace trov {
namespace mpegts {

/// The flags of a picture that decoding may start at (AVC IDR, HEVC IRAP)
/// and of any other picture.
constexpr uint32_t sync_video_flags = 0x02400040;
constexpr uint32_t non_sync_video_flags = 0x010100C0;

std::shared_ptr<mp4_stream_t> create_aac_stream(sample_t const& sample,
                                                mp4_sample_callback_t callback);
std::shared_ptr<mp4_stream_t> create_mpg_stream(sample_t const& sample,
                                                mp4_sample_callback_t callback);
std::shared_ptr<mp4_stream_t> create_avc_stream(sample_t const& sample,
                                                mp4_sample_callback_t callback);
std::shared_ptr<mp4_stream_t> create_hevc_stream(sample_t const& sample,
                                                 mp4_sample_callback_t callback);
std::shared_ptr<mp4_stream_t> create_mp2_stream(sample_t const& sample,
                                                mp4_sample_callback_t callback);

/// The whole unit of a stream is one sample: AC-3, E-AC-3, timed ID3.
std::shared_ptr<mp4_stream_t> create_whole_unit_stream(
  uint32_t handler_type, uint32_t fourcc, char const* name,
  sample_t const& sample, mp4_sample_callback_t callback);

std::shared_ptr<mp4_stream_t> create_scte35_stream(sample_t const& sample,
                                                   mp4_sample_callback_t callback);

/// Fails with TROV_415 "dts != NOPTS_VALUE" in `where` when a unit came
/// without a timestamp.
void require_dts(uint64_t dts, char const* where);

/// The bytes of a unit as one contiguous range (null for an empty list).
uint8_t const* flatten_unit(buckets_t* buckets, uint64_t& size);

/// Calls fn(nal, nal_end) for each NAL unit of [first, last), a unit that
/// the loader rewrote with 4-byte lengths. A length of 0 fails with
/// TROV_INVALID_NAL_SIZE; one past the unit, or a unit that ends inside a
/// length or right after one, with TROV_415 "Unexpected EOF".
template<typename Fn>
void for_each_length_prefixed_nal(uint8_t const* first, uint8_t const* last, Fn fn)
{
  for(uint8_t const* p = first; p != last;)
  {
    TROV_ASSERT_WHERE(TROV_415, last - p >= 5, "Unexpected EOF");
    uint32_t const nal_size =
      uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if(nal_size == 0)
      throw exception(TROV_INVALID_NAL_SIZE);
    TROV_ASSERT_WHERE(TROV_415, nal_size <= uint64_t(last - p - 4), "Unexpected EOF");
    uint8_t const* const nal = p + 4;
    p = nal + nal_size;
    fn(nal, p);
  }
}

} // namespace mpegts
} // namespace trov

#endif
