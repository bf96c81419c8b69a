#ifndef QUILLON_MANIFEST_ISM_ADD_INPUT_H
#define QUILLON_MANIFEST_ISM_ADD_INPUT_H

// Adding the tracks of one input (a SMIL manifest, an MP4 file, an HLS or
// HDS presentation, a subtitle file, an image) to a server manifest.

#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "manifest/ism_input.h"
#include "mp4/mp4_scanner.h"

#include <cstdint>

namespace trov {

/// When a track's bitrate is known from nothing else, compute it from its
/// samples.
constexpr uint32_t ism_add_input_bitrates_from_samples = 1;
/// An input filtered on textstream also takes video tracks, and clear video
/// tracks of MP4 inputs are scanned for CEA captions.
constexpr uint32_t ism_add_input_scan_captions = 2;

/// Appends the tracks of `input` to `ism.tracks_`, by the format of the
/// input URL's extension.
void ism_add_input(mp4_process_context_t& context, ism_t& ism,
                   ism_input_t const& input, uint32_t flags);

/// The tracks of a scanned MP4 input.
void ism_add_mp4(mp4_process_context_t& context, ism_t& ism,
                 mp4_scanner_t& scanner, ism_input_t const& input,
                 uint32_t flags);

} // namespace trov

#endif
