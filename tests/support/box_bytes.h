#ifndef QUILLON_TESTS_SUPPORT_BOX_BYTES_H
#define QUILLON_TESTS_SUPPORT_BOX_BYTES_H

// ISO-BMFF boxes and other byte strings made by hand, for the tests of the
// readers of every area.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

/// Builds boxes by hand, big-endian.
class box_bytes_t
{
public:
  box_bytes_t& u8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); return *this; }
  box_bytes_t& u16(uint32_t v) { return u8(v >> 8).u8(v); }
  box_bytes_t& u24(uint32_t v) { return u8(v >> 16).u16(v); }
  box_bytes_t& u32(uint32_t v) { return u16(v >> 16).u16(v); }
  box_bytes_t& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
  box_bytes_t& fourcc(char const* t) { return chars(t, 4); }
  box_bytes_t& chars(char const* t, std::size_t n)
  {
    bytes_.insert(bytes_.end(), t, t + n);
    return *this;
  }
  /// A text and its terminating zero.
  box_bytes_t& cstr(std::string const& s) { chars(s.c_str(), s.size()); return u8(0); }
  box_bytes_t& zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); return *this; }
  box_bytes_t& bytes(std::vector<uint8_t> const& b)
  {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  /// Version byte and 24-bit flags.
  box_bytes_t& full(uint32_t version, uint32_t flags) { return u8(version).u24(flags); }

  std::vector<uint8_t> const& get() const { return bytes_; }
  operator std::vector<uint8_t> const&() const { return bytes_; }

private:
  std::vector<uint8_t> bytes_;
};

/// A box with a 32-bit size: header and payload.
inline std::vector<uint8_t> make_box(char const* type,
                                     std::vector<uint8_t> const& payload)
{
  return box_bytes_t()
    .u32(static_cast<uint32_t>(payload.size() + 8))
    .fourcc(type)
    .bytes(payload)
    .get();
}

/// A full box: header, version and flags, then the rest.
inline std::vector<uint8_t> make_full_box(char const* type, uint32_t version,
                                          uint32_t flags,
                                          std::vector<uint8_t> const& rest)
{
  return make_box(type, box_bytes_t().full(version, flags).bytes(rest));
}

/// Several boxes (or any byte vectors) one after the other.
inline std::vector<uint8_t> concat(std::vector<std::vector<uint8_t>> const& parts)
{
  std::vector<uint8_t> out;
  for(auto const& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

} // namespace trov_test

#endif
