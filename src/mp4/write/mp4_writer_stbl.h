#ifndef QUILLON_MP4_WRITE_MP4_WRITER_STBL_H
#define QUILLON_MP4_WRITE_MP4_WRITER_STBL_H

// Writers of the sample table (stbl) that closes every minf: the sample
// descriptions with their protection boxes, and the time, size, chunk,
// sync and sub-sample tables, in the order players expect them.

#include "mp4/model/mp4_track.h"
#include "mp4/mp4_writer.h"

#include <cstdint>

namespace trov {

/// stbl: stsd, stts, ctts (when it has runs), stsc, stsz, stco or co64 (as
/// the table's type says; callers switch to co64 beforehand), stss (unless
/// every sample is a sync sample), subs (when it has entries). A table with
/// auxiliary encryption information is not written yet (TROV_NOT_IMPLEMENTED).
uint64_t stbl_size(ftyp_t const& mp4_writer, stbl_t const& stbl);
uint64_t stbl_write(ftyp_t const& mp4_writer, stbl_t const& stbl,
                    memory_writer& writer);

/// Sub-sample information; also written inside traf.
uint64_t subs_size(ftyp_t const& mp4_writer, subs_t const& subs);
uint64_t subs_write(ftyp_t const& mp4_writer, subs_t const& subs,
                    memory_writer& writer);

} // namespace trov

#endif
