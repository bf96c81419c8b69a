#ifndef QUILLON_TIMED_TEXT_TTML_TO_WEBVTT_H
#define QUILLON_TIMED_TEXT_TTML_TO_WEBVTT_H

// A TTML document as WebVTT cues. Only what WebVTT tags can say survives of
// the styling: italic, bold, underline and line-through become i, b, u and
// s; br and paragraphs become line feeds; image cues become an "image: "
// reference line. Text is escaped, so that a '<' or '&' of the subtitle
// stays text.

#include "io/bucket_writer.h"
#include "timed_text/srt_reader.h"
#include "timed_text/ttml_util.h"

#include <string>

struct mp4_process_context_t;

namespace trov {

/// One cue per run of consecutive TTML cues with equal begin and end, their
/// texts joined with LF; times in microseconds, rounded down. A group
/// without text makes no cue; one that continues the last cue with the same
/// text extends it. Markup that is not well-formed fails in the XML reader.
webvtt_t webvtt_from_ttml(mp4_process_context_t& context, ttml_t const& ttml);

/// "image: " and `reference`; for a reference "#id" to an image of `head`
/// with an "imagetype" attribute, "." and its value too.
void write_image_cue(bucket_writer& writer, ttml_t::head_t const& head,
                     std::string const& reference);

/// The cue content [first, last) (escaped XML, white space around it
/// ignored) as WebVTT cue text, appended to `writer`. Elements other than
/// p, div, span and br are dropped with their content; white space that
/// breaks a line inside text is one space, as TTML renders it.
void ttml_html_to_webvtt(mp4_process_context_t& context, bucket_writer& writer,
                         char const* first, char const* last);

} // namespace trov

#endif
