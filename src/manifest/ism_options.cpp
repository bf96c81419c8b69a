/*
 * Maps the textual options of a server manifest to fields of ism_t through one constant table,
 * whose rows pair a key with a setter, a getter and a flag for keys that request pairs may not
 * set. A value travels from set_value or set_option_pair through a name lookup and set_checked to
 * the row's setter, which parses it with the functions at the top. Writing back walks the same
 * table and keeps the texts that differ from those of a fresh manifest. Row order matters, since
 * setting hls_trov can change the version field that the next row sets.
 */
#include "manifest/ism_options.h"

#include "core/mp4_exception.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "manifest/ism.h"
#include "manifest/ism_option_keys.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <optional>

namespace trov {

bool parse_bool_option(char const* value)
{
  // No text is an error here: "True", "yes" and the empty string all read as false. Null counts as
  // true so that a key given without a value switches its option on.
  return value == nullptr || std::strcmp(value, "true") == 0 ||
         std::strcmp(value, "TRUE") == 0 || std::strcmp(value, "1") == 0;
}

uint32_t parse_uint32_option(char const* value)
{
  return value == nullptr ? 0 : parse_uint32(value, value + std::strlen(value));
}

namespace {

// Makes null and the empty string the same, for the parsers where an absent value needs no meaning
// of its own.
std::string text_of(char const* value)
{
  return value == nullptr ? std::string() : std::string(value);
}

// Writes the denominator even when it is 1, so two seconds is "2/1"; read_fraction takes that form
// back. The range errors below and the getters of the fraction options share it.
template<class T>
std::string fraction_text(T const& f)
{
  return std::to_string(f.x_) + "/" + std::to_string(f.y_);
}

// Splits "x/y" (y is 1 without a '/') and reads x with `read_x`.
template<class Fraction, class ReadX>
Fraction read_fraction(char const* value, ReadX read_x)
{
  // The pointers below point into this copy, so it must live until both halves are parsed.
  std::string const text = text_of(value);
  char const* first = text.data();
  char const* last = first + text.size();
  char const* slash = std::find(first, last, '/');
  Fraction field;
  field.x_ = read_x(first, slash);
  // Without a slash, "6" gives 6/1. With a slash but nothing after it, "6/" gives a denominator of
  // 0, which the callers' check then refuses.
  field.y_ = slash == last ? 1 : parse_uint32(slash + 1, last);
  return field;
}

} // namespace

frac32_t parse_fraction_option(char const* value)
{
  // The numerator reader is passed in because it is the only difference from the 64-bit form. As
  // an example, "50/2" is read as 50 and 2 and reduced to 25/1.
  frac32_t field = read_fraction<frac32_t>(
    value, [](char const* f, char const* l) { return parse_uint32(f, l); });
  reduce_fraction_u32_u32(field);
  TROV_ASSERT_WHERE(TROV_500, field.y_ != 0, "Invalid fraction");
  return field;
}

frac64_t parse_fraction64_option(char const* value)
{
  frac64_t field = read_fraction<frac64_t>(
    value, [](char const* f, char const* l) { return parse_uint64(f, l); });
  reduce_fraction_u64_u32(field);
  TROV_ASSERT_WHERE(TROV_500, field.y_ != 0, "Invalid fraction");
  return field;
}

frac32_t parse_duration_option(char const* value)
{
  frac32_t const field = parse_fraction_option(value);
  // Zero stands for "not set" and must leave before the range checks, since the lower bound would
  // refuse it.
  if(field.x_ == 0)
    return field;
  // Widened to 64 bits because the products below can exceed 32 bits: a numerator near 4294967295
  // times 1000 still fits in 64.
  uint64_t const x = field.x_;
  uint64_t const y = field.y_;
  // Bounding the denominator also bounds the numerator: 1800 seconds over 1000000 is 1800000000,
  // and twice that, 3600000000, is still below 4294967296.
  if(y > max_duration_denominator)
    throw exception(TROV_400, fraction_text(field) + ": denominator above " +
                                std::to_string(max_duration_denominator));
  // Compares x/y with 1/1000 by cross-multiplying, so nothing is rounded. 1/1000 passes, as 1000
  // is not below 1000, while 1/1001 throws, as 1000 is below 1001.
  if(x * min_duration_per_second < y)
    throw exception(TROV_400, fraction_text(field) + " seconds: shorter than 1/" +
                                std::to_string(min_duration_per_second));
  // The upper bound is inclusive: 1800/1 passes, and 3600001/2000, half a millisecond longer,
  // throws because 3600001 exceeds 3600000.
  if(x > max_duration_seconds * y)
    throw exception(TROV_400, fraction_text(field) + " seconds: longer than " +
                                std::to_string(max_duration_seconds));
  return field;
}

frac32_t parse_fragment_length_option(char const* value)
{
  frac32_t const field = parse_duration_option(value);
  // Tightens the lower bound that parse_duration_option has already applied: 1/20 passes there but
  // throws here, as 10 is below 20. Zero is let through again as "not set".
  if(field.x_ != 0 && uint64_t(field.x_) * min_fragment_length_per_second < field.y_)
    throw exception(TROV_400, fraction_text(field) + " seconds: shorter than 1/" +
                                std::to_string(min_fragment_length_per_second));
  return field;
}

void set_optional_uint64_option(optional<uint64_t>& field, char const* value)
{
  // An optional field takes a value once, so a key given twice fails here, whereas plain fields
  // simply keep the last value.
  TROV_ASSERT(!field);
  std::string const text = text_of(value);
  field.emplace(parse_uint64(text));
}

void set_optional_string_option(optional<std::string>& field,
                                char const* value)
{
  TROV_ASSERT(!field);
  // An absent value still sets the field, to an empty string, so the field then counts as present.
  field.emplace(text_of(value));
}

void parse_time_signal_option(std::set<uint32_t>& field, char const* value)
{
  std::string const text = text_of(value);
  if(text.empty())
    return;
  char const* first = text.data();
  char const* const last = first + text.size();
  // Parsed whole before any is added, so that a bad piece adds nothing.
  std::set<uint32_t> values;
  // Each pass takes the piece up to the next comma, or up to the end for the last one. "5,"
  // therefore runs twice and gives 5 and then 0 for the empty piece after the comma.
  for(;;)
  {
    char const* comma = std::find(first, last, ',');
    values.insert(parse_uint32(first, comma));
    if(comma == last)
      break;
    first = comma + 1;
  }
  // Merges with what the field already holds instead of replacing it, so a repeated key adds its
  // values, and duplicates collapse in the set.
  field.insert(values.begin(), values.end());
}

url_t parse_url_option(char const* value)
{
  return create_url_from_string(text_of(value));
}

namespace {

using text_t = std::optional<std::string>;

// One row of the option table. The function pointers mostly come from the templates below, which
// take the member as a template argument, so a row needs no state and the table can be constant.
struct option_key_t
{
  char const* name;
  bool head_only;
  void (*set)(ism_t& ism, char const* value);
  /// The value as text; no text when absent. Null for keys whose value is
  /// not stored (written back through the fields they change).
  text_t (*get)(ism_t const& ism);
};

// Names for the head_only flag, so that a table row reads as a word instead of a bare true or
// false.
constexpr bool head = true;
constexpr bool open = false;

template<std::string ism_t::*F>
void set_string(ism_t& m, char const* v) { m.*F = text_of(v); }
template<std::string ism_t::*F>
text_t get_string(ism_t const& m) { return m.*F; }

template<url_t ism_t::*F>
void set_url(ism_t& m, char const* v) { m.*F = parse_url_option(v); }
// The text that parse_url_option reads back as `url`. A relative path was
// read as a file path, which takes no escapes: it is written as it is,
// behind "./" when it would otherwise read as a URL or a drive path.
std::string url_option_text(url_t const& url)
{
  // A URL with a scheme, an authority or a fragment goes out in full URL form; only what remains
  // is treated as a path below.
  if(url.scheme_defined_ || url.authority_defined_ || !url.fragment_.empty())
    return url.to_string();
  std::string const& path = url.path_;
  // A path such as "c:/a" has the drive form and is written as "./c:/a".
  bool const drive = path.size() > 2 && path[1] == ':' && path[2] == '/';
  std::string text = (is_url(path) || drive) ? "./" + path : path;
  // Reading drops one trailing '/': give it one to drop.
  if(!text.empty() && text.back() == '/')
    text += '/';
  // The query goes on last so that the trailing '/' test above sees the path alone: a path "a/"
  // with arguments starts as "a//?".
  if(!url.args_.empty())
    text += "?" + url.get_query();
  return text;
}

template<url_t ism_t::*F>
text_t get_url(ism_t const& m) { return url_option_text(m.*F); }

template<uint32_t ism_t::*F>
void set_u32(ism_t& m, char const* v) { m.*F = parse_uint32_option(v); }
template<uint32_t ism_t::*F>
text_t get_u32(ism_t const& m) { return std::to_string(m.*F); }

template<bool ism_t::*F>
void set_bool(ism_t& m, char const* v) { m.*F = parse_bool_option(v); }
template<bool ism_t::*F>
text_t get_bool(ism_t const& m) { return std::string(m.*F ? "true" : "false"); }

template<frac32_t ism_t::*F>
void set_frac32(ism_t& m, char const* v) { m.*F = parse_fraction_option(v); }
template<frac32_t ism_t::*F>
text_t get_frac32(ism_t const& m) { return fraction_text(m.*F); }

template<frac32_t ism_t::*F>
void set_duration(ism_t& m, char const* v) { m.*F = parse_duration_option(v); }
// The three frac32 forms differ only in the range their setters accept, so their getters give the
// same text.
template<frac32_t ism_t::*F>
text_t get_duration(ism_t const& m) { return fraction_text(m.*F); }

template<frac32_t ism_t::*F>
void set_fragment_length(ism_t& m, char const* v) { m.*F = parse_fragment_length_option(v); }
template<frac32_t ism_t::*F>
text_t get_fragment_length(ism_t const& m) { return fraction_text(m.*F); }

template<frac64_t ism_t::*F>
void set_frac64(ism_t& m, char const* v) { m.*F = parse_fraction64_option(v); }
template<frac64_t ism_t::*F>
text_t get_frac64(ism_t const& m) { return fraction_text(m.*F); }

template<optional<uint64_t> ism_t::*F>
void set_opt_u64(ism_t& m, char const* v) { set_optional_uint64_option(m.*F, v); }
template<optional<uint64_t> ism_t::*F>
text_t get_opt_u64(ism_t const& m)
{
  // An unset field yields no text, which makes get_option_pairs leave the key out; a field set to
  // 0 yields "0" and stays distinct from it.
  return (m.*F) ? text_t(std::to_string(*(m.*F))) : std::nullopt;
}

template<optional<std::string> ism_t::*F>
void set_opt_string(ism_t& m, char const* v) { set_optional_string_option(m.*F, v); }
template<optional<std::string> ism_t::*F>
text_t get_opt_string(ism_t const& m)
{
  return (m.*F) ? text_t(*(m.*F)) : std::nullopt;
}

template<playout_type_t ism_t::*F>
void set_playout(ism_t& m, char const* v) { m.*F = parse_playout_type(text_of(v)); }
template<playout_type_t ism_t::*F>
text_t get_playout(ism_t const& m) { return std::string(get_playout_type_name(m.*F)); }

// The value is not read: the presence of the key is what disables the format. It changes the
// playout field, so the matching playout row is the one that writes the result back.
template<playout_type_t ism_t::*F>
void set_disable(ism_t& m, char const*) { m.*F = playout_type_false; }

// The last instant an ISO 8601 text with a four-digit year can name: a
// later time could be taken but not written back as an option.
constexpr uint64_t last_iso8601_time_us = 253402300799999999ull;

void set_time(ism_t& m, char const* v)
{
  std::string const text = text_of(v);
  char const* first = text.data();
  uint64_t const time = read_time(first, first + text.size(), 0);
  // Checked before the assignment, so a refused time leaves the field as it was. The limit itself
  // is accepted.
  if(time > last_iso8601_time_us)
    throw exception(TROV_415, "time after 9999-12-31T23:59:59.999999Z");
  m.mpd_availability_start_time = time;
}
text_t get_time(ism_t const& m)
{
  return to_iso8601(m.mpd_availability_start_time);
}

void set_profile(ism_t& m, char const* v)
{
  m.mpd_profile = parse_mpd_profile(text_of(v));
}
text_t get_profile(ism_t const& m)
{
  // Having no profile is expressed by leaving the key out, not by a name for "none".
  if(m.mpd_profile == mpd_profile_none)
    return std::nullopt;
  return std::string(get_mpd_profile_urn(m.mpd_profile));
}

void set_segment_template(ism_t& m, char const* v)
{
  m.mpd_segment_template = parse_mpd_segment_template(text_of(v));
}
text_t get_segment_template(ism_t const& m)
{
  if(m.mpd_segment_template == mpd_segment_template_undefined)
    return std::nullopt;
  return std::string(get_mpd_segment_template_name(m.mpd_segment_template));
}

void set_time_signal(ism_t& m, char const* v)
{
  parse_time_signal_option(m.time_signal, v);
}
// The set iterates in ascending order without duplicates, so "7,5,5" is written back as "5,7". An
// empty set gives empty text, which parse_time_signal_option reads as nothing to add.
text_t get_time_signal(ism_t const& m)
{
  std::string text;
  for(uint32_t value : m.time_signal)
    text += (text.empty() ? "" : ",") + std::to_string(value);
  return text;
}

void set_lookahead_fragments(ism_t& m, char const* v)
{
  // Larger values are capped, not refused: 1000 is stored as 255. The stored value is what gets
  // written back, and it reads again unchanged.
  m.lookahead_fragments = std::min<uint32_t>(parse_uint32_option(v), 255);
}

void set_hls_trov(ism_t& m, char const* v)
{
  m.hls_trov = parse_bool_option(v);
  // Raises the version but never lowers it: 4 becomes 6 and 7 stays. A version set after this key
  // overrides the raise, and switching hls_trov off does not restore the earlier version.
  if(m.hls_trov && m.hls_client_manifest_version < 6)
    m.hls_client_manifest_version = 6;
}

void set_presentation_name(ism_t& m, char const* v)
{
  std::string const value = text_of(v);
  // An empty name passes, as all_of is true for no characters. The lambda takes unsigned char
  // because isalnum is undefined for negative values, which a plain char can hold.
  TROV_ASSERT_WHERE(
    TROV_500,
    std::all_of(value.begin(), value.end(),
                [](unsigned char c) { return std::isalnum(c) != 0; }),
    "std::all_of(value, value+value_len, isalnum)");
  m.presentation_name = value;
}

void set_event_id(ism_t& m, char const* v)
{
  std::string const value = text_of(v);
  // Runs before the assignment so that a value it throws on does not reach the manifest.
  check_event_id(value);
  m.event_id = value;
}

// Shares its field with splice_media, so whichever of the two keys is set last decides. Its own
// value is not read.
void set_no_splice_media(ism_t& m, char const*) { m.splice_media = false; }
// Lets a key be recognised, so that set_value returns TROV_OK for it, while nothing is stored.
void set_nothing(ism_t&, char const*) {}

// Builds a row from a value form and a key: (u32, time_shift, open) pairs set_u32 and get_u32 on
// ism_t::time_shift. It needs a member spelled exactly like the key and a getter matching the
// setter; rows without both are written out in full.
#define QUILLON_OPTION(form, key, where) \
  { option_key::key, where, &set_##form<&ism_t::key>, &get_##form<&ism_t::key> }

// In the order options are written back: hls_trov before
// hls_client_manifest_version, whose value it may raise.
option_key_t const option_keys[] = {
  QUILLON_OPTION(string, clientManifestRelativePath, head),
  QUILLON_OPTION(string, database_path, head),
  { option_key::lookahead_fragments, open, &set_lookahead_fragments,
    &get_u32<&ism_t::lookahead_fragments> },
  // Retention of a publishing point: a request must not shorten or extend
  // what is archived or offered, nor restart it.
  QUILLON_OPTION(u32, dvr_window_length, head),
  QUILLON_OPTION(u32, archive_length, head),
  QUILLON_OPTION(u32, archive_segment_length, head),
  QUILLON_OPTION(bool, archiving, head),
  QUILLON_OPTION(bool, restart_on_encoder_reconnect, head),
  QUILLON_OPTION(duration, fixed_gop, open),
  { option_key::event_id, head, &set_event_id, &get_string<&ism_t::event_id> },
  QUILLON_OPTION(url, decrypt_cpix, head),
  // Serving a track in the clear is the manifest author's choice alone.
  QUILLON_OPTION(bool, allow_unencrypted, head),
  QUILLON_OPTION(url, cpix, head),

  QUILLON_OPTION(playout, iss_playout, head),
  { option_key::iss_disable, head, &set_disable<&ism_t::iss_playout>, nullptr },
  QUILLON_OPTION(fragment_length, iss_minimum_fragment_length, open),
  QUILLON_OPTION(u32, iss_client_manifest_version, open),
  QUILLON_OPTION(string, iss_base_path, head),
  QUILLON_OPTION(url, iss_cpix, head),

  QUILLON_OPTION(playout, hls_playout, head),
  { option_key::hls_disable, head, &set_disable<&ism_t::hls_playout>, nullptr },
  QUILLON_OPTION(fragment_length, hls_minimum_fragment_length, open),
  { option_key::hls_trov, open, &set_hls_trov, &get_bool<&ism_t::hls_trov> },
  QUILLON_OPTION(u32, hls_client_manifest_version, open),
  QUILLON_OPTION(string, hls_base_path, head),
  QUILLON_OPTION(bool, hls_no_audio_only, open),
  QUILLON_OPTION(bool, hls_no_discontinuities, open),
  QUILLON_OPTION(bool, hls_optimized, open),
  QUILLON_OPTION(bool, hls_inline_drm, open),
  QUILLON_OPTION(bool, hls_no_multiplex, open),
  QUILLON_OPTION(bool, hls_pass_sei, open),
  QUILLON_OPTION(duration, hls_psi, open),
  QUILLON_OPTION(string, hls_subtitles_subformat, open),
  QUILLON_OPTION(bool, hls_no_elementary, open),
  QUILLON_OPTION(url, hls_cpix, head),

  QUILLON_OPTION(playout, hds_playout, head),
  { option_key::hds_disable, head, &set_disable<&ism_t::hds_playout>, nullptr },
  QUILLON_OPTION(fragment_length, hds_minimum_fragment_length, open),
  QUILLON_OPTION(u32, hds_client_manifest_version, open),
  QUILLON_OPTION(string, hds_base_path, head),
  QUILLON_OPTION(bool, hds_inline_drm, open),
  QUILLON_OPTION(bool, hds_no_multiplex, open),
  QUILLON_OPTION(bool, hds_multi_level, open),
  QUILLON_OPTION(bool, hds_no_onfi, open),
  QUILLON_OPTION(url, hds_cpix, head),

  QUILLON_OPTION(playout, mpd_playout, head),
  { option_key::mpd_disable, head, &set_disable<&ism_t::mpd_playout>, nullptr },
  QUILLON_OPTION(fragment_length, mpd_minimum_fragment_length, open),
  QUILLON_OPTION(string, mpd_base_path, head),
  QUILLON_OPTION(bool, mpd_inline_drm, open),
  { option_key::mpd_profile, open, &set_profile, &get_profile },
  QUILLON_OPTION(frac32, mpd_min_buffer_time, open),
  { option_key::mpd_availability_start_time, open, &set_time, &get_time },
  QUILLON_OPTION(frac32, mpd_minimum_update_period, open),
  QUILLON_OPTION(u32, mpd_period_start, open),
  { option_key::mpd_segment_template, open, &set_segment_template,
    &get_segment_template },
  QUILLON_OPTION(bool, mpd_multi_period, open),
  QUILLON_OPTION(frac64, mpd_presentation_time_offset, open),
  QUILLON_OPTION(frac64, mpd_suggested_presentation_delay, open),
  QUILLON_OPTION(bool, mpd_dvb_low_latency, open),
  QUILLON_OPTION(opt_u64, mpd_dvb_target_latency, open),
  QUILLON_OPTION(opt_u64, mpd_dvb_maximum_latency, open),
  QUILLON_OPTION(opt_u64, mpd_dvb_minimum_latency, open),
  QUILLON_OPTION(opt_string, mpd_dvb_playback_rate_max, open),
  QUILLON_OPTION(opt_string, mpd_dvb_playback_rate_min, open),
  QUILLON_OPTION(url, mpd_cpix, head),

  QUILLON_OPTION(bool, progressive_playout, head),
  QUILLON_OPTION(u32, time_shift, open),
  QUILLON_OPTION(u32, f4m_dvr_offset_begin, open),
  QUILLON_OPTION(u32, f4m_dvr_offset_end, open),
  QUILLON_OPTION(string, base_location, head),
  QUILLON_OPTION(string, purchase_location, head),
  QUILLON_OPTION(string, apid, open),
  QUILLON_OPTION(bool, timed_metadata, head),
  QUILLON_OPTION(bool, splice_media, head),
  { option_key::no_splice_media, head, &set_no_splice_media, nullptr },
  { option_key::time_signal, head, &set_time_signal, &get_time_signal },
  QUILLON_OPTION(bool, suppress_query_parameters, open),
  { option_key::presentation_name, open, &set_presentation_name,
    &get_string<&ism_t::presentation_name> },
  QUILLON_OPTION(bool, vod2live, open),
  { option_key::creator, head, &set_nothing, nullptr },
};

#undef QUILLON_OPTION

// The match is exact and case-sensitive. The result points into the constant table, so it stays
// valid and must not be freed.
option_key_t const* find_option_key(char const* name)
{
  if(name == nullptr)
    return nullptr;
  for(option_key_t const& key : option_keys)
    if(std::strcmp(key.name, name) == 0)
      return &key;
  return nullptr;
}

// Every failure to read a value is the fault of whoever wrote it (the
// manifest's author or the request): a 400 that says which option it was.
void set_checked(option_key_t const& key, ism_t& ism, char const* value)
{
  try
  {
    key.set(ism, value);
  }
  catch(exception const& e)
  {
    // The original result code is dropped and its text kept: a fixed_gop of 1/2000 reports that
    // option's name followed by "1/2000 seconds: shorter than 1/1000".
    throw exception(TROV_400, std::string("Invalid value for option ") +
                                key.name + ": " + e.what());
  }
}

} // namespace

std::vector<char const*> get_option_keys()
{
  // The pointers refer to the constants in option_key, so the caller may keep them but does not
  // own them.
  std::vector<char const*> keys;
  for(option_key_t const& key : option_keys)
    keys.push_back(key.name);
  return keys;
}

bool is_option_key(char const* name)
{
  return find_option_key(name) != nullptr;
}

bool is_head_only_option(char const* name)
{
  option_key_t const* key = find_option_key(name);
  // An unknown name also gives false, so false alone does not mean that a request may set the key;
  // is_option_key tells the two cases apart.
  return key != nullptr && key->head_only;
}

trov_result ism_t::set_value(char const* name, char const* value)
{
  option_key_t const* key = find_option_key(name);
  // An unknown name is reported through the return value, while a bad value for a known key
  // throws.
  if(key == nullptr)
    return TROV_NOP;
  set_checked(*key, *this, value);
  return TROV_OK;
}

trov_result ism_t::set_option_pair(char const* name, char const* value)
{
  option_key_t const* key = find_option_key(name);
  // A head-only key gets the same answer as an unknown one, and its value is not parsed, so even a
  // malformed one does not throw here.
  if(key == nullptr || key->head_only)
    return TROV_NOP;
  set_checked(*key, *this, value);
  return TROV_OK;
}

void ism_t::set_options(url_args_t const& pairs)
{
  // An empty value is passed as null, which matters for switches: hls_inline_drm without a value
  // turns on, while an empty string would read as false. Return values are ignored, so keys that
  // cannot be set are skipped. A bad value throws and leaves the earlier pairs applied.
  for(auto const& pair : pairs)
    set_option_pair(pair.first.c_str(),
                    pair.second.empty() ? nullptr : pair.second.c_str());
}

url_args_t get_option_pairs(ism_t const& ism)
{
  // Built with the same URL, so that a default depending on the URL does not show up as a
  // difference.
  ism_t const fresh(ism.url_);
  url_args_t pairs;
  for(option_key_t const& key : option_keys)
  {
    if(key.get == nullptr)
      continue;
    text_t const text = key.get(ism);
    if(!text)
      continue;
    // hls_trov raises the version when read: write the version beside it
    // so that a lower explicit version reads back as itself.
    bool const raised = std::strcmp(key.name, option_key::hls_client_manifest_version) == 0 &&
                        ism.hls_trov;
    // The comparison is between texts, and a present text also differs from an absent one, so an
    // optional field that is set is written even when it holds 0.
    if(raised || text != key.get(fresh))
      pairs.emplace_back(key.name, *text);
  }
  return pairs;
}

} // namespace trov
