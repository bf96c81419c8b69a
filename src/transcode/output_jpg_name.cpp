/*
 * Cuts a thumbnail request's name into its parts and turns the tail into a number. Directories and
 * the presentation name are skipped first, then the track specs are separated from the rest. The
 * specs become a track selection, while the rest goes to one of two readers, one for stored tiles
 * and one for video frames. The cut parts are pointers into the caller's characters, so that text
 * must outlive them.
 */
#include "transcode/output_jpg_name.h"

#include "core/mp4_exception.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

namespace trov {

namespace {

constexpr std::string_view time_discriminator = "-t-";
constexpr std::string_view number_discriminator = "-n-";

bool starts_with(char const* first, char const* last, std::string_view prefix)
{
  return static_cast<std::size_t>(last - first) >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), first);
}

bool is_whole_number(std::string_view text)
{
  // all_of is true for an empty range, hence the separate test.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

thumbnail_name_t read_thumbnail_name(ism_t const& ism, char const* first,
                                     char const* last)
{
  // Directories before the name say nothing about the thumbnail.
  char const* const stem = std::find(std::make_reverse_iterator(last),
                                     std::make_reverse_iterator(first), '/')
                             .base();
  // The reverse search's base() is the character after the last '/', or `first` when there is
  // none, so a name that ends in '/' leaves an empty stem.
  if(stem == last)
    throw exception(TROV_400, "Expected presentation name");
  char const* const specs = ism.skip_presentation_name(stem, last);
  if(specs == last)
    throw exception(TROV_400, "Expected track selection");
  char const* const specs_last = find_track_spec_end(specs, last);
  if(specs_last == specs)
    throw exception(TROV_400, "Invalid track selection");
  return thumbnail_name_t{ specs, specs_last, last };
}

insert_track_t read_thumbnail_selection(thumbnail_name_t const& name)
{
  return insert_track_t(parse_track_spec(name.specs_first_, name.specs_last_), false);
}

thumbnail_request_t read_tile_request(std::string_view text)
{
  char const* const rest = text.data();
  char const* const last = text.data() + text.size();
  thumbnail_kind_t kind;
  if(starts_with(rest, last, time_discriminator))
    kind = thumbnail_by_time;
  else if(starts_with(rest, last, number_discriminator))
    kind = thumbnail_by_number;
  else
    throw exception(TROV_400, "Expected time or number discriminator");

  // Both discriminators are three characters long, so the length of one serves for either.
  char const* const digits = rest + time_discriminator.size();
  if(digits == last)
    throw exception(TROV_400, kind == thumbnail_by_time ? "Expected time specifier"
                                                        : "Expected number specifier");
  return thumbnail_request_t{ kind, parse_uint64(digits, last) };
}

uint64_t read_frame_time(std::string_view rest)
{
  char const* first = rest.data();
  char const* const last = rest.data() + rest.size();
  if(first == last || *first != '-' || first + 1 == last)
    throw exception(TROV_400, "Expected time specifier");
  ++first;
  // Copied before the reader moves `first`, so that the errors below can quote the whole text.
  std::string const text(first, last);
  // The time reader's own checks speak of damaged data; here the text is
  // the client's.
  uint64_t t = 0;
  try
  {
    t = read_time(first, last, 0);
  }
  catch(exception const&)
  {
    throw exception(TROV_400, "Invalid time specifier (" + text + ")");
  }
  // The time reader takes a unit only after a fraction; a whole number of
  // seconds or minutes with its unit ("30s", "2m") is as plain a time.
  if(last - first == 1 && is_whole_number(text.substr(0, text.size() - 1)))
  {
    if(*first == 's')
      return t;
    // The reader took the bare number as seconds, so "2m" arrives as 2000000 microseconds and
    // leaves as 120000000. The bound keeps the product within 64 bits; a larger value falls
    // through to the error below.
    if(*first == 'm' && t <= std::numeric_limits<uint64_t>::max() / 60)
      return t * 60;
  }
  if(first != last)
    throw exception(TROV_400, "Invalid time specifier (" + text + ")");
  return t;
}

} // namespace trov
