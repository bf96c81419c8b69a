/*
 * Finds, parses and applies the track specs of a request. find_track_spec_end marks where the
 * specs stop, parse_track_spec turns a range into names and bitrates, and insert_track_t tests
 * records against such a list.
 */
#include "manifest/track_spec.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "manifest/smil_switch.h"
#include "manifest/track_type.h"

#include <algorithm>
#include <utility>

namespace trov {

namespace {

constexpr std::size_t max_track_specs = 3;

[[noreturn]] void invalid_track_spec()
{
  throw exception(TROV_400, "Invalid track_spec");
}

char const* find_bitrate_end(char const* first, char const* last)
{
  return std::find_if(first, last, [](char c) { return c == '-' || c == ','; });
}

} // namespace

char const* find_track_spec_end(char const* first, char const* last)
{
  char const* pos = first;
  while(pos != last && *pos != '(')
  {
    char const* equals = std::find(pos, last, '=');
    if(equals == last)
      break;
    // Jumps past a whole bitrate. In "audio=128000-video=400000-7" no '=' follows the last '-', so
    // the end is that '-' and "-7" stays outside.
    pos = std::find_if(equals + 1, last,
                       [](char c) { return c == '-' || c == '('; });
  }
  return pos;
}

std::vector<track_spec_t> parse_track_spec(char const* first,
                                           char const* last)
{
  std::vector<track_spec_t> specs;
  char const* pos = first;
  while(pos != last)
  {
    if(*pos == '-' || *pos == ',')
      ++pos;
    // Searching for '=' rather than a separator lets names hold '-': "audio-en=128000" gives the
    // name "audio-en".
    char const* equals = std::find(pos, last, '=');
    // A tail without '=' or with nothing after it ends the parse and adds no item.
    if(equals == last || equals + 1 == last)
      break;
    char const* bitrate_end = find_bitrate_end(equals + 1, last);
    track_spec_t spec;
    spec.name.assign(pos, equals);
    spec.bitrate = parse_request_uint32(equals + 1, bitrate_end);
    for(track_spec_t const& other : specs)
      if(other.name == spec.name)
        invalid_track_spec();
    specs.push_back(std::move(spec));
    // A spec list longer than the limit is refused anyway: stop reading it.
    if(specs.size() > max_track_specs)
      break;
    // The next round starts on the separator and skips it.
    pos = bitrate_end;
  }
  if(specs.empty() || specs.size() > max_track_specs)
    invalid_track_spec();
  return specs;
}

insert_track_t::insert_track_t(std::vector<track_spec_t> track_specs,
                               bool images)
  : track_specs_(std::move(track_specs)), images(images)
{
}

bool insert_track_t::matches(smil_switch_t const& record) const
{
  std::string const type = get_track_type(record.trak_);
  // With `images` false, an image track still goes through the name and bitrate test below.
  if((images && type == "img") || type == "meta")
    return true;
  uint32_t const bitrate = get_bitrate(record);
  std::string const name = get_track_name(record);
  return std::any_of(track_specs_.begin(), track_specs_.end(),
                     [&](track_spec_t const& spec) {
                       // Only the bitrate test is waived; the name must still be equal.
                       bool const any = bitrate == 0 ||
                                        (zero_takes_any && spec.bitrate == 0);
                       return (any || spec.bitrate == bitrate) &&
                              spec.name == name;
                     });
}

} // namespace trov
