#ifndef QUILLON_IO_MP4_HANDLER_IO_OPEN_H
#define QUILLON_IO_MP4_HANDLER_IO_OPEN_H

// Opening a resource by URL: the I/O-handler factory that the processing
// context installs as its open callback.

#include <cstdint>

struct mp4_process_context_t;
class trov_handler_io_t;

/// Opens the resource named by `url` (a zero-terminated URL or absolute
/// path) with `flags` (open mode in bits 0 and 1, trov::io_flag_no_mmap)
/// and returns a new handler that the caller owns. A local file gets the
/// read-based handler when mapping is off or the mode is write, else the
/// memory-mapped one. A relative reference fails with TROV_400 "<url> must
/// be absolute".
///
/// Only local files are opened so far: every other scheme (http, https,
/// data, stdin, stdout, ...) fails with TROV_NOT_IMPLEMENTED.
trov_handler_io_t* create_handler_io(mp4_process_context_t* context,
                                     char const* url, uint32_t flags);

/// create_handler_io with trov::io_flag_no_mmap added to the flags.
trov_handler_io_t* create_handler_io_no_mmap(mp4_process_context_t* context,
                                             char const* url, uint32_t flags);

#endif
