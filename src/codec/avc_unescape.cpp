// Removal of the emulation-prevention bytes: a 0x03 that follows exactly two
// zero bytes. Such bytes are rare, so the input is scanned 64 bytes at a
// time for them and the bytes between are copied whole blocks at once.

#include "codec/avc_parameter_sets.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trov {

namespace {

// The byte-at-a-time removal, for the last bytes of a range (and all of it
// where no vector unit is known). `zero_count` is the count of zero bytes
// just before `first`.
uint8_t* remove_bytewise(uint8_t* out, uint8_t const* first,
                         uint8_t const* last, uint32_t& zero_count)
{
  for(; first != last; ++first)
  {
    uint8_t const byte = *first;
    if(byte == 0x03)
    {
      bool const prevention = zero_count == 2;
      zero_count = 0;
      if(prevention)
        continue;
    }
    else if(byte == 0)
      ++zero_count;
    else
      zero_count = 0;
    *out++ = byte;
  }
  return out;
}

} // namespace

uint8_t* remove_emulation_prevention(uint8_t* out, uint8_t const* first,
                                     uint8_t const* last,
                                     uint32_t& zero_count)
{
#if defined(__SSE2__)
  // Whether a byte is dropped depends only on the input: it is 0x03, the
  // two bytes before it are zero and the third before is not (a dropped
  // 0x03 is not zero either). The input goes in blocks of 64 bytes; bit j
  // of a block mask is about byte j. `before` is the zero mask of the block
  // before, whose bits 61 to 63 are about the 3 bytes before the block;
  // before `first` they come from the carried count.
  uint8_t const* p = first;
  uint64_t before = (zero_count >= 1 ? uint64_t(1) << 63 : 0) |
                    (zero_count >= 2 ? uint64_t(1) << 62 : 0) |
                    (zero_count >= 3 ? uint64_t(1) << 61 : 0);
  __m128i const zero = _mm_setzero_si128();
  __m128i const three = _mm_set1_epi8(3);
  // The copies move 64 bytes at once; with 128 bytes left from the block
  // they neither read past `last` nor write past the room of last - first
  // bytes, as `out` is never ahead of the input position.
  while(last - p >= 128)
  {
    __m128i v[4];
    uint64_t zeros = 0;
    uint64_t threes = 0;
    for(int i = 0; i != 4; ++i)
    {
      v[i] = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 16 * i));
      zeros |= uint64_t(static_cast<uint32_t>(
                 _mm_movemask_epi8(_mm_cmpeq_epi8(v[i], zero))))
               << (16 * i);
      threes |= uint64_t(static_cast<uint32_t>(
                  _mm_movemask_epi8(_mm_cmpeq_epi8(v[i], three))))
                << (16 * i);
    }
    uint64_t drops = threes & ((zeros << 1) | (before >> 63)) &
                     ((zeros << 2) | (before >> 62)) &
                     ~((zeros << 3) | (before >> 61));
    before = zeros;
    if((drops & (drops - 1)) == 0)
    {
      // At most one dropped byte, at k, without a branch on whether there
      // is one: with none, k is 63 and the second copy goes on from there.
      uint32_t const skip = drops != 0 ? 1u : 0u;
      uint32_t const k =
        static_cast<uint32_t>(__builtin_ctzll(drops | uint64_t(1) << 63));
      std::memcpy(out, p, 64);
      out += k;
      std::memcpy(out, p + k + skip, 64);
      out += 64 - k - skip;
      p += 64;
      continue;
    }
    // The runs between the dropped bytes, each copied 64 bytes at once (the
    // next copy writes over the excess).
    uint32_t pos = 0;
    do
    {
      uint32_t const k = static_cast<uint32_t>(__builtin_ctzll(drops));
      std::memcpy(out, p + pos, 64);
      out += k - pos;
      pos = k + 1;
      drops &= drops - 1;
    } while(drops != 0);
    std::memcpy(out, p + pos, 64);
    out += 64 - pos;
    p += 64;
  }

  uint32_t tail_zeros = (before >> 63 & 1) == 0   ? 0u
                        : (before >> 62 & 1) == 0 ? 1u
                        : (before >> 61 & 1) == 0 ? 2u
                                                  : 3u;
  out = remove_bytewise(out, p, last, tail_zeros);

  // The count carried out is that of the zero bytes ending the input, the
  // carried-in count added when the input is all zero bytes.
  uint8_t const* q = last;
  while(q != first && q[-1] == 0)
    --q;
  uint32_t const trailing = static_cast<uint32_t>(last - q);
  zero_count = q == first ? zero_count + trailing : trailing;
  return out;
#else
  return remove_bytewise(out, first, last, zero_count);
#endif
}

} // namespace trov
