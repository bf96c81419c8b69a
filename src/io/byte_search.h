#ifndef QUILLON_IO_BYTE_SEARCH_H
#define QUILLON_IO_BYTE_SEARCH_H

// Finding a short byte string in a large block at memory speed: the entity
// tag looks for the version tag in every byte of an answer it digests.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trov {

/// The first occurrence of `needle` in the `size` bytes at `data`; null
/// when there is none, `data` for an empty needle.
uint8_t const* find_bytes(uint8_t const* data, std::size_t size,
                          std::string_view needle);

} // namespace trov

#endif
