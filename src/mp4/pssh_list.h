#ifndef QUILLON_MP4_PSSH_LIST_H
#define QUILLON_MP4_PSSH_LIST_H

// A list of protection-system headers kept sorted by system id, where a
// header that repeats one already listed (same system, same data) only adds
// its key ids.

#include "mp4/mp4_records_protection.h"

#include <vector>

namespace trov {

/// Inserts `pssh` after the headers of lower or equal system id; when a
/// header of the same system id and data is listed, its key ids are merged
/// instead (sorted, without duplicates).
void insert_pssh(std::vector<pssh_t>& list, pssh_t pssh);

} // namespace trov

#endif
