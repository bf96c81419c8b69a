#ifndef QUILLON_CORE_DELIVERY_H
#define QUILLON_CORE_DELIVERY_H

// Which delivery an answer is made for, and what a request asks of that
// delivery beyond it. Every output, the server manifest's per-delivery
// options, the DRM configuration and the fragment backends speak this one
// word.

#include "core/mp4_exception.h"

#include <cstdint>

namespace trov {

/// The deliveries; 0 stands for outputs of no particular delivery
/// (progressive output and the whole-file packager). The numbers reach
/// messages and the DRM configuration, so they never change.
enum playout_format_t : uint32_t
{
  playout_format_none = 0,
  playout_format_mpd = 1,
  playout_format_hls = 2,
  playout_format_iss = 3,
  playout_format_hds = 4
};

/// Every playout format, none first.
constexpr playout_format_t all_playout_formats[] = {
  playout_format_none, playout_format_mpd, playout_format_hls,
  playout_format_iss, playout_format_hds};

/// What a request asks of its delivery beyond the delivery itself.
enum delivery_variant_t : uint32_t
{
  delivery_variant_plain = 0,
  /// HLS keyframe-only playlists and their segments (request paths under a
  /// "keyframes" directory): fragments cut at every key frame.
  delivery_variant_keyframes = 1,
  /// The archive listing of a publishing point: every stored fragment of
  /// every stream, no window. It is of no particular delivery.
  delivery_variant_archive = 2
};

/// The delivery a request is answered in, with its variant. A bare
/// playout format is the plain variant of it.
struct delivery_request_t
{
  constexpr delivery_request_t(playout_format_t format,
                               delivery_variant_t variant = delivery_variant_plain)
    : format_(format), variant_(variant)
  {
  }

  playout_format_t format_;
  delivery_variant_t variant_;
};

constexpr bool operator==(delivery_request_t a, delivery_request_t b)
{
  return a.format_ == b.format_ && a.variant_ == b.variant_;
}

constexpr bool operator!=(delivery_request_t a, delivery_request_t b)
{
  return !(a == b);
}

/// HLS keyframe-only playlists and segments.
constexpr delivery_request_t delivery_hls_keyframes{playout_format_hls,
                                                    delivery_variant_keyframes};

/// The archive listing of a publishing point.
constexpr delivery_request_t delivery_pubpoint_archive{playout_format_none,
                                                       delivery_variant_archive};

/// The code that a delivery reports for a missing fragment: the fragment
/// codes of Smooth Streaming, HLS, HDS and MPEG-DASH; `code` itself for no
/// particular delivery and for codes that are not about a fragment.
trov_result fragment_error_for_output(playout_format_t format, trov_result code);
trov_result iss_fragment_error(trov_result code);
trov_result hls_fragment_error(trov_result code);
trov_result hds_fragment_error(trov_result code);

} // namespace trov

#endif
