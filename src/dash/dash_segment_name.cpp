/*
 * Takes a segment's request name apart from left to right: directories, track specs, optional
 * attributes in parentheses, then an optional "-" and number. The result is a dash_segment_name_t
 * whose specs are pointers into the caller's text. The two request readers at the end turn it into
 * a request_name_t through one shared helper, and differ in whether the presentation is filled and
 * hls_keys_ is set.
 */
#include "dash/dash_segment_name.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "input/segment_name.h"

#include <algorithm>
#include <string_view>

namespace trov {

namespace {

// The directories before the last '/': only "hls" and "keyframes" mean
// anything (the sitemap lists segments under "dash/", which changes
// nothing). Returns where the name after them starts.
char const* read_directories(char const* first, char const* last,
                             dash_segment_name_t& name)
{
  char const* component = first;
  for(char const* p = first; p != last; ++p)
  {
    if(*p != '/')
      continue;
    std::string_view const directory(component, static_cast<std::size_t>(p - component));
    if(directory == "hls")
      name.delivery_ = playout_format_hls;
    else if(directory == "keyframes")
    {
      // The last known directory decides delivery_, but trick_mode_ is not cleared again:
      // keyframes/hls/ ends as HLS with trick mode on, hls/keyframes/ as key frames.
      name.delivery_ = delivery_hls_keyframes;
      name.trick_mode_ = true;
    }
    component = p + 1;
  }
  return component;
}

// "(<name>=<value>,...)" at `first`; returns the position after ')'. Only
// mode=trik has an effect.
char const* read_custom_attributes(char const* first, char const* last,
                                   dash_segment_name_t& name)
{
  char const* const close = std::find(first, last, ')');
  if(close == last)
    throw exception(TROV_400, "Missing ) of custom attributes");
  char const* item = first + 1;
  // The last item ends at ')' itself, so item then becomes close + 1 and the loop stops. For "()"
  // it runs once on an empty item, which matches nothing.
  while(item <= close)
  {
    char const* const end = std::find(item, close, ',');
    if(std::string_view(item, static_cast<std::size_t>(end - item)) == "mode=trik")
      name.trick_mode_ = true;
    item = end + 1;
  }
  return close + 1;
}

} // namespace

dash_segment_name_t read_dash_segment_name(ism_t const& ism, char const* first,
                                           char const* last)
{
  dash_segment_name_t name;
  name.delivery_ = playout_format_mpd;
  char const* const stem = read_directories(first, last, name);
  name.specs_first_ = find_track_specs(ism, stem, last);
  name.specs_last_ = find_track_spec_end(name.specs_first_, last);

  char const* rest = name.specs_last_;
  if(rest != last && *rest == '(')
    rest = read_custom_attributes(rest, last, name);
  // A name that ends after its specs or after ')' is valid and leaves without a number; anything
  // else that follows must be "-" and at least one more character.
  if(rest == last)
    return name;
  // "-" alone names no segment either.
  if(*rest != '-' || rest + 1 == last)
    throw exception(TROV_400, "Missing time specifier");
  name.has_number_ = true;
  name.number_ = parse_request_uint64(rest + 1, last);
  return name;
}

// Reads the specs through the pointers kept in `name`, so the text given to read_dash_segment_name
// must still exist.
insert_track_t read_dash_segment_selection(dash_segment_name_t const& name)
{
  return insert_track_t(parse_track_spec(name.specs_first_, name.specs_last_), false);
}

namespace {

request_name_t read_segment_name_record(ism_t const& ism, char const* first,
                                        char const* last, bool keeps_presentation)
{
  dash_segment_name_t const segment = read_dash_segment_name(ism, first, last);
  request_name_t name;
  name.delivery_ = segment.delivery_;
  name.trick_mode_ = segment.trick_mode_;
  // has_number_ decides, not the value, so a name ending in "-0" still fills number_. The
  // presentation is set only for a numbered name, and only when the caller asks for it.
  if(segment.has_number_)
  {
    name.number_.emplace(segment.number_);
    if(keeps_presentation)
      name.presentation_ = ism.tracks_;
  }
  name.selection_ = read_dash_segment_selection(segment);
  return name;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
  return text.substr(0, prefix.size()) == prefix;
}

} // namespace

playout_format_t get_dash_segment_switch(delivery_request_t delivery)
{
  // Key-frame segments obey the MPEG-DASH switch too.
  return delivery == playout_format_hls ? playout_format_hls : playout_format_mpd;
}

request_name_t read_dash_time_segment_request(ism_t const& ism,
                                              char const* first,
                                              char const* last)
{
  return read_segment_name_record(ism, first, last, false);
}

request_name_t read_cmaf_segment_request(ism_t const& ism, char const* first,
                                         char const* last)
{
  request_name_t name = read_segment_name_record(ism, first, last, true);
  std::string_view const text(first, static_cast<std::size_t>(last - first));
  // Judged by how the text starts, not by delivery_: hls/keyframes/ sets it although the delivery
  // is key frames, and keyframes/ alone does not.
  name.hls_keys_ = starts_with(text, "hls/") || starts_with(text, "keyframes/hls/");
  return name;
}

} // namespace trov
