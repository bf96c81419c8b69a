#ifndef QUILLON_TESTS_DRM_COUNTER_RANGES_H
#define QUILLON_TESTS_DRM_COUNTER_RANGES_H

// The counter blocks that AES-CTR runs through from each IV, and the check
// that no two samples (or segments) share one: under one key a shared
// counter block is a shared key stream, which gives away the XOR of the
// two plaintexts. An encoder that only counts lets a test see which blocks
// the real encryption path asks for without paying for the cipher.

#include "core/mp4_aes.h"
#include "core/mp4_types.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace trov_test {

/// One IV set on an encoder and the bytes coded from it.
struct iv_use_t
{
  trov::uint128_t iv_;
  uint64_t bytes_ = 0;
};

/// An encoder that leaves the bytes as they are and notes each IV it is
/// given with the number of bytes coded from it.
class counting_encoder_t final : public trov_aes_encoder
{
public:
  explicit counting_encoder_t(std::vector<iv_use_t>* uses) : uses_(uses) {}

  void set_iv(trov::uint128_t iv) override
  {
    iv_ = iv;
    uses_->push_back(iv_use_t{iv, 0});
  }
  trov::uint128_t get_iv() const override { return iv_; }
  void code(uint8_t const* src, uint8_t* dst, std::size_t len) override
  {
    if(src != dst)
      std::memmove(dst, src, len);
    if(uses_->empty())
      uses_->push_back(iv_use_t{});
    uses_->back().bytes_ += len;
  }

private:
  std::vector<iv_use_t>* uses_;
  trov::uint128_t iv_;
};

/// The counter blocks [first, first + blocks) of one owner (a sample or a
/// segment number); the counter runs over all 128 bits and wraps.
struct counter_range_t
{
  trov::uint128_t first_;
  uint64_t blocks_ = 0;
  uint64_t owner_ = 0;
};

/// The counter range of an IV from which `bytes` were coded.
inline counter_range_t counter_range(trov::uint128_t const& iv, uint64_t bytes, uint64_t owner)
{
  return counter_range_t{iv, (bytes + 15) / 16, owner};
}

/// "owner A and owner B share counter block X" for the first two ranges
/// of different owners that overlap; empty when none do.
inline std::string first_overlap(std::vector<counter_range_t> const& ranges)
{
  using wide_t = unsigned __int128;
  struct span_t
  {
    wide_t first_;
    wide_t last_; // inclusive
    uint64_t owner_;
  };
  std::vector<span_t> spans;
  spans.reserve(ranges.size() + 1);
  for(counter_range_t const& r : ranges)
  {
    if(r.blocks_ == 0)
      continue;
    wide_t const first = (wide_t(r.first_.high_) << 64) | r.first_.low_;
    wide_t const last = first + (r.blocks_ - 1);
    if(last < first)
    {
      // Past the all-ones block the counter starts again at zero.
      spans.push_back(span_t{first, ~wide_t(0), r.owner_});
      spans.push_back(span_t{0, last, r.owner_});
    }
    else
    {
      spans.push_back(span_t{first, last, r.owner_});
    }
  }
  std::sort(spans.begin(), spans.end(),
            [](span_t const& a, span_t const& b) { return a.first_ < b.first_; });
  auto const hex = [](wide_t v) {
    char text[33];
    for(int i = 31; i >= 0; --i, v >>= 4)
      text[i] = "0123456789abcdef"[static_cast<int>(v & 15)];
    text[32] = 0;
    return std::string(text);
  };
  if(spans.empty())
    return std::string();
  // The furthest block reached so far and whose range reached it.
  wide_t reach = spans.front().last_;
  uint64_t reach_owner = spans.front().owner_;
  for(std::size_t i = 1; i < spans.size(); ++i)
  {
    span_t const& span = spans[i];
    if(span.first_ <= reach && span.owner_ != reach_owner)
    {
      return "owners " + std::to_string(reach_owner) + " and " +
             std::to_string(span.owner_) + " share counter block " + hex(span.first_);
    }
    if(span.last_ > reach)
    {
      reach = span.last_;
      reach_owner = span.owner_;
    }
  }
  return std::string();
}

/// "IV X is used by owners A and B" for the first IV two owners share;
/// empty when every owner has its own.
inline std::string first_repeated_iv(std::vector<std::pair<trov::uint128_t, uint64_t>> ivs)
{
  std::sort(ivs.begin(), ivs.end());
  for(std::size_t i = 1; i < ivs.size(); ++i)
  {
    if(ivs[i].first == ivs[i - 1].first)
    {
      return "IV " + std::to_string(ivs[i].first.high_) + ":" +
             std::to_string(ivs[i].first.low_) + " is used by owners " +
             std::to_string(ivs[i - 1].second) + " and " + std::to_string(ivs[i].second);
    }
  }
  return std::string();
}

} // namespace trov_test

#endif
