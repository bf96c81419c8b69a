#include "hls/segment_front.h"

#include "input/segment_name.h"

namespace trov {
namespace hls {

namespace {

insert_track_t read_specs(segment_name_t const& name)
{
  return insert_track_t(parse_track_spec(name.specs_first_, name.specs_last_),
                        true);
}

} // namespace

optional<insert_track_t> read_segment_selection(ism_t const& ism,
                                                char const* first,
                                                char const* last)
{
  return read_specs(read_segment_name(ism, first, last));
}

optional<insert_track_t> read_audio_segment_selection(ism_t const& ism,
                                                      char const* first,
                                                      char const* last)
{
  segment_name_t const name = read_segment_name(ism, first, last);
  insert_track_t selection = read_specs(name);
  parse_segment_number(name.specs_last_, last);
  return selection;
}

} // namespace hls
} // namespace trov
