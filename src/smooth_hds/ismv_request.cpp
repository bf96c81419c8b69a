/*
 * Splits the name of a fragment request into its fields and maps nouns to codes and back. The name
 * is cut at its first '/', and each half is scanned for its delimiters with std::find, where a
 * result equal to the end means not found. Parsing keeps the noun as written and does not check
 * it; get_ismv_noun does that.
 */
#include "smooth_hds/ismv_request.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"

#include <algorithm>

namespace trov {

namespace {

struct noun_row_t
{
  uint32_t code;
  char const* name;
};

// Both lookups walk this table, so a new noun needs one row here.
constexpr noun_row_t noun_rows[] = {
  { ismv_noun_fragments, "Fragments" },
  { ismv_noun_fragment_info, "FragmentInfo" },
  { ismv_noun_key_frames, "KeyFrames" },
};

[[noreturn]] void throw_parse_error(std::string const& text)
{
  throw exception(TROV_PARSE_ERROR, text);
}

} // namespace

void parse_quality_levels(char const* first, char const* last,
                          ismv_request_t& request)
{
  char const* const open = std::find(first, last, '(');
  if(open == last)
    throw_parse_error("Error parsing bitrate (" + std::string(first, last) + ")");

  // "QualityLevels(500,a=b)" yields bitrate 500 and attributes "a=b". Without a comma the digits
  // run up to ')'.
  char const* const comma = std::find(open + 1, last, ',');
  char const* const bitrate_end =
    comma != last ? comma : std::find(open + 1, last, ')');
  request.bitrate = parse_request_uint32(open + 1, bitrate_end);

  if(comma != last)
  {
    char const* const close = std::find(comma + 1, last, ')');
    // Whatever code the exception carried, it leaves as a parse error with the same text.
    try
    {
      request.custom_attributes = parse_query_args(comma + 1, close, ',');
    }
    catch(exception const& e)
    {
      throw_parse_error(e.what());
    }
  }
}

void parse_fragment_noun(char const* first, char const* last,
                         ismv_request_t& request)
{
  char const* const open = std::find(first, last, '(');
  if(open == last)
    throw_parse_error("Invalid fragments noun");
  // Each search starts after the previous delimiter, which enforces their order. The first '='
  // ends the track name, so a name cannot contain one.
  char const* const equals = std::find(open + 1, last, '=');
  if(equals == last)
    throw_parse_error("Invalid track name");
  char const* const close = std::find(equals + 1, last, ')');
  if(close == last)
    throw_parse_error("Missing start time");

  request.noun.assign(first, open);
  request.track_name.assign(open + 1, equals);
  request.start_time = parse_request_uint64(equals + 1, close);
}

ismv_request_t parse_ismv_request(char const* first, char const* last)
{
  ismv_request_t request;
  char const* const slash = std::find(first, last, '/');
  parse_quality_levels(first, slash, request);
  // Without a slash there is nothing to step over; the empty range then fails as an invalid noun.
  parse_fragment_noun(slash == last ? last : slash + 1, last, request);
  return request;
}

uint32_t get_ismv_noun(std::string const& noun)
{
  for(noun_row_t const& row : noun_rows)
  {
    if(iequals(noun, row.name))
      return row.code;
  }
  // throw_parse_error is [[noreturn]], so no return value is needed here.
  throw_parse_error("Invalid fragments noun: " + noun);
}

char const* ismv_noun_name(uint32_t noun)
{
  for(noun_row_t const& row : noun_rows)
  {
    if(row.code == noun)
      return row.name;
  }
  return "Invalid noun";
}

} // namespace trov
