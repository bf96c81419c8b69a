#ifndef QUILLON_IO_MP4_HANDLER_IO_DATA_H
#define QUILLON_IO_MP4_HANDLER_IO_DATA_H

// The I/O handler of data: URLs: an input given inline in the URL is read
// through the same interface as a file. The payload is decoded once, when
// the handler is made, and every read is served from that one block.

#include "core/mp4_uri.h"
#include "io/mp4_handler_io.h"

#include <cstdint>
#include <memory>

struct mp4_process_context_t;

/// A new read-only handler over the decoded payload of the data URL `url`.
/// Its URL is the short form (trov::data_url_fingerprint), so logs and
/// statistics never repeat the payload; its size is the payload's length.
/// Throws the payload errors of trov::data_url_extract, and TROV_400
/// "data_handler: resource is read only" for an open mode other than read.
/// flush throws TROV_500 "data_handler: flush() not implemented".
std::unique_ptr<trov_handler_io_t> create_handler_io_data(
  mp4_process_context_t* context, trov::url_t const& url, uint32_t flags);

#endif
