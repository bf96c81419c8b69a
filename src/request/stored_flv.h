#ifndef QUILLON_REQUEST_STORED_FLV_H
#define QUILLON_REQUEST_STORED_FLV_H

// A stored FLV file from a byte offset (progressive FLV playback).

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"

#include <cstddef>
#include <cstdint>

namespace trov {

/// The FLV file header put in front of an answer that starts inside the
/// file: "FLV", version 1, flags, header size 9, then the first
/// previous-tag-size word, which is 0 (no tag precedes the first). The flags
/// are those of the stored file's own header (audio 4, video 1), so a player
/// still finds the file's audio; 1 (video) when the file has no readable
/// header.
constexpr std::size_t flv_header_size = 13;
constexpr uint8_t flv_header[flv_header_size] = {
  0x46, 0x4C, 0x56, 0x01, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00
};

/// Answers the FLV file at `url` (content type "video/x-flv") from the byte
/// that the `begin` option names (its microsecond count taken as a byte
/// offset; 0 when unset): the whole file from offset 0, else the 13-byte
/// header and the file from that byte, under an entity tag of its own (the
/// whole file keeps the stored file's). An offset at or past the end throws
/// TROV_400 "BAD_REQUEST".
void output_flv(mp4_process_context_t& context, url_t const& url);

} // namespace trov

#endif
