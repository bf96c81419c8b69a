/*
 * Takes the event and stream ids out of an ingest path and refuses those that may not become file
 * names. Segments are split on the raw text and decoded afterwards, so the id checks see the real
 * characters, an escaped slash included. Those checks come in two passes: size and alphabet of
 * each component first, then, on a lowercased copy, the names the point reserves.
 */
#include "live/ingest_path.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"

#include <algorithm>
#include <cctype>

namespace trov {

namespace {

bool is_ingest_id_char(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' ||
         c == '_' || c == '-';
}

bool is_safe_component(std::string const& component)
{
  // all_of holds for an empty range, and "." and ".." consist of permitted characters, so these
  // three need tests of their own.
  return !component.empty() && component.size() <= max_ingest_component_size &&
         component != "." && component != ".." &&
         std::all_of(component.begin(), component.end(), is_ingest_id_char);
}

std::string lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

bool starts_with_lower(std::string const& name, char const* prefix)
{
  // A name shorter than the prefix compares unequal; "Events" and "EVENT" both match "event".
  return lower(name).compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool ends_with(std::string const& text, std::string const& tail)
{
  // The size test must come first: for a shorter text the subtraction would wrap and compare would
  // throw.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What a publishing point keeps beside its media, and what the module reads
// as a presentation or a key: a stream named so would write media bytes
// over (or be served as) one of them.
constexpr char const* reserved_extensions[] = {
  ".isml", ".ism", ".ssml", ".ssm", ".ismc", ".smil", ".db3", ".db3-wal",
  ".db3-shm", ".db3-journal", ".cpix", ".key", ".m3u8", ".mpd", ".f4m",
};

// A point's media folder (live.isml.d) or a module's temporary file.
bool is_reserved_folder_or_temporary(std::string const& component)
{
  std::string const name = lower(component);
  return ends_with(name, ".isml.d") || ends_with(name, ".ism.d") ||
         ends_with(name, ".ssml.d") || name.find(".kvx.") != std::string::npos;
}

bool has_reserved_extension(std::string const& component)
{
  std::string const name = lower(component);
  return std::any_of(std::begin(reserved_extensions), std::end(reserved_extensions),
                     [&name](char const* extension) { return ends_with(name, extension); });
}

// Every component of an id checked by `check`.
template <typename Check>
bool all_components(std::string const& id, Check check)
{
  // For "a/b" this checks "a", then "b". An empty id, or the end of "a/", still yields one empty
  // component, which is_safe_component refuses.
  std::size_t begin = 0;
  for(;;)
  {
    std::size_t const end = id.find('/', begin);
    if(!check(id.substr(begin, end == std::string::npos ? std::string::npos : end - begin)))
      return false;
    if(end == std::string::npos)
      return true;
    begin = end + 1;
  }
}

// An id that names only the point's own folders and media files.
bool names_media_only(std::string const& id, bool is_stream)
{
  if(!all_components(id, [](std::string const& component) {
       return !is_reserved_folder_or_temporary(component);
     }))
    return false;
  // Only the last component names the file, so "x.key/video" passes and "x/video.key" does not.
  // Without a slash, npos + 1 wraps to 0 and the whole id is taken.
  return !is_stream || !has_reserved_extension(id.substr(id.rfind('/') + 1));
}

} // namespace

void parse_path_segment(char const* first, char const* last,
                        std::string& name, std::string& value)
{
  // An escaped parenthesis is still encoded here and so does not delimit anything.
  char const* const open = std::find(first, last, '(');
  if(open == last)
    throw exception(TROV_PARSE_ERROR, "Missing (");
  char const* const close = std::find(open + 1, last, ')');
  if(close == last)
    throw exception(TROV_PARSE_ERROR, "Missing )");
  name.assign(first, open);
  value.assign(open + 1, close);
  percent_decode(name, false);
  percent_decode(value, false);
}

void parse_ingest_path(char const* first, char const* last,
                       std::string& event_id, std::string& stream_id)
{
  // Both outputs are written before they are checked, so after an exception they may hold refused
  // ids.
  event_id.clear();
  stream_id.clear();
  while(first != last)
  {
    char const* const slash = std::find(first, last, '/');
    std::string name;
    std::string value;
    parse_path_segment(first, slash, name, value);
    if(starts_with_lower(name, "event"))
      event_id = value;
    else if(starts_with_lower(name, "stream"))
    {
      stream_id = value;
      break;
    }
    // A trailing slash ends the scan, while an empty segment in front of another one fails for its
    // missing parenthesis.
    first = slash == last ? last : slash + 1;
  }
  if(stream_id.empty())
    throw exception(TROV_PARSE_ERROR, "Missing stream id");
  // The ids name files and directories of the publishing point: never one
  // outside its directory, never one read as a URL.
  if(!is_safe_ingest_id(stream_id))
    throw exception(TROV_PARSE_ERROR, "Invalid stream id");
  // The event is optional, but is_safe_ingest_id refuses an empty id, hence the guard.
  if(!event_id.empty() && !is_safe_ingest_id(event_id))
    throw exception(TROV_PARSE_ERROR, "Invalid event id");
  // Runs after the alphabet check, so the message repeats only permitted characters.
  if(!names_media_only(stream_id, true))
    throw exception(TROV_PARSE_ERROR, "Invalid stream id (" + stream_id +
                                        " names no media file)");
  if(!names_media_only(event_id, false))
    throw exception(TROV_PARSE_ERROR, "Invalid event id (" + event_id +
                                        " names a reserved folder)");
}

bool is_safe_ingest_id(std::string const& id)
{
  return id.size() <= max_ingest_id_size && all_components(id, is_safe_component);
}

std::string add_default_extension(std::string const& stream_id)
{
  std::size_t const slash = stream_id.rfind('/');
  // Dots in folders do not count: "v1.0/video" is searched from index 5 and becomes
  // "v1.0/video.ismv".
  std::size_t const last_component = slash == std::string::npos ? 0 : slash + 1;
  if(stream_id.find('.', last_component) == std::string::npos)
    return stream_id + ".ismv";
  return stream_id;
}

} // namespace trov
