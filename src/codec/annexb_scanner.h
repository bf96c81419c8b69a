#ifndef QUILLON_CODEC_ANNEXB_SCANNER_H
#define QUILLON_CODEC_ANNEXB_SCANNER_H

// Finds the NAL units of an Annex B byte stream (AVC, HEVC) that arrives in
// pieces, such as the payloads of transport packets, where a start code may
// be split between two pieces.
//
// A start code is two or more zero bytes and a one. The zeros before the one
// belong to no unit (the zero_byte of a 4-byte code, trailing_zero_8bits),
// nor do the zeros at the end of the stream; every other byte is handed on,
// in order, in as few runs as the pieces allow. The search is memchr's (the
// C library's vectorised one) for the ones: in coded slices they are rare,
// while zeros are not, so looking at the zeros first cost a call per zero.

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace trov {

class annexb_scanner_t
{
public:
  /// The `header_bytes` bytes after each start code (the NAL unit header)
  /// are handed on as they are: they never begin a start code.
  explicit annexb_scanner_t(uint32_t header_bytes) : header_bytes_(header_bytes) {}

  /// Scans the next piece [first, last): calls `on_start()` at each start
  /// code and `on_bytes(from, to)` with the bytes of units. Held zeros are
  /// handed on from a buffer of the scanner's own.
  template <typename Start, typename Bytes>
  void scan(uint8_t const* first, uint8_t const* last, Start&& on_start, Bytes&& on_bytes)
  {
    uint8_t const* p = first;
    while(p != last)
    {
      if(raw_left_ != 0)
      {
        uint32_t const n =
          static_cast<uint32_t>(std::min<uint64_t>(raw_left_, uint64_t(last - p)));
        on_bytes(p, p + n);
        p += n;
        raw_left_ -= n;
        continue;
      }
      p = scan_data(p, last, on_start, on_bytes);
    }
  }

  /// The stream (or the unit being cut) ends here: the zeros held are
  /// dropped, and the next byte is read as data.
  void reset()
  {
    zeros_ = 0;
    raw_left_ = 0;
  }

private:
  // From `p` up to the next start code (the byte after it is returned) or
  // to `last`; bytes not yet handed on start at `from`, after the zeros
  // held from earlier pieces.
  template <typename Start, typename Bytes>
  uint8_t const* scan_data(uint8_t const* p, uint8_t const* last, Start& on_start,
                           Bytes& on_bytes)
  {
    uint8_t const* const from = p;
    for(;;)
    {
      auto const* const one =
        static_cast<uint8_t const*>(std::memchr(p, 1, std::size_t(last - p)));
      uint8_t const* const end = one != nullptr ? one : last;
      std::size_t const zeros = trailing_zeros(from, end);
      bool const only_zeros = zeros == std::size_t(end - from);
      if(one == nullptr)
      {
        hand_on(from, end - zeros, on_bytes);
        zeros_ = only_zeros ? zeros_ + zeros : zeros;
        return last;
      }
      if((only_zeros ? zeros_ + zeros : zeros) >= 2)
      {
        hand_on(from, end - zeros, on_bytes);
        zeros_ = 0;
        on_start();
        raw_left_ = header_bytes_;
        return one + 1;
      }
      // A one after fewer than two zeros is data: the run goes on.
      p = one + 1;
    }
  }

  // [from, to) after the zeros held; nothing when both are empty.
  template <typename Bytes>
  void hand_on(uint8_t const* from, uint8_t const* to, Bytes& on_bytes)
  {
    if(from == to)
      return;
    static constexpr uint8_t zeros[64] = {};
    for(; zeros_ != 0;)
    {
      uint32_t const n = static_cast<uint32_t>(std::min<uint64_t>(zeros_, sizeof zeros));
      on_bytes(zeros, zeros + n);
      zeros_ -= n;
    }
    on_bytes(from, to);
  }

  static std::size_t trailing_zeros(uint8_t const* first, uint8_t const* last)
  {
    uint8_t const* p = last;
    while(p != first && p[-1] == 0)
      --p;
    return std::size_t(last - p);
  }

  uint32_t const header_bytes_;
  uint32_t raw_left_ = 0;
  uint64_t zeros_ = 0;
};

} // namespace trov

#endif
