#ifndef QUILLON_MANIFEST_ISM_ADD_INPUT_H
#define QUILLON_MANIFEST_ISM_ADD_INPUT_H

// Adding the tracks of one input (a SMIL manifest, an MP4 file, an HLS or
// HDS presentation, a subtitle file, an image) to a server manifest.

#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "manifest/ism_input.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <utility>

namespace trov {

/// An input filtered on textstream also takes video tracks, and clear video
/// tracks of MP4 inputs are scanned for CEA captions.
constexpr uint32_t ism_add_input_scan_captions = 2;

/// The manifest holds nothing but its URL yet: a SMIL document read into it
/// may come whole from the process's cache (manifest/presentation_cache.h).
constexpr uint32_t ism_add_input_new_manifest = 4;

/// Appends the tracks of `input` to `ism.tracks_`, by the format of the
/// input URL's extension.
void ism_add_input(mp4_process_context_t& context, ism_t& ism,
                   ism_input_t const& input, uint32_t flags);

/// The tracks of a scanned MP4 input.
void ism_add_mp4(mp4_process_context_t& context, ism_t& ism,
                 mp4_scanner_t& scanner, ism_input_t const& input,
                 uint32_t flags);

/// The one video track of a JPEG or PNG image, told apart by its first 8
/// and last 2 bytes; anything else fails with "!\"Unrecognized image
/// type\"" (TROV_500).
void ism_add_img(mp4_process_context_t& context, ism_t& ism,
                 ism_input_t const& input);

/// The average and the maximum bitrate of all samples of a track of the
/// scanned file at `url`.
std::pair<uint32_t, uint32_t> get_bitrates_from_samples(
  mp4_process_context_t& context, mp4_scanner_t const& scanner,
  url_t const& url, uint32_t track_id);

/// Whether the first fragment of a video track of the scanned file at `url`
/// carries CEA captions; false when the track has fewer than two fragment
/// boundaries.
bool scan_for_captions(mp4_process_context_t& context,
                       mp4_scanner_t const& scanner, url_t const& url,
                       uint32_t track_id);

/// The Adobe Access protection-system header of an adkm box: the base64
/// metadata of its flxs box, decoded, with no key ids.
pssh_t create_adkm_pssh(box_reader::box_t const& adkm);

} // namespace trov

#endif
