/*
 * Splits a requested segment name into directories, track specs and position, and opens the
 * fragments it asks for. The text is read from left to right: the directories choose the delivery,
 * the presentation name is skipped, the specs select tracks, and what is left goes to one of the
 * number steps. read_segment_request must therefore run before a number step, which reads the
 * rest_ it stored. The records keep pointers and views into the caller's text, not copies, so that
 * text must outlive them. Opening is separate: it takes a manifest and a position and builds one
 * output track per record.
 */
#include "input/segment_name.h"

#include "core/mp4_hash.h"
#include "core/mp4_util.h"
#include "manifest/request_front.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace trov {

playout_format_t get_segment_delivery(segment_directories_t const& directories)
{
  return directories.delivery_.format_;
}

// Matches whole components only. The last of "dash" and "keyframes" decides the delivery, while
// "hls" sets just the named flag: "dash/hls/x" stays DASH. The flags add up, so "dash/keyframes/x"
// is keyframes delivery with both flags on.
segment_directories_t read_segment_directories(char const* first,
                                               char const* last)
{
  segment_directories_t result;
  char const* component = first;
  for(char const* p = first; p != last; ++p)
  {
    if(*p != '/')
      continue;
    // Comparing sizes first makes the match exact and keeps memcmp inside the component.
    std::size_t const size = static_cast<std::size_t>(p - component);
    if(size == 3 && std::memcmp(component, "hls", 3) == 0)
      result.delivery_named_ = true;
    else if(size == 4 && std::memcmp(component, "dash", 4) == 0)
    {
      result.delivery_ = playout_format_mpd;
      result.delivery_named_ = true;
    }
    else if(size == 9 && std::memcmp(component, "keyframes", 9) == 0)
    {
      result.delivery_ = delivery_hls_keyframes;
      result.keyframes_only_ = true;
    }
    component = p + 1;
  }
  // Without any '/' this is still the start of the text, so the whole text is the name.
  result.name_ = component;
  return result;
}

std::array<uint8_t, 32> get_track_spec_digest(char const* first,
                                              char const* last)
{
  std::array<uint8_t, 32> digest{};
  sha256_t sha;
  sha.update(first, last);
  sha.final(digest.data());
  return digest;
}

url_t take_image_url(ism_t& ism)
{
  auto& tracks = ism.tracks_;
  url_t image_url;
  auto const image = std::find_if(tracks.begin(), tracks.end(),
                                  [](smil_switch_t const& record) {
                                    return is_image(record.trak_);
                                  });
  // The URL is copied before the erase below, which would leave the iterator invalid.
  if(image != tracks.end())
    image_url = image->src;
  // remove_if keeps the order of the other tracks, so the first one left still leads in
  // open_segment_at.
  tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                              [](smil_switch_t const& record) {
                                return is_image(record.trak_);
                              }),
               tracks.end());
  return image_url;
}

char const* find_track_specs(ism_t const& ism, char const* first,
                             char const* last)
{
  char const* const specs = ism.skip_presentation_name(first, last);
  if(specs == last)
    throw exception(TROV_400, "Invalid request");
  return specs;
}

uint64_t parse_segment_number(char const* first, char const* last)
{
  // The name comes from the client: however it is wrong, it is a bad
  // request, not damaged media.
  if(first == last || *first != '-')
    throw exception(TROV_400, "Missing fragment specifier");
  return parse_request_uint64(first + 1, last);
}

segment_position_t parse_segment_position(char const* first, char const* last)
{
  segment_position_t position;
  // "-t-900" is time 900 and "-7" is number 7. A bare "-t-" is too short for a time and goes to
  // the number reader, which gets "t-" after the first dash.
  if(last - first > 3 && std::memcmp(first, "-t-", 3) == 0)
  {
    position.by_time_ = true;
    position.value_ = parse_request_uint64(first + 3, last);
    return position;
  }
  position.value_ = parse_segment_number(first, last);
  return position;
}

segment_name_t read_segment_name(ism_t const& ism, char const* first,
                                 char const* last)
{
  segment_name_t name;
  name.directories_ = read_segment_directories(first, last);
  name.specs_first_ = find_track_specs(ism, name.directories_.name_, last);
  name.specs_last_ = find_track_spec_end(name.specs_first_, last);
  return name;
}

request_name_t read_segment_request(ism_t const& ism, char const* first,
                                    char const* last, bool with_images)
{
  segment_name_t const segment = read_segment_name(ism, first, last);
  request_name_t name;
  name.delivery_ = segment.directories_.delivery_;
  name.trick_mode_ = segment.directories_.keyframes_only_;
  name.delivery_named_ = segment.directories_.delivery_named_;
  name.selection_ =
    insert_track_t(parse_track_spec(segment.specs_first_, segment.specs_last_), with_images);
  // specs_ and rest_ meet at specs_last_: for a name ending in "-7" after its specs, rest_ is
  // "-7", dash included, as parse_segment_number expects.
  name.specs_ = std::string_view(
    segment.specs_first_, static_cast<std::size_t>(segment.specs_last_ - segment.specs_first_));
  name.rest_ =
    std::string_view(segment.specs_last_, static_cast<std::size_t>(last - segment.specs_last_));
  return name;
}

namespace {

char const* rest_first(request_name_t const& name)
{
  return name.rest_.data();
}

char const* rest_last(request_name_t const& name)
{
  return name.rest_.data() + name.rest_.size();
}

} // namespace

// The three number steps share one signature; the manifest is not used to read a plain number.
void read_segment_number(ism_t const&, request_name_t& name)
{
  name.number_.emplace(parse_segment_number(rest_first(name), rest_last(name)));
}

void read_segment_position(ism_t const&, request_name_t& name)
{
  segment_position_t const position = parse_segment_position(rest_first(name), rest_last(name));
  // number_ holds a start time instead of a number when by_time_ is set, so the two must be read
  // together.
  name.number_.emplace(position.value_);
  name.by_time_ = position.by_time_;
}

void read_optional_segment_number(ism_t const& ism, request_name_t& name)
{
  // With no text left number_ stays as it was; any text at all must be a valid number.
  if(!name.rest_.empty())
    read_segment_number(ism, name);
}

trov_result open_segment(mp4_process_context_t& context, ism_t& ism,
                         delivery_request_t delivery, uint64_t n,
                         shared_sample_tables_t& tables)
{
  segment_position_t position;
  // by_time_ keeps its default of false, so n is taken as an index.
  position.value_ = n;
  return open_segment_at(context, ism, delivery, position, tables);
}

trov_result open_segment_at(mp4_process_context_t& context, ism_t& ism,
                            delivery_request_t delivery,
                            segment_position_t const& position,
                            shared_sample_tables_t& tables)
{
  output_tracks_t fragments;
  // Each output track copies its record, in manifest order, so the manifest's first track becomes
  // the lead track.
  for(smil_switch_t const& record : ism.tracks_)
    fragments.push_back(std::make_unique<output_track_t>(delivery, record));
  // Whatever the directories asked to load, the answer is HLS's.
  return answer_fragment_failures(playout_format_hls, context, [&] {
    // The assignment happens only after the open call returns; if that throws, the caller's tables
    // keep their old value.
    tables = position.by_time_
               ? open_fragments_by_time(context, ism, fragments, position.value_)
               : open_fragments_by_index(context, ism, fragments, position.value_);
  });
}

} // namespace trov
