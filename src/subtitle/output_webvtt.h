#ifndef QUILLON_SUBTITLE_OUTPUT_WEBVTT_H
#define QUILLON_SUBTITLE_OUTPUT_WEBVTT_H

// WebVTT subtitles (.vtt, .webvtt).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes a WebVTT document of one track or of one of its fragments;
/// [first, last) is the name without its extension. Returns 0 or the
/// fragment code.
trov_result output_webvtt(mp4_process_context_t& context, ism_t& ism,
                          char const* first, char const* last);

} // namespace trov

#endif
