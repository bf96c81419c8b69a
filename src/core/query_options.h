#ifndef QUILLON_CORE_QUERY_OPTIONS_H
#define QUILLON_CORE_QUERY_OPTIONS_H

// The options a request's query sets, one row each. The query is read by
// walking these rows (mp4_options_t::parse), and the answer cache keys
// every kept answer on what each row filled: an option cannot reach a
// request without reaching the key of its answer. An argument that no row
// names goes on with the source URL (mp4_options_t::args), and the key
// takes it as well.

#include "core/mp4_options.h"

#include <cstdint>
#include <string>

namespace trov {

/// The times of a query before they are composed into the span of the
/// options (mp4_options_t begin and end): absolute, or relative to the
/// presentation's start.
struct query_times_t
{
  uint64_t absolute_begin_ = mp4_options_time_unset;
  uint64_t absolute_end_ = mp4_options_time_unset;
  uint64_t relative_begin_ = mp4_options_time_unset;
  uint64_t relative_end_ = mp4_options_time_unset;
};

/// How an option's value is read.
enum class query_option_kind_t
{
  /// The text as it is, into text_.
  text,
  /// A decimal whose low 32 bits go into number_.
  number,
  /// A time into time_, which composes span_.
  time,
  /// A time, then, when more follows, one separator character and a
  /// second time: the absolute begin and end, which compose the whole span.
  time_pair,
  /// Whatever its value, the switch set_ turns and is_set_ tells.
  presence,
};

struct query_option_t
{
  /// The argument's name, matched exactly.
  char const* name_;
  query_option_kind_t kind_;
  std::string mp4_options_t::*text_;
  uint32_t mp4_options_t::*number_;
  uint64_t query_times_t::*time_;
  uint64_t mp4_options_t::*span_;
  void (*set_)(mp4_options_t& options);
  bool (*is_set_)(mp4_options_t const& options);
};

// The switches: present, whatever their value, or not.
inline void set_h264_switch(mp4_options_t& options) { options.h264 = 1; }
inline bool has_h264_switch(mp4_options_t const& options) { return options.h264 != 0; }
inline void set_version_tag_switch(mp4_options_t& options) { options.version_tag = false; }
inline bool has_version_tag_switch(mp4_options_t const& options) { return !options.version_tag; }

inline constexpr query_option_t query_options[] = {
  { "file", query_option_kind_t::text, &mp4_options_t::file, nullptr, nullptr, nullptr, nullptr,
    nullptr },
  { "format", query_option_kind_t::text, &mp4_options_t::format, nullptr, nullptr, nullptr,
    nullptr, nullptr },
  { "tracks", query_option_kind_t::text, &mp4_options_t::tracks, nullptr, nullptr, nullptr,
    nullptr, nullptr },
  { "filter", query_option_kind_t::text, &mp4_options_t::filter, nullptr, nullptr, nullptr,
    nullptr, nullptr },
  { "min_bitrate", query_option_kind_t::number, nullptr, &mp4_options_t::min_bitrate, nullptr,
    nullptr, nullptr, nullptr },
  { "max_bitrate", query_option_kind_t::number, nullptr, &mp4_options_t::max_bitrate, nullptr,
    nullptr, nullptr, nullptr },
  { "start_index", query_option_kind_t::number, nullptr, &mp4_options_t::start_index, nullptr,
    nullptr, nullptr, nullptr },
  { "t", query_option_kind_t::time_pair, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr },
  { "vbegin", query_option_kind_t::time, nullptr, nullptr, &query_times_t::absolute_begin_,
    &mp4_options_t::begin, nullptr, nullptr },
  { "vend", query_option_kind_t::time, nullptr, nullptr, &query_times_t::absolute_end_,
    &mp4_options_t::end, nullptr, nullptr },
  { "start", query_option_kind_t::time, nullptr, nullptr, &query_times_t::relative_begin_,
    &mp4_options_t::begin, nullptr, nullptr },
  { "end", query_option_kind_t::time, nullptr, nullptr, &query_times_t::relative_end_,
    &mp4_options_t::end, nullptr, nullptr },
  { "H264", query_option_kind_t::presence, nullptr, nullptr, nullptr, nullptr, &set_h264_switch,
    &has_h264_switch },
  { "suppress_version_tag", query_option_kind_t::presence, nullptr, nullptr, nullptr, nullptr,
    &set_version_tag_switch, &has_version_tag_switch },
};

} // namespace trov

#endif
