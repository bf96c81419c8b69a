/*
 * Splits the text of a fragment request from front to back: directories first, then the
 * presentation name, the track specs and the fragment number. Each step starts where the one
 * before it ended, and a missing marker or number ends the reading with TROV_400. The parsed parts
 * are then moved into a request record for HDS delivery.
 */
#include "smooth_hds/hds_fragment_name.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace trov {

namespace {

constexpr std::string_view alternate_directory = "alternate";
constexpr std::string_view seg_marker = "-Seg";
constexpr std::string_view frag_marker = "-Frag";

// Returns last when the marker is absent; the caller tests for that to report a missing specifier.
char const* find_marker(char const* first, char const* last,
                        std::string_view marker)
{
  return std::search(first, last, marker.begin(), marker.end());
}

} // namespace

hds_fragment_name_t parse_hds_fragment_name(ism_t const& ism,
                                            char const* first,
                                            char const* last)
{
  hds_fragment_name_t name;
  char const* component = first;
  for(char const* p = first; p != last; ++p)
  {
    if(*p != '/')
      continue;
    // Only a component that a slash ends is compared, at whatever depth, so a file that is itself
    // named "alternate" does not set the flag.
    if(std::string_view(component, static_cast<std::size_t>(p - component)) ==
       alternate_directory)
      name.alternate_ = true;
    component = p + 1;
  }

  char const* const specs = ism.skip_presentation_name(component, last);
  char const* const seg = find_marker(specs, last, seg_marker);
  if(seg == last)
    throw exception(TROV_400, "Missing -Seg specifier");
  // What lies between the two markers is skipped unread: "-Seg1-Frag7" and "-Seg-Frag7" both give
  // fragment 7.
  char const* const frag = find_marker(seg + seg_marker.size(), last, frag_marker);
  if(frag == last)
    throw exception(TROV_400, "Missing -Frag specifier");

  name.track_specs_ = parse_track_spec(specs, seg);
  char const* const number = frag + frag_marker.size();
  // No digits would read as fragment 0, which names nothing either.
  if(number == last)
    throw exception(TROV_400, "Missing fragment number");
  name.fragment_ = parse_request_uint64(number, last);
  return name;
}

request_name_t read_hds_fragment_request(ism_t const& ism, char const* first,
                                         char const* last)
{
  hds_fragment_name_t fragment = parse_hds_fragment_name(ism, first, last);
  request_name_t name;
  name.delivery_ = playout_format_hds;
  name.selection_.emplace(std::move(fragment.track_specs_), false);
  name.number_.emplace(fragment.fragment_);
  name.alternate_ = fragment.alternate_;
  return name;
}

} // namespace trov
