#ifndef QUILLON_LIVE_READ_PUBPOINT_READER_H
#define QUILLON_LIVE_READ_PUBPOINT_READER_H

// The publishing-point lookups as the database backends of the input area
// call them: that area lies below this one and reaches them only through
// the reader registered here.

namespace trov {

/// Registers the publishing-point reader (pubpoint_open, the lookups by
/// index and time, and pubpoint_load_timespan) with the database backends;
/// called once at start-up.
void register_pubpoint_reader();

} // namespace trov

#endif
