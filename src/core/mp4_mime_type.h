#ifndef QUILLON_CORE_MP4_MIME_TYPE_H
#define QUILLON_CORE_MP4_MIME_TYPE_H

// The MIME type of a media resource by the file name in its URL.

#include "core/mp4_uri.h"

namespace trov {

/// By the extension of the URL's path (trov::get_format_by_extension):
/// .aac "audio/aac", .f4f "video/f4f", .flv "video/x-flv", .jpg/.jpe/.jpeg/
/// .jfif "image/jpeg", .png "image/png", .dfxp/.ttml/.smptett
/// "application/ttml+xml", .ts "video/MP2T", .vtt/.webvtt "text/vtt"; a
/// path holding "Seg" and after it "-Frag" (an HDS fragment name)
/// "video/x-flv"; anything else the empty text. Never fails.
char const* get_mime_type(url_t const& url);

} // namespace trov

#endif
