#ifndef QUILLON_TESTS_LIVE_INGEST_TEST_BOXES_H
#define QUILLON_TESTS_LIVE_INGEST_TEST_BOXES_H

// Hand-made boxes for the ingest tests: a box from its type and payload,
// big-endian fields, and byte strings joined.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace trov_test {

using ingest_bytes_t = std::vector<uint8_t>;

inline void put_be(ingest_bytes_t& out, uint64_t value, int bytes)
{
  for(int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline ingest_bytes_t be32(uint64_t value)
{
  ingest_bytes_t out;
  put_be(out, value, 4);
  return out;
}

inline ingest_bytes_t be64(uint64_t value)
{
  ingest_bytes_t out;
  put_be(out, value, 8);
  return out;
}

inline ingest_bytes_t join(std::initializer_list<ingest_bytes_t> parts)
{
  ingest_bytes_t out;
  for(auto const& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

/// A box with a 32-bit size field.
inline ingest_bytes_t make_box(std::string const& type, ingest_bytes_t const& payload)
{
  ingest_bytes_t out = be32(8 + payload.size());
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

/// A box with a 64-bit large size (size field 1).
inline ingest_bytes_t make_large_box(std::string const& type, ingest_bytes_t const& payload)
{
  ingest_bytes_t out = be32(1);
  out.insert(out.end(), type.begin(), type.end());
  put_be(out, 16 + payload.size(), 8);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

/// Version and flags, then the fields.
inline ingest_bytes_t full_box_payload(uint8_t version, uint32_t flags,
                                       ingest_bytes_t const& fields)
{
  ingest_bytes_t out = be32((uint64_t(version) << 24) | flags);
  out.insert(out.end(), fields.begin(), fields.end());
  return out;
}

/// The bytes of a hex text.
inline ingest_bytes_t hex_bytes(std::string const& hex)
{
  ingest_bytes_t out;
  for(std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

} // namespace trov_test

#endif
