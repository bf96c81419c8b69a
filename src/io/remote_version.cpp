/*
 * Turns the headers of a remote answer into a validator, which identifies the version, and a
 * lifetime, which says how long it may be reused. The handler's stored values are read by name,
 * the cache directives are parsed into a small record, and the lifetime is worked out from that
 * record, the dates and the age. Times and lifetimes are in microseconds, while header values in
 * seconds are capped before they are multiplied.
 */
#include "io/remote_version.h"

#include "core/mp4_exception.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "io/mp4_handler_io.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace trov {

namespace {

constexpr uint64_t remote_us_per_second = 1000000;
// Seconds beyond which a lifetime is as good as for ever (and the product
// with a million stays far inside 64 bits).
constexpr uint64_t remote_max_lifetime_seconds = uint64_t(1) << 32;

// Returns a view into the caller's text, which must outlive it; text of blanks alone gives an
// empty view.
std::string_view remote_trimmed(std::string_view text)
{
  while(!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while(!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Delta seconds as HTTP writes them (digits, perhaps quoted); none for
// anything else, which a cache must not trust.
std::optional<uint64_t> remote_delta_seconds(std::string_view text)
{
  text = remote_trimmed(text);
  if(text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  // Nineteen digits always fit into 64 bits, whereas twenty may not, so the parse below can't
  // overflow. "3600" gives 3600 with or without quotes; "-1" and "1.5" give none.
  if(text.empty() || text.size() > 19 ||
     !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::min(parse_uint64(text.data(), text.data() + text.size()), remote_max_lifetime_seconds);
}

// The optionals keep an absent directive apart from a value of 0: max-age=0 must end the lifetime,
// not let Expires decide.
struct remote_directives_t
{
  bool no_store_or_cache_ = false;
  std::optional<uint64_t> max_age_;
  std::optional<uint64_t> s_maxage_;
};

remote_directives_t read_remote_directives(std::string_view text)
{
  remote_directives_t directives;
  while(!text.empty())
  {
    std::size_t const comma = text.find(',');
    std::string_view const item = remote_trimmed(text.substr(0, comma));
    // Without a further comma the rest becomes empty, which ends the loop. "public, max-age=60"
    // gives the items "public" and "max-age=60"; names not matched below are skipped, and a
    // repeated max-age or s-maxage takes its last value.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    std::size_t const equals = item.find('=');
    std::string const name = to_lower_ascii(remote_trimmed(item.substr(0, equals)));
    std::string_view const value =
      equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    if(name == "no-store" || name == "no-cache")
      directives.no_store_or_cache_ = true;
    else if(name == "max-age")
      // A malformed max-age makes the answer stale, as RFC 9111 asks.
      directives.max_age_ = remote_delta_seconds(value).value_or(0);
    else if(name == "s-maxage")
      directives.s_maxage_ = remote_delta_seconds(value).value_or(0);
  }
  return directives;
}

// 0 for a date this system cannot read.
uint64_t remote_http_date(std::string const& text)
{
  if(text.empty())
    return 0;
  try
  {
    return from_rfc1123(text.data(), text.data() + text.size());
  }
  catch(exception const&)
  {
    return 0;
  }
}

// Stops at 0, since a plain unsigned difference would wrap to a huge lifetime.
uint64_t remote_saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

} // namespace

uint64_t remote_lifetime_us(std::string const& cache_control, std::string const& expires,
                            std::string const& date, std::string const& age,
                            uint64_t last_modified, uint64_t now, bool heuristic)
{
  remote_directives_t const directives = read_remote_directives(cache_control);
  if(directives.no_store_or_cache_)
    return 0;
  // A missing or malformed Age counts as 0.
  uint64_t const age_us = remote_delta_seconds(age).value_or(0) * remote_us_per_second;
  // The origin's own clock says how old the answer was when it was sent.
  uint64_t const sent = remote_http_date(date) != 0 ? remote_http_date(date) : now;
  // The first source present decides, even when it gives 0: s-maxage, max-age, Expires, then the
  // guess. "max-age=60, s-maxage=600" with an Age of 100 leaves 500 seconds. An unreadable Expires
  // reads as date 0 and so gives no lifetime. For the guess, a resource modified 5 hours before
  // sending gets 30 minutes, while 20 hours would give 2 and is cut to 1.
  uint64_t lifetime = 0;
  if(directives.s_maxage_ || directives.max_age_)
    lifetime = directives.s_maxage_.value_or(directives.max_age_.value_or(0)) * remote_us_per_second;
  else if(!expires.empty())
    lifetime = remote_saturating_sub(remote_http_date(expires), sent);
  else if(heuristic && last_modified != 0)
    lifetime = std::min(remote_saturating_sub(sent, last_modified) / 10,
                        remote_heuristic_lifetime_cap_us);
  return remote_saturating_sub(lifetime, age_us);
}

remote_version_t get_remote_version(trov_handler_io_t& handler, uint64_t now, bool heuristic)
{
  auto const stat = [&handler](char const* name) {
    std::string value;
    // A value that can't be had is treated like an absent header.
    if(handler.stat(name, value) != TROV_OK)
      value.clear();
    return value;
  };
  std::string const last_modified = stat("last_modified");
  uint64_t const modified =
    last_modified.empty() ? 0 : parse_uint64(last_modified.data(),
                                             last_modified.data() + last_modified.size());
  remote_version_t version;
  // The prefixes keep an ETag from ever equaling a validator made of time and size.
  std::string const etag = stat("etag");
  if(!etag.empty())
    version.validator_ = "etag " + etag;
  else if(modified != 0 && handler.size_ != trov_handler_io_t::SIZE_UNKNOWN)
    version.validator_ = "modified " + last_modified + " " + to_decimal_u64(handler.size());
  // Without a validator the lifetime stays at its default of 0.
  if(version.validator_.empty())
    return version;
  version.lifetime_us_ = remote_lifetime_us(stat("cache_control"), stat("expires"),
                                            stat("date"), stat("age"), modified, now, heuristic);
  return version;
}

} // namespace trov
