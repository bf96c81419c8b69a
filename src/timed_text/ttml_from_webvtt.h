#ifndef QUILLON_TIMED_TEXT_TTML_FROM_WEBVTT_H
#define QUILLON_TIMED_TEXT_TTML_FROM_WEBVTT_H

// TTML documents built from subtitles of another kind (WebVTT, SRT, wvtt
// tracks, CEA-608 captions): their cues become paragraphs of one region at
// the bottom of the picture, under one fixed style, so that a player shows
// them as the source's own player would without any layout of their own.

#include "timed_text/srt_reader.h"
#include "timed_text/ttml_util.h"

#include <cstdint>
#include <string>

namespace trov {

/// Sets the document's language (`language`, two-letter where one exists;
/// "en" for "und"), its namespaces (xml, ttm, tts), the style "basic", the
/// region "speaker" and one div of the language as the body's wrapper.
void add_ttml_defaults(ttml_t& ttml, std::string const& language);

/// Appends a cue "p" of the region "speaker" from `begin` to `end` (the
/// document's ticks) whose content is the TTML markup `markup`.
void add_speaker_cue(ttml_t& ttml, uint64_t begin, uint64_t end,
                     std::string const& markup);

/// The TTML markup of a WebVTT cue text: i, b, u and s tags become styled
/// spans (closed at the end when left open), line breaks "<br />", every
/// other character escaped text.
std::string webvtt_text_to_ttml(std::string const& text);

/// The TTML document (timescale 1000000) of `webvtt`'s cues, with the
/// defaults of add_ttml_defaults for `language`.
ttml_t ttml_from_webvtt(webvtt_t const& webvtt, std::string const& language);

} // namespace trov

#endif
