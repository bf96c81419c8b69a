#ifndef QUILLON_TIMED_TEXT_WEBVTT_WRITER_H
#define QUILLON_TIMED_TEXT_WEBVTT_WRITER_H

// Writing a WebVTT document, and the cue text that goes into one: text from
// other formats escaped, so that a '<' or '&' of a caption cannot open a tag
// and swallow what follows it.

#include "io/bucket_writer.h"
#include "timed_text/cc608_reader.h"
#include "timed_text/srt_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace trov {

/// The X-TIMESTAMP-MAP base of a document that no "hls" or "dash"
/// directory asks to go without one: 10 seconds of 90 kHz ticks.
constexpr uint64_t webvtt_default_timestamp_base = 900000;

/// [first, last) as WebVTT cue text: '&' as "&amp;", '<' as "&lt;" and '>'
/// as "&gt;", every other byte unchanged.
std::string webvtt_escape(char const* first, char const* last);

/// A cue payload read from a WebVTT or SRT text, its tags and character
/// references kept, with every '<', '&' and '>' that begins none of them
/// escaped: a stray "<" of an SRT file would otherwise hide the rest of its
/// line from every WebVTT reader.
std::string webvtt_escape_stray(std::string const& payload);

/// A character reference of WebVTT cue text: its code point, and its
/// length in bytes (0: none).
struct webvtt_reference_t
{
  uint32_t code_point_ = 0;
  std::size_t size_ = 0;
};

/// The character reference at `first` (a '&'): "&amp;", "&lt;", "&gt;",
/// "&nbsp;", "&lrm;", "&rlm;" or a numeric one ("&#38;", "&#x26;"); a
/// size of 0 when none of them begins there.
webvtt_reference_t read_webvtt_reference(char const* first, char const* last);

/// A CEA-608 decoder that appends its cues to `webvtt`, which must outlive
/// it: text escaped, italics and underline as the tags i and u (closed
/// before every style change and at the cue's end, open across row
/// breaks), rows separated by LF; colours are dropped.
std::unique_ptr<cc608_reader_t> create_webvtt_cc608_reader(webvtt_t& webvtt, bool debug);

/// "HH:MM:SS.mmm" of `microseconds`, rounded down; hours take more digits
/// from 100 on.
std::string format_webvtt_time(uint64_t microseconds);

/// What a segment starting late in the timeline does to its cues: they are
/// shifted back by `shift_` microseconds, and the X-TIMESTAMP-MAP gives
/// `base_` (90 kHz ticks) as their MPEG-TS time.
struct webvtt_timing_t
{
  uint64_t shift_ = 0;
  uint64_t base_ = 0;
};

/// The timing of a segment whose samples begin at `t0` ticks of
/// `timescale`: from 24 hours on its cues are shifted to begin from 0 and
/// `base` grows by t0 in 90 kHz ticks (rounded down); before that cues keep
/// their times.
webvtt_timing_t get_webvtt_timing(uint64_t t0, uint32_t timescale,
                                  uint64_t base);

/// One cue block: a NOTE for a begin that wrapped below zero (the cue is
/// then written from 0), the identifier line, the timing line with its
/// settings, the payload and a blank line, the comments and a blank line.
void write_webvtt_cue(bucket_writer& writer, webvtt_cue_t const& cue);

/// The header (the document's own, else "WEBVTT"), the X-TIMESTAMP-MAP
/// line when `base` is not 0 (its MPEGTS modulo 2^33), a blank line and
/// every cue.
void write_webvtt(bucket_writer& writer, webvtt_t const& webvtt, uint64_t base);

} // namespace trov

#endif
