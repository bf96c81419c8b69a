/*
 * Reads subtitle request names by the shared segment grammar, with its image option turned off.
 */
#include "subtitle/segment_selection.h"

#include "input/segment_name.h"

namespace trov {

request_name_t read_subtitle_segment_request(ism_t const& ism, char const* first,
                                             char const* last)
{
  return read_segment_request(ism, first, last, false);
}

} // namespace trov
