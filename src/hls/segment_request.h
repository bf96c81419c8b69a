#ifndef QUILLON_HLS_SEGMENT_REQUEST_H
#define QUILLON_HLS_SEGMENT_REQUEST_H

// The parts of an HLS media segment name shared by the transport-stream and
// packed-audio outputs: "[dash/|keyframes/]<presentation>-<track specs>-<n>"
// (the extension already taken off), the tracks it selects, the digest of
// its track-spec text (the IV input that the media playlist uses too) and
// the loading of segment n.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "input/open_fragments.h"
#include "manifest/ism.h"
#include "manifest/track_spec.h"

#include <array>
#include <cstdint>

namespace trov {
namespace hls {

/// The output kind a segment name's directories ask for.
struct segment_directories_t
{
  uint32_t output_kind_ = output_kind_hls;
  bool keyframes_only_ = false;
  /// The name after the last '/'.
  char const* name_ = nullptr;
};

/// Walks the components before the last '/': "dash" sets the DASH kind,
/// "keyframes" the keyframes kind and the keyframes-only flag; others are
/// passed over.
segment_directories_t read_segment_directories(char const* first,
                                               char const* last);

/// SHA-256 of the track-spec text [first, last).
std::array<uint8_t, 32> get_track_spec_digest(char const* first,
                                              char const* last);

/// Keeps, in order, the manifest's tracks that the track specs [first,
/// last) name (image and timed-metadata tracks always), completed from
/// their sources first so that derived names and bitrates match; then
/// sorts them. Returns the selection for verify_track_spec.
insert_track_t select_segment_tracks(mp4_process_context_t& context, ism_t& ism,
                                     char const* first, char const* last);

/// The source URL of the first image track of `ism`'s list (empty without
/// one); every image track is then removed from the list.
url_t take_image_url(ism_t& ism);

/// Where the track specs of the name [first, last) begin: after the
/// manifest's presentation name (ism_t::skip_presentation_name). A name
/// with nothing after that fails with TROV_400 "Invalid request".
char const* find_track_specs(ism_t const& ism, char const* first,
                             char const* last);

/// The segment number after the track specs: [first, last) must begin with
/// '-' ("Missing fragment specifier"); the rest is read with
/// parse_request_uint64. Every failure is TROV_400.
uint64_t parse_segment_number(char const* first, char const* last);

/// Opens segment `n` of the manifest's tracks for `output_kind`. A load
/// failure is not thrown: `result` gets hls_fragment_error of its code and
/// the tables are empty.
shared_sample_tables_t open_segment(mp4_process_context_t& context, ism_t& ism,
                                    uint32_t output_kind, uint64_t n,
                                    trov_result& result);

} // namespace hls
} // namespace trov

#endif
