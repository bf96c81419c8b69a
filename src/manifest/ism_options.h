#ifndef QUILLON_MANIFEST_ISM_OPTIONS_H
#define QUILLON_MANIFEST_ISM_OPTIONS_H

// The packaging options of a server manifest as text: the parsers of each
// value form, which keys a request may set, and the options written back as
// (key, value) pairs that read again to the same manifest. Setting options
// is ism_t::set_value, set_option_pair and set_options.

#include "core/mp4_types.h"
#include "core/mp4_uri.h"

#include <cstdint>
#include <set>
#include <string>

namespace trov {

struct ism_t;

/// True when `value` is absent or exactly "true", "TRUE" or "1".
bool parse_bool_option(char const* value);

/// Decimal digits; an absent or empty value is 0. Throws TROV_415 as
/// parse_uint32 does.
uint32_t parse_uint32_option(char const* value);

/// "x" or "x/y", reduced (0/y gives 0/1). A zero denominator after
/// reduction fails the check "field.y_ != 0" ("Invalid fraction").
frac32_t parse_fraction_option(char const* value);

/// The same with a 64-bit numerator.
frac64_t parse_fraction64_option(char const* value);

/// The shortest and longest durations that cut media (fragment lengths,
/// the GOP, the PSI interval), and the finest denominator they take: the
/// work one request can ask for stays bounded, and twice a duration still
/// fits a 32-bit numerator.
constexpr uint32_t min_duration_per_second = 1000;
constexpr uint32_t max_duration_seconds = 1800;
constexpr uint32_t max_duration_denominator = 1000000;

/// parse_fraction_option of a duration in seconds that cuts media: 0 (not
/// set), or from 1/min_duration_per_second to max_duration_seconds over a
/// reduced denominator of at most max_duration_denominator; anything else
/// throws TROV_400.
frac32_t parse_duration_option(char const* value);

/// The shortest minimum fragment length, 1/10 s: no player is served
/// fragments shorter (a low-latency part is 200 ms and up, a frame of 10 fps
/// video lasts as long), and a live grid makes one entry per slot of it,
/// fragments or not, so a finer one only multiplies the entries of the
/// answer. A length below the track's own fragments merges nothing.
constexpr uint32_t min_fragment_length_per_second = 10;

/// parse_duration_option of a minimum fragment length, which also throws
/// TROV_400 below 1/min_fragment_length_per_second seconds.
frac32_t parse_fragment_length_option(char const* value);

/// Sets an absent field from the decimal value; a field already set fails
/// the check "!field".
void set_optional_uint64_option(optional<uint64_t>& field, char const* value);
void set_optional_string_option(optional<std::string>& field,
                                char const* value);

/// Adds each ','-separated decimal of the value (an empty piece is 0); an
/// absent or empty value adds nothing.
void parse_time_signal_option(std::set<uint32_t>& field, char const* value);

/// create_url_from_string of the value (empty when absent).
url_t parse_url_option(char const* value);

/// Whether `name` is an option key at all.
bool is_option_key(char const* name);

/// Whether `name` is a key that only the manifest's head (or the
/// publishing point's own configuration, through set_value) may set; a
/// request's option pairs cannot.
bool is_head_only_option(char const* name);

/// The options of `ism` that differ from a fresh manifest of the same URL,
/// as (key, value) texts in a fixed order; set_value of each pair, in order,
/// on a fresh manifest gives the same option values.
url_args_t get_option_pairs(ism_t const& ism);

} // namespace trov

#endif
