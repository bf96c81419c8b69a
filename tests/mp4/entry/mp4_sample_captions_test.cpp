/*
 * Checks that sample_has_captions finds an ATSC caption message in a sample and that the sample
 * entry decides how the sample is read. The helpers build a sample from an SEI unit and a slice
 * with size prefixes of a chosen length, and an AVC or HEVC entry that declares such a length.
 * Both must agree for the units to be found.
 */
#include "mp4/entry/mp4_sample_captions.h"

#include "codec/avc_util.h"
#include "codec/hvc_util.h"
#include "core/mp4_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using bytes_t = std::vector<uint8_t>;

// A sample of one SEI unit (header `header`) holding an ATSC caption
// message, then a slice, each behind a `length`-byte size.
bytes_t caption_sample(bytes_t const& header, bytes_t const& slice,
                       uint32_t length)
{
  // The message is type 4 with a size of 0x0b: the eleven bytes from 0xb5 to 0xfc. The final 0x80
  // is the trailing bits of the unit and lies outside that size, so changing the message means
  // changing 0x0b as well.
  bytes_t sei = header;
  bytes_t const message = {0x04, 0x0b, 0xb5, 0x00, 0x31, 'G', 'A', '9',
                           '4',  0x03, 0xc1, 0xff, 0xfc, 0x80};
  sei.insert(sei.end(), message.begin(), message.end());
  bytes_t sample;
  for(bytes_t const* unit : std::vector<bytes_t const*>{&sei, &slice})
  {
    // Writes the size most significant byte first. An AVC SEI unit has 1 + 14 = 15 bytes, which
    // gives 00 0f for a length of 2. With a length of 1 a unit may have at most 255 bytes.
    for(uint32_t i = length; i-- != 0;)
      sample.push_back(static_cast<uint8_t>(unit->size() >> (8 * i)));
    sample.insert(sample.end(), unit->begin(), unit->end());
  }
  return sample;
}

bool has_captions(trov::sample_entry_t const& entry, bytes_t const& sample)
{
  return trov::sample_has_captions(entry, sample.data(),
                                   sample.data() + sample.size());
}

std::unique_ptr<trov::video_sample_entry_t> avc_entry(char const (&code)[5],
                                                      uint8_t length)
{
  auto entry =
    std::make_unique<trov::video_sample_entry_t>(trov::make_fourcc(code));
  entry->avcC_ = std::make_unique<trov::avc::avcC_t>();
  entry->avcC_->nal_unit_length_ = length;
  return entry;
}

std::unique_ptr<trov::video_sample_entry_t> hevc_entry(char const (&code)[5],
                                                       uint8_t length)
{
  auto entry =
    std::make_unique<trov::video_sample_entry_t>(trov::make_fourcc(code));
  entry->hvcC_ = std::make_unique<trov::hvc::hvcC_t>();
  // The record keeps the length less one, so 4 is stored as 3; avcC_ above takes the length
  // itself.
  entry->hvcC_->length_size_minus_one_ = static_cast<uint8_t>(length - 1);
  return entry;
}

TEST(mp4_sample_captions, entry_decides_codec_and_length)
{
  bytes_t const avc_slice = {0x65, 0x88, 0x84};
  bytes_t const hevc_slice = {0x26, 0x01, 0xaf};

  // The entry's NAL unit length is the one used: a 2-byte sample read
  // with 4-byte lengths would fail.
  EXPECT_TRUE(has_captions(*avc_entry("avc1", 2),
                           caption_sample({0x06}, avc_slice, 2)));
  EXPECT_TRUE(has_captions(*avc_entry("avc3", 4),
                           caption_sample({0x06}, avc_slice, 4)));
  // The HEVC unit type is in bits 1 to 6 of the first byte: 0x50 gives 40, a suffix SEI, and 0x4e
  // gives 39, a prefix SEI. Both kinds must be searched.
  EXPECT_TRUE(has_captions(*hevc_entry("hvc1", 4),
                           caption_sample({0x50, 0x01}, hevc_slice, 4)));
  EXPECT_TRUE(has_captions(*hevc_entry("hev1", 1),
                           caption_sample({0x4e, 0x01}, hevc_slice, 1)));

  // A protected entry decides as its original code.
  auto encv = avc_entry("encv", 4);
  encv->sinfs_.resize(1);
  encv->sinfs_[0].original_format_ = trov::make_fourcc("avc1");
  EXPECT_TRUE(has_captions(*encv, caption_sample({0x06}, avc_slice, 4)));

  // Dolby Vision entries never have captions, nor do other kinds.
  EXPECT_FALSE(has_captions(*hevc_entry("dvh1", 4),
                            caption_sample({0x50, 0x01}, hevc_slice, 4)));
  EXPECT_FALSE(has_captions(*avc_entry("dvav", 4),
                            caption_sample({0x06}, avc_slice, 4)));
  // The sample holds a valid caption message, so the answer comes from the entry not being video.
  auto const sound = trov::create_sample_entry(trov::make_fourcc("soun"),
                                               trov::make_fourcc("mp4a"));
  EXPECT_FALSE(has_captions(*sound, caption_sample({0x06}, avc_slice, 4)));
}

} // namespace
