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
  return !component.empty() && component != "." && component != ".." &&
         std::all_of(component.begin(), component.end(), is_ingest_id_char);
}

bool starts_with_lower(std::string name, char const* prefix)
{
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return name.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

} // namespace

void parse_path_segment(char const* first, char const* last,
                        std::string& name, std::string& value)
{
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
    first = slash == last ? last : slash + 1;
  }
  if(stream_id.empty())
    throw exception(TROV_PARSE_ERROR, "Missing stream id");
  // The ids name files and directories of the publishing point: never one
  // outside its directory, never one read as a URL.
  if(!is_safe_ingest_id(stream_id))
    throw exception(TROV_PARSE_ERROR, "Invalid stream id");
  if(!event_id.empty() && !is_safe_ingest_id(event_id))
    throw exception(TROV_PARSE_ERROR, "Invalid event id");
}

bool is_safe_ingest_id(std::string const& id)
{
  std::size_t begin = 0;
  for(;;)
  {
    std::size_t const end = id.find('/', begin);
    std::string const component =
      id.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if(!is_safe_component(component))
      return false;
    if(end == std::string::npos)
      return true;
    begin = end + 1;
  }
}

std::string add_default_extension(std::string const& stream_id)
{
  std::size_t const slash = stream_id.rfind('/');
  std::size_t const last_component = slash == std::string::npos ? 0 : slash + 1;
  if(stream_id.find('.', last_component) == std::string::npos)
    return stream_id + ".ismv";
  return stream_id;
}

} // namespace trov
