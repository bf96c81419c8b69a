#ifndef QUILLON_TESTS_CODEC_AVC_TEST_BITS_H
#define QUILLON_TESTS_CODEC_AVC_TEST_BITS_H

// A bit builder of the tests' own for hand-made H.264 syntax: fixed-width
// fields, Exp-Golomb codes, raw bit texts, trailing bits and NAL units with
// emulation prevention. It shares no code with the library, so a crafted
// unit is an outside reference for the readers.

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

class bits_t
{
public:
  /// The low n bits of v, most significant first.
  bits_t& u(uint32_t n, uint64_t v)
  {
    for(uint32_t i = n; i-- != 0;)
      bits_ += ((v >> i) & 1) ? '1' : '0';
    return *this;
  }

  bits_t& flag(bool b) { return u(1, b ? 1 : 0); }

  /// ue(v) of ITU-T H.264 clause 9.1.
  bits_t& ue(uint64_t v)
  {
    uint64_t const code = v + 1;
    uint32_t k = 0;
    while((code >> (k + 1)) != 0)
      ++k;
    u(k, 0);
    return u(k + 1, code);
  }

  /// se(v).
  bits_t& se(int64_t v)
  {
    return ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v));
  }

  /// A text of '0' and '1'.
  bits_t& raw(std::string const& text)
  {
    bits_ += text;
    return *this;
  }

  /// rbsp_trailing_bits: a one and zeros up to the byte boundary.
  bits_t& trailing()
  {
    bits_ += '1';
    while(bits_.size() % 8)
      bits_ += '0';
    return *this;
  }

  std::size_t size() const { return bits_.size(); }

  /// The bits as bytes, the last one padded with zeros.
  std::vector<uint8_t> bytes() const
  {
    std::vector<uint8_t> out((bits_.size() + 7) / 8);
    for(std::size_t i = 0; i != bits_.size(); ++i)
      if(bits_[i] == '1')
        out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
  }

  /// A NAL unit: the header byte and the bytes, escaped.
  std::vector<uint8_t> nal(uint8_t header) const
  {
    std::vector<uint8_t> raw_bytes = bytes();
    raw_bytes.insert(raw_bytes.begin(), header);
    return escape(raw_bytes);
  }

  /// Emulation prevention of a whole unit.
  static std::vector<uint8_t> escape(std::vector<uint8_t> const& in)
  {
    std::vector<uint8_t> out;
    int zeros = 0;
    for(uint8_t b : in)
    {
      if(zeros == 2 && b <= 3)
      {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

private:
  std::string bits_;
};

} // namespace trov_test

#endif
