#include "quillon_config.h"
#include "quillon_write_scope.h"

#include "core/mp4_file_format.h"
#include "core/path_scope.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace trov {
namespace httpd {

namespace {

// The event that `rest` (what follows a point's manifest: "Events(e1)/
// Streams(cam)") names; empty for none, and for a name that is no plain
// folder name, which ingest refuses (400) on its own.
std::string event_of(std::string_view rest)
{
  constexpr std::string_view events = "Events(";
  std::size_t const close = rest.find(')');
  if(rest.compare(0, events.size(), events) != 0 || close == std::string_view::npos)
    return std::string();
  std::string_view const name = rest.substr(events.size(), close - events.size());
  if(name == "." || name == ".." || name.find_first_of("/:\\") != std::string_view::npos)
    return std::string();
  return std::string(name);
}

// The request's `file` option (where the URL's rest went), decoded.
std::string file_option(request_rec* r)
{
  std::string_view args = r->args != nullptr ? r->args : "";
  while(!args.empty())
  {
    std::string_view const pair = args.substr(0, args.find('&'));
    if(pair.compare(0, 5, "file=") == 0)
    {
      std::string value(pair.substr(5));
      for(char& c : value)
        if(c == '+')
          c = ' ';
      std::vector<char> text(value.begin(), value.end());
      text.push_back('\0');
      return ap_unescape_url(text.data()) == OK ? std::string(text.data()) : std::string();
    }
    args.remove_prefix(std::min(args.size(), pair.size() + 1));
  }
  return std::string();
}

// The path of the point's manifest that the request names (the first
// component that is one, with the folders above it), and the event named
// after it ("Events(e1)", in the path or in the `file` option), if any.
bool split_point_path(request_rec* r, std::string const& full, std::string& manifest,
                      std::string& event)
{
  std::size_t end = 0;
  while(end < full.size())
  {
    std::size_t const slash = full.find('/', end + 1);
    std::string const head = full.substr(0, slash);
    if(is_pubpoint_manifest(head.c_str()))
    {
      manifest = head;
      event = slash != std::string::npos ? event_of(std::string_view(full).substr(slash + 1))
                                         : std::string();
      if(event.empty())
        event = event_of(file_option(r));
      return true;
    }
    if(slash == std::string::npos)
      break;
    end = slash;
  }
  return false;
}

// What a write to the point `manifest` may create or change: the folders
// it lies in, its media folder and its database, in the event's folder
// when there is one.
std::vector<std::string> landing_paths(std::string const& manifest, std::string const& event)
{
  std::size_t const slash = manifest.rfind('/');
  std::string folder = manifest.substr(0, slash);
  std::string const name = manifest.substr(slash + 1);
  std::vector<std::string> paths = { folder };
  if(!event.empty())
  {
    folder += "/" + event;
    paths.push_back(folder);
  }
  paths.push_back(folder + "/" + name + ".d");
  paths.push_back(folder + "/" + name.substr(0, name.rfind('.')) + ".db3");
  return paths;
}

} // namespace

bool lands_outside_writes_section(request_rec* r, dir_config_t const& config)
{
  if(r->filename == nullptr)
    return true;
  std::string const full = std::string(r->filename) + (r->path_info != nullptr ? r->path_info : "");
  std::string manifest;
  std::string event;
  // The REST interface's DELETE of a folder names no manifest: the folder
  // itself is what it changes.
  std::vector<std::string> const paths = split_point_path(r, full, manifest, event)
                                           ? landing_paths(manifest, event)
                                           : std::vector<std::string>{ full };
  try
  {
    std::string const section = resolve_local_path(
      section_folder(r, config.writes_location, config.writes_directory, full.c_str()));
    for(std::string const& path : paths)
      if(!is_path_within(resolve_local_path(path), section))
        return true;
    return false;
  }
  catch(...)
  {
    return true;
  }
}

} // namespace httpd
} // namespace trov
