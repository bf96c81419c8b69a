#ifndef QUILLON_TESTS_IO_REFERENCE_ETAG_H
#define QUILLON_TESTS_IO_REFERENCE_ETAG_H

// The entity tag of an answer whose counted bytes are given, from the XXH3
// library in one call over them: the outside reference for the digest that
// buckets_set_etag streams link by link.

#include "io/output_buckets.h"

#include <xxhash.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace trov_test::io {

/// "kvx-" and the 16 upper-case hexadecimal digits of XXH3-64 (seed 0) of
/// the bytes, in double quotes.
inline std::string reference_etag(void const* data, std::size_t size)
{
  char text[sizeof(buckets_t::etag_)];
  std::snprintf(text, sizeof text, "\"kvx-%016" PRIX64 "\"",
                static_cast<uint64_t>(XXH3_64bits(data, size)));
  return text;
}

inline std::string reference_etag(std::string_view bytes)
{
  return reference_etag(bytes.data(), bytes.size());
}

inline std::string reference_etag(std::vector<uint8_t> const& bytes)
{
  return reference_etag(bytes.data(), bytes.size());
}

} // namespace trov_test::io

#endif
