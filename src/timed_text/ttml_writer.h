#ifndef QUILLON_TIMED_TEXT_TTML_WRITER_H
#define QUILLON_TIMED_TEXT_TTML_WRITER_H

// Writing a ttml_t as one TTML document in the current TTML namespace.

#include "timed_text/ttml_util.h"
#include "xml/mp4_xml_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// Writes `ttml` with `cues` in place of its own cues, their times as
/// `time_expression` says (a ttml_t::time_expression_t). No XML
/// declaration. An empty cue list gives an empty tt element.
void write_ttml(ttml_t const& ttml, indent_writer_t& writer,
                std::vector<ttml_t::cue_t> const& cues,
                uint32_t time_expression);

/// A cue time as written: hh:mm:ss.mmm for clock_time, else seconds with
/// six decimals and "s".
std::string format_ttml_time(uint32_t time_expression, uint64_t ticks,
                             uint32_t timescale);

} // namespace trov

#endif
