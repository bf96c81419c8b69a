#ifndef QUILLON_DRM_AMET_DATA_H
#define QUILLON_DRM_AMET_DATA_H

// The system data of an Adobe Access protection-system record: one `amet`
// box holding the key ids and the Flash Access content metadata.

#include <cstdint>
#include <vector>

namespace trov {

/// The metadata bytes of the first box in [first, last), read as an `amet`
/// box whatever its type. Its payload: version (at most 1), 24-bit flags,
/// a 32-bit key-id count N, N key ids of 16 bytes, then, when flag 0x2 is
/// set or the payload goes on, a 32-bit data size D and D bytes of data
/// (without them the data is empty, as the writer leaves them out for empty
/// metadata). A payload under 8 bytes, or N and D that do not fit in it,
/// fails as bad data (TROV_415, as the box reader's own failures) with
/// "Invalid amet box"; version 2 or more with
/// "Unsupported amet version"; a box that does not fit in the range with
/// the box reader's failures.
std::vector<uint8_t> read_amet_data(uint8_t const* first, uint8_t const* last);

} // namespace trov

#endif
