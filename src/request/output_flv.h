#ifndef QUILLON_REQUEST_OUTPUT_FLV_H
#define QUILLON_REQUEST_OUTPUT_FLV_H

// A stored FLV file from a byte offset (progressive FLV playback).

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"

#include <cstddef>
#include <cstdint>

namespace trov {

/// The FLV file header put in front of an answer that starts inside the
/// file: "FLV", version 1, flags 1, header size 9, then a previous-tag-size
/// word of 9.
constexpr std::size_t flv_header_size = 13;
constexpr uint8_t flv_header[flv_header_size] = {
  0x46, 0x4C, 0x56, 0x01, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x09
};

/// Answers the FLV file at `url` (content type "video/x-flv") from the byte
/// that the `begin` option names (its microsecond count taken as a byte
/// offset; 0 when unset): the whole file from offset 0, else the 13-byte
/// header and the file from that byte. An offset at or past the end throws
/// TROV_400 "BAD_REQUEST".
void output_flv(mp4_process_context_t& context, url_t const& url);

} // namespace trov

#endif
