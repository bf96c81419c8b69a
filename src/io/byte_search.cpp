#include "io/byte_search.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLON_BYTE_SEARCH_AVX2 1
#endif

namespace trov {

namespace {

uint8_t const* find_in_library(uint8_t const* data, std::size_t size,
                               std::string_view needle)
{
  return static_cast<uint8_t const*>(
    ::memmem(data, size, needle.data(), needle.size()));
}

#if defined(QUILLON_BYTE_SEARCH_AVX2)

bool has_avx2()
{
  static bool const has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

// The positions among the 64 starting at `at` where both the first and the
// last byte of a needle of `size` bytes match, one bit each.
__attribute__((target("avx2"))) inline uint64_t
end_matches(uint8_t const* at, std::size_t size, __m256i first, __m256i last)
{
  uint64_t mask = 0;
  for(int half = 0; half != 2; ++half)
  {
    uint8_t const* const p = at + 32 * half;
    __m256i const heads = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(p));
    __m256i const tails =
      _mm256_loadu_si256(reinterpret_cast<__m256i const*>(p + size - 1));
    __m256i const both = _mm256_and_si256(_mm256_cmpeq_epi8(heads, first),
                                          _mm256_cmpeq_epi8(tails, last));
    mask |= uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(both))) << (32 * half);
  }
  return mask;
}

// The first position among the 64 starting at `at` where a needle of
// `size` bytes begins; null when none.
__attribute__((target("avx2"))) inline uint8_t const*
find_in_block(uint8_t const* at, std::string_view needle, __m256i first, __m256i last)
{
  std::size_t const n = needle.size();
  for(uint64_t mask = end_matches(at, n, first, last); mask != 0; mask &= mask - 1)
  {
    uint8_t const* const candidate = at + __builtin_ctzll(mask);
    if(std::memcmp(candidate + 1, needle.data() + 1, n - 2) == 0)
      return candidate;
  }
  return nullptr;
}

// Compares only the needle's first and last bytes, at 64 positions at once;
// a position where both match is compared whole. In media about one
// position in 65536 gets that far, so the filter's pace is the search's
// (several times the library's two-way search, which also prepares the
// needle on every call: a chain of small links pays that once per link).
// The last block overlaps the one before; a block holding fewer than 64
// positions is left to the library.
__attribute__((target("avx2"))) uint8_t const*
find_avx2(uint8_t const* data, std::size_t size, std::string_view needle)
{
  std::size_t const n = needle.size();
  // A block of positions [i, i + 64) reads bytes up to i + 63 + n - 1.
  std::size_t const positions = size - n + 1;
  if(positions < 64)
    return find_in_library(data, size, needle);
  __m256i const first = _mm256_set1_epi8(needle.front());
  __m256i const last = _mm256_set1_epi8(needle.back());
  std::size_t i = 0;
  for(; positions - i >= 64; i += 64)
  {
    if(uint8_t const* const found = find_in_block(data + i, needle, first, last))
      return found;
  }
  // The positions of the last block before i were found wanting already.
  if(i == positions)
    return nullptr;
  return find_in_block(data + positions - 64, needle, first, last);
}

#endif

} // namespace

uint8_t const* find_bytes(uint8_t const* data, std::size_t size,
                          std::string_view needle)
{
  if(needle.empty())
    return data;
  if(needle.size() > size)
    return nullptr;
#if defined(QUILLON_BYTE_SEARCH_AVX2)
  if(needle.size() >= 2 && has_avx2())
    return find_avx2(data, size, needle);
#endif
  return find_in_library(data, size, needle);
}

} // namespace trov
