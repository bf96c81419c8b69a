#include "subtitle/segment_selection.h"

#include "input/segment_name.h"

namespace trov {

optional<insert_track_t> read_subtitle_segment_selection(ism_t const& ism,
                                                         char const* first,
                                                         char const* last)
{
  segment_name_t const name = read_segment_name(ism, first, last);
  return insert_track_t(parse_track_spec(name.specs_first_, name.specs_last_),
                        false);
}

request_name_t read_subtitle_segment_request(ism_t const& ism, char const* first,
                                             char const* last)
{
  return read_segment_request(ism, first, last, false);
}

} // namespace trov
