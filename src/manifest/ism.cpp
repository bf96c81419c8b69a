/*
 * Turns the manifest's stored options into the values that outputs ask for: base URLs, the
 * database URL, fragment lengths, the segment template and the archive length. The URL's extension
 * is reduced to a kind when the URL is set, and the live fallbacks for fragment length depend on
 * it later. Most getters read the option fields at call time and store nothing, so options may
 * change between calls. Delivery base paths go through template expansion, which also brings in
 * the request's variables and option pairs.
 */
#include "manifest/ism.h"

#include "core/mp4_options.h"
#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "io/answer_sources.h"

#include <algorithm>
#include <cstring>

namespace trov {

namespace {

// 1 is a live publishing point, the value is_isml tests for; 0 is .ism or F4M, and 2 is any other
// format.
uint32_t kind_of(url_t const& url)
{
  switch(get_format_by_extension(url.path_))
  {
  case FILE_FORMAT_ISM:
  case FILE_FORMAT_F4M:
    return 0;
  case FILE_FORMAT_ISML:
    return 1;
  default:
    return 2;
  }
}

std::string const& base_path_of(ism_t const& ism, playout_format_t delivery)
{
  // The result is a reference, so the fallback needs static storage to outlive the call.
  static std::string const none;
  switch(delivery)
  {
  case playout_format_iss:
    return ism.iss_base_path;
  case playout_format_hls:
    return ism.hls_base_path;
  case playout_format_hds:
    return ism.hds_base_path;
  case playout_format_mpd:
    return ism.mpd_base_path;
  default:
    return none;
  }
}

bool is_event_id_char(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

} // namespace

// An empty id passes, since all_of holds for an empty range; callers read it as no event.
void check_event_id(std::string const& event_id)
{
  // The event id becomes a directory of the database path: it must never
  // climb out of the publishing point's directory or name another one.
  if(event_id == "." || event_id == ".." ||
     !std::all_of(event_id.begin(), event_id.end(), is_event_id_char))
    throw exception(TROV_400, "Invalid event_id: " + event_id);
}

ism_t::ism_t(url_t const& url) : url_(url), kind_(kind_of(url))
{
  iss_client_manifest_version = kind_ == 2 ? 22 : 20;
  tracks_.reserve(16);
}

// iss_client_manifest_version keeps the value the constructor chose from the first URL.
file_format_t ism_t::set_url(url_t const& url)
{
  url_ = url;
  kind_ = kind_of(url_);
  return get_format_by_extension(url_.path_);
}

std::string ism_t::get_presentation_name() const
{
  if(!presentation_name.empty())
    return presentation_name;
  return replace_extension(basename(url_.path_), "");
}

char const* ism_t::skip_presentation_name(char const* first,
                                          char const* last) const
{
  std::string const name = get_presentation_name();
  // The length test must come first: std::equal reads name.size() characters from first and would
  // otherwise run past last.
  if(static_cast<std::size_t>(last - first) < name.size() ||
     !std::equal(name.begin(), name.end(), first))
    return first;
  char const* pos = first + name.size();
  // The hyphen is optional: with the name "video", both "video-3" and "video3" leave "3", and
  // "video" alone gives last.
  if(pos != last && *pos == '-')
    ++pos;
  return pos;
}

url_t expand_url_template(mp4_process_context_t const& context,
                          std::string const& url_template)
{
  std::string text;
  std::size_t pos = 0;
  while(pos < url_template.size())
  {
    std::size_t const open = url_template.find('{', pos);
    if(open == std::string::npos)
    {
      text.append(url_template, pos, std::string::npos);
      break;
    }
    text.append(url_template, pos, open - pos);
    std::size_t close = url_template.find('}', open + 1);
    // An unclosed brace takes the rest of the template as the name; pos then lands past the end
    // and the loop stops.
    if(close == std::string::npos)
      close = url_template.size();
    std::string const name = url_template.substr(open + 1, close - open - 1);
    // The request's host or path: another request may see other values.
    note_unrepeatable(context);
    char const* value = nullptr;
    std::size_t const length =
      context.get_variable_callback_ == nullptr
        ? 0
        : context.get_variable_callback_(context.callback_data_, name.c_str(),
                                         &value);
    if(length != 0 && value != nullptr)
      text.append(value, length);
    pos = close + 1;
  }

  // Parsing waits until the variables are in place, so a value may supply any part of the URL,
  // host included.
  url_t url(text);
  for(auto const& pair : get_request_option_pairs(context))
    url.args_.push_back(pair);
  if(!url.path_.empty() && url.path_.back() != '/')
    url.path_ += '/';
  return url;
}

// Without a base path the URL has an empty path and gets no slash, but still carries the request's
// option pairs unless they are suppressed.
url_t ism_t::get_base_url(mp4_process_context_t const& context,
                          playout_format_t output_kind) const
{
  url_t url = expand_url_template(context, base_path_of(*this, output_kind));
  // This also drops arguments written in the template itself.
  if(suppress_query_parameters)
    url.args_.clear();
  return url;
}

url_t ism_t::get_database_url() const
{
  if(!database_path.empty())
    return create_url_from_path(database_path);
  url_t url = url_;
  if(!event_id.empty())
  {
    // Checked again here: the field can be set without the option parser.
    check_event_id(event_id);
    // The id goes right after the last slash: /live/ch1.isml with event ev1 becomes
    // /live/ev1/ch1.db3.
    std::size_t const pos = url.path_.rfind('/');
    TROV_ASSERT(pos != std::string::npos);
    url.path_.insert(pos + 1, event_id + "/");
  }
  url.path_ = replace_extension(url.path_, ".db3");
  return url;
}

frac32_t ism_t::get_minimum_fragment_length_option(delivery_request_t output_kind) const
{
  // Keyframe-only playlists cut at every GOP.
  if(output_kind == delivery_hls_keyframes)
    return fixed_gop.x_ != 0 ? fixed_gop : hls_minimum_fragment_length;
  if(output_kind.variant_ != delivery_variant_plain)
    return frac32_t();
  switch(output_kind.format_)
  {
  case playout_format_iss:
    return iss_minimum_fragment_length;
  case playout_format_hls:
    return hls_minimum_fragment_length;
  case playout_format_hds:
    return hds_minimum_fragment_length;
  case playout_format_mpd:
    return mpd_minimum_fragment_length;
  default:
    return frac32_t();
  }
}

frac32_t ism_t::get_minimum_fragment_length(delivery_request_t output_kind) const
{
  frac32_t const option = get_minimum_fragment_length_option(output_kind);
  bool const derived = output_kind == playout_format_hls ||
                       output_kind == playout_format_hds ||
                       output_kind == delivery_hls_keyframes;
  // A set option wins for live and on-demand alike; ISS and MPD have no fallback, so an unset one
  // stays zero.
  if(option.x_ != 0 || !is_isml() || !derived)
    return option;
  // Keyframe-only HLS gets here only without a fixed GOP, because its option lookup prefers
  // fixed_gop.
  if(output_kind == delivery_hls_keyframes || fixed_gop.x_ == 0)
    return frac32_t(4, 1);
  // Twice the GOP, kept over the GOP's own denominator (not reduced).
  TROV_ASSERT(fixed_gop.x_ <= UINT32_MAX / 2);
  frac32_t doubled;
  // A GOP of 48/25 gives 96/25.
  doubled.x_ = fixed_gop.x_ * 2;
  doubled.y_ = fixed_gop.y_;
  return doubled;
}

mpd_segment_template_t ism_t::get_mpd_segment_template() const
{
  mpd_segment_template_t result = mpd_segment_template;
  // The derived choice can't trigger the throw below, as "number" is picked only when a length
  // exists.
  if(result == mpd_segment_template_undefined)
    result = mpd_minimum_fragment_length.x_ != 0
               ? mpd_segment_template_number
               : mpd_segment_template_time;
  // The number template is mostly asked for in the request's query: a
  // presentation that cannot give it refuses the request, not the server.
  if(result == mpd_segment_template_number &&
     mpd_minimum_fragment_length.x_ == 0)
    throw exception(TROV_400, "--mpd.segment_template=number requires "
                              "--mpd.minimum_fragment_length");
  return result;
}

uint32_t ism_t::get_max_archive_length() const
{
  // With the default options this is 30, from dvr_window_length.
  return std::max({ dvr_window_length, archive_segment_length,
                    archive_length });
}

} // namespace trov
