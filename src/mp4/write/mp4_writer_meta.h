#ifndef QUILLON_MP4_WRITE_MP4_WRITER_META_H
#define QUILLON_MP4_WRITE_MP4_WRITER_META_H

// Writers of the boxes that tracks and meta boxes share (the handler and the
// data information with its references) and of the meta box with its item
// locations and XML.

#include "mp4/mp4_records.h"
#include "mp4/mp4_writer.h"

#include <cstdint>

namespace trov {

/// hdlr: handler type and name (33 + name length).
uint64_t hdlr_size(ftyp_t const& mp4_writer, hdlr_t const& hdlr);
uint64_t hdlr_write(ftyp_t const& mp4_writer, hdlr_t const& hdlr,
                    memory_writer& writer);

/// dinf with one dref. A self-contained entry or one with a location is a
/// 'url ' box, one with a name only a 'urn ' box; an entry with neither is
/// written as a self-contained 'url ' (flags 1), so that the count of the
/// dref always matches the boxes that follow it.
uint64_t dinf_size(ftyp_t const& mp4_writer, dref_t const& dinf);
uint64_t dinf_write(ftyp_t const& mp4_writer, dref_t const& dinf,
                    memory_writer& writer);

/// meta: hdlr when the handler type is not 0, dinf when the handler is not
/// 'cfmd' and there are data references, iloc when there are items, xml
/// when the text is not empty.
uint64_t meta_size(ftyp_t const& mp4_writer, meta_t const& meta);
uint64_t meta_write(ftyp_t const& mp4_writer, meta_t const& meta,
                    memory_writer& writer);

} // namespace trov

#endif
