#ifndef QUILLON_INPUT_SEGMENT_NAME_H
#define QUILLON_INPUT_SEGMENT_NAME_H

// The segment-name grammar that the HLS segment outputs, the subtitle
// outputs and the DASH segment names share:
// "[dash/|keyframes/]<presentation>-<track specs>-<n>" (the extension
// already taken off), the delivery its directories ask for, the digest of
// its track-spec text (the IV input that the media playlist uses too) and
// the loading of segment n.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "input/open_fragments.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_spec.h"

#include <array>
#include <cstdint>

namespace trov {

/// The delivery a segment name's directories ask for.
struct segment_directories_t
{
  delivery_request_t delivery_ = playout_format_hls;
  bool keyframes_only_ = false;
  /// On where a directory is named after a delivery ("hls" or "dash").
  bool delivery_named_ = false;
  /// The name after the last '/'.
  char const* name_ = nullptr;
};

/// Walks the components before the last '/': "dash" sets the DASH kind,
/// "keyframes" the keyframes kind and the keyframes-only flag, "hls" and
/// "dash" the delivery-named flag; others are passed over.
segment_directories_t read_segment_directories(char const* first,
                                               char const* last);

/// The delivery whose playout switch decides a request under these
/// directories: a name that a playlist lists under "dash/" belongs to
/// MPEG-DASH, any other to HLS.
playout_format_t get_segment_delivery(segment_directories_t const& directories);

/// SHA-256 of the track-spec text [first, last).
std::array<uint8_t, 32> get_track_spec_digest(char const* first,
                                              char const* last);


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

/// Where a segment name places its segment: by number ("-<n>", from 1),
/// or by start time ("-t-<time>", in the lead track's output timescale:
/// the transport-stream segments of a live MPD's time template).
struct segment_position_t
{
  bool by_time_ = false;
  uint64_t value_ = 0;
};

/// The segment position after the track specs: "-t-<time>" or "-<n>", as
/// parse_segment_number reads them. Every failure is TROV_400.
segment_position_t parse_segment_position(char const* first, char const* last);

/// The parts of a segment name before its number.
struct segment_name_t
{
  segment_directories_t directories_;
  /// The track-spec text; the segment number follows it
  /// (parse_segment_number from specs_last_).
  char const* specs_first_ = nullptr;
  char const* specs_last_ = nullptr;
};

/// Reads the name [first, last) up to its segment number: its directories
/// and the track specs after the presentation name (find_track_specs,
/// find_track_spec_end).
segment_name_t read_segment_name(ism_t const& ism, char const* first,
                                 char const* last);

/// The name record of a segment name [first, last) (read_segment_name): the
/// tracks its specs select (parse_track_spec; image and timed-metadata
/// tracks along where `with_images`), the delivery, key-frame and
/// delivery-named flags of its directories, its spec text and the text
/// after it, for a number step (read_segment_number and the two below). A
/// malformed name is TROV_400.
request_name_t read_segment_request(ism_t const& ism, char const* first,
                                    char const* last, bool with_images);

/// The number steps of this grammar, reading the rest of a record that
/// read_segment_request made (parse_segment_number,
/// parse_segment_position): a segment's number; its position, by number or
/// by "-t-" time; a number where any text follows the specs, none (the
/// whole track) where none does. Every failure is TROV_400.
void read_segment_number(ism_t const& ism, request_name_t& name);
void read_segment_position(ism_t const& ism, request_name_t& name);
void read_optional_segment_number(ism_t const& ism, request_name_t& name);

/// Opens segment `n` of the manifest's tracks for `delivery` into
/// `tables`. A load failure is answered, not thrown: its HLS fragment code
/// is returned (answer_fragment_failure); TROV_OK when the segment opened.
trov_result open_segment(mp4_process_context_t& context, ism_t& ism,
                         delivery_request_t delivery, uint64_t n,
                         shared_sample_tables_t& tables);

/// As open_segment, for the segment at `position`.
trov_result open_segment_at(mp4_process_context_t& context, ism_t& ism,
                            delivery_request_t delivery,
                            segment_position_t const& position,
                            shared_sample_tables_t& tables);

} // namespace trov

#endif
