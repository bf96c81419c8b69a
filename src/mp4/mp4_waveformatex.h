#ifndef QUILLON_MP4_MP4_WAVEFORMATEX_H
#define QUILLON_MP4_MP4_WAVEFORMATEX_H

// The WAVEFORMATEX structure that a 'wma ' sample entry keeps as its codec
// configuration (the wfex box payload): 18 little-endian bytes followed by
// cbSize bytes of codec data. A read-only view; the caller checks that the
// 18 bytes are there.

#include <cstddef>
#include <cstdint>

namespace trov {

struct waveformatex_i
{
  /// The fixed part, up to and including cbSize.
  static constexpr std::size_t header_size = 18;

  explicit waveformatex_i(uint8_t const* data) : data_(data) {}

  uint16_t format_tag() const { return le16(0); }
  uint16_t channels() const { return le16(2); }
  uint32_t samples_per_second() const { return le32(4); }
  uint32_t average_bytes_per_second() const { return le32(8); }
  uint16_t block_align() const { return le16(12); }
  uint16_t bits_per_sample() const { return le16(14); }
  /// cbSize: the bytes of codec data after the fixed part.
  uint16_t extra_size() const { return le16(16); }

private:
  uint16_t le16(std::size_t at) const
  {
    return static_cast<uint16_t>(data_[at] | (data_[at + 1] << 8));
  }
  uint32_t le32(std::size_t at) const
  {
    return le16(at) | (static_cast<uint32_t>(le16(at + 2)) << 16);
  }

  uint8_t const* data_;
};

} // namespace trov

#endif
