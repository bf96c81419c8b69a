#ifndef QUILLON_TRANSCODE_PIPELINE_TEXT_H
#define QUILLON_TRANSCODE_PIPELINE_TEXT_H

// The text form of a pipeline configuration: one URL path segment that
// names the whole transcode for a remote transcoder, for example
//
//   pipeline_v1(streaming_decoder(),(resize(320,180)),encoder((data:...)))
//
// Names and URL texts are escaped so that the text holds no '/' and its
// own punctuation stays unambiguous: "(", ")", "," and "~" become "~" and
// the byte, "/" becomes "~s", and an empty text is "~e". Numbers are plain
// unsigned decimals. Fields at their defaults are left out at the end of a
// list, so the text stays short.

#include "transcode/pipeline_config.h"

#include <string>

namespace trov {

class corebuf;

/// Appends `text` escaped as above.
void write_escaped(corebuf& out, std::string const& text);

/// Appends the text form of `config`. Never fails, never truncates.
void write_pipeline_text(corebuf& out, pipeline_config_t const& config);

/// The text form of `config` as a string.
std::string pipeline_text(pipeline_config_t const& config);

/// Reads a text form back. The text comes from outside: every fault is a
/// TROV_400 "Invalid pipeline text: " + what + " at offset " + the byte
/// offset; work and memory are linear in the length of the text. Besides
/// the grammar it refuses what no filter could run: a track ID or sample
/// description index of 0, a tile or resize of zero size, a logo luma key
/// minimum above its maximum, a sample rate of 0, an interval denominator
/// of 0, a quality outside 1-100, a URL that does not read back as itself
/// from its printed form, and an encoder URL that is not a data: URL (the
/// output description travels inline, never as a reference to something
/// the transcoder would fetch). Fields at their defaults may be written
/// out.
pipeline_config_t parse_pipeline_text(char const* first, char const* last);
pipeline_config_t parse_pipeline_text(std::string const& text);

} // namespace trov

#endif
