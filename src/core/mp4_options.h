#ifndef QUILLON_CORE_MP4_OPTIONS_H
#define QUILLON_CORE_MP4_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/// A time option that the query does not set (compares after every time).
constexpr uint64_t mp4_options_time_unset = UINT64_MAX;

/// The query options of a request: what to serve and which part of it.
/// Created with the processing context at its defaults.
struct mp4_options_t
{
  /// Begin of the requested span in microseconds; unset when all bits are one.
  uint64_t begin = mp4_options_time_unset;

  /// End of the requested span in microseconds; unset when all bits are one.
  uint64_t end = mp4_options_time_unset;

  /// The output to serve (the `file` option); empty for the media file itself.
  std::string file;

  std::string format;
  uint32_t start_index = 0;
  std::string tracks;

  /// Track-selection expression; empty selects every track.
  std::string filter;

  /// Query arguments that are not options, in query order; they travel on
  /// with the source URL.
  std::vector<std::pair<std::string, std::string>> args;

  uint32_t min_bitrate = 0;
  uint32_t max_bitrate = UINT32_MAX;
  int32_t h264 = 0;

  /// False when the request asks for `suppress_version_tag`: generated
  /// documents then carry the product text alone.
  bool version_tag = true;

  /// True when the request suppresses the version tag.
  bool suppress_version_tag() const { return !version_tag; }

  /// Reads the raw query of a request ([query, query + length), with or
  /// without its leading '?'; percent escapes and '+' are decoded) into this
  /// record, by the rows of core/query_options.h. Names are matched exactly
  /// (`File` is not `file`):
  /// - `t` (time, one separator character, time), `vbegin` and `vend` set
  ///   the absolute span; `start` and `end` the relative one;
  /// - `file`, `format`, `tracks`, `filter` are taken as text;
  /// - `min_bitrate`, `max_bitrate`, `start_index` are decimals of which the
  ///   low 32 bits are kept;
  /// - `H264` sets h264 and `suppress_version_tag` clears version_tag, both
  ///   whatever their value;
  /// - every other argument is appended to `args`.
  /// Times are read with trov::read_time (seconds with a fraction, h:mm:ss,
  /// ISO 8601) as microseconds. `begin` is the absolute begin, or the
  /// relative begin alone, or their sum; `end` is the absolute end, else the
  /// relative end. Returns false for a time or number that does not read, a
  /// sum that overflows, a broken escape or an end before the begin; the
  /// record may then hold what was read so far. Never throws but for
  /// memory exhaustion.
  bool parse(char const* query, std::size_t length);
};

struct mp4_process_context_t;

namespace trov {

/// What a request selects of a presentation, read from its query options:
/// the time window (microseconds, UINT64_MAX when open), the track filter
/// expression, the `tracks` name list and the video bitrate bounds.
struct request_selection_t
{
  uint64_t begin_ = UINT64_MAX;
  uint64_t end_ = UINT64_MAX;
  std::string filter_;
  std::string tracks_;
  uint32_t min_bitrate_ = 0;
  uint32_t max_bitrate_ = UINT32_MAX;
};

/// The request's selection; every default when the context has no options.
request_selection_t get_request_selection(mp4_process_context_t const& context);

/// The option pairs of a request (the query arguments that the request
/// parser does not take itself), in query order; none without options.
std::vector<std::pair<std::string, std::string>> const&
get_request_option_pairs(mp4_process_context_t const& context);

/// Whether the request's query carries the `H264` switch (Smooth Streaming
/// then names AVC "H264").
bool get_request_h264(mp4_process_context_t const& context);

/// The request's `start_index` option: the HLS variant to list first.
uint32_t get_request_start_index(mp4_process_context_t const& context);

} // namespace trov

#endif
