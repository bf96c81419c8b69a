#include "core/pubpoint_store.h"

#include <strings.h>

namespace trov {

namespace {

constexpr std::string_view database_endings[] = {
  ".db3", ".db3-wal", ".db3-shm", ".db3-journal"
};

bool ends_with_nocase(std::string_view text, std::string_view tail)
{
  return text.size() >= tail.size() &&
         strncasecmp(text.data() + text.size() - tail.size(), tail.data(),
                     tail.size()) == 0;
}

char ascii_lower(char c)
{
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Every request's path is looked through: a place is compared only where
// its first character matches.
bool contains_nocase(std::string_view text, std::string_view part)
{
  if(part.empty())
    return true;
  char const lead = ascii_lower(part.front());
  for(std::size_t at = 0; at + part.size() <= text.size(); ++at)
    if(ascii_lower(text[at]) == lead &&
       strncasecmp(text.data() + at, part.data(), part.size()) == 0)
      return true;
  return false;
}

bool is_media_folder(std::string_view component)
{
  return ends_with_nocase(component, ".isml.d") || ends_with_nocase(component, ".ssml.d");
}

bool is_store_component(std::string_view component)
{
  if(is_media_folder(component))
    return true;
  for(std::string_view ending : database_endings)
    if(ends_with_nocase(component, ending))
      return true;
  return contains_nocase(component, ".kvx.");
}

std::string_view first_component(std::string_view path)
{
  return path.substr(0, path.find('/'));
}

// `rest` (below the manifest's folder, or below an event's folder there)
// lies in the media folder of the manifest `name` (<name>.d).
bool starts_with_own_media_folder(std::string_view rest, std::string_view name)
{
  std::string_view const first = first_component(rest);
  return first.size() == name.size() + 2 && first.compare(0, name.size(), name) == 0 &&
         first.substr(name.size()) == ".d" && first.size() < rest.size();
}

// A database (or a file SQLite keeps beside one) by its name.
bool is_database(std::string_view path)
{
  std::string_view const name = path.substr(path.rfind('/') + 1);
  for(std::string_view ending : database_endings)
    if(ends_with_nocase(name, ending))
      return true;
  return false;
}

// Whether `path` lies below the folder `folder` (ending in '/').
bool is_below(std::string_view path, std::string_view folder)
{
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

// The media folder of a point that `path` lies in, with its '/'; empty
// when it lies in none.
std::string_view store_folder_of(std::string_view path)
{
  std::size_t end = 0;
  while(end < path.size())
  {
    std::size_t const slash = path.find('/', end);
    if(slash == std::string_view::npos)
      break;
    std::string_view const component = path.substr(end, slash - end);
    if(is_media_folder(component))
      return path.substr(0, slash + 1);
    end = slash + 1;
  }
  return std::string_view();
}

} // namespace

bool names_pubpoint_store(std::string_view path)
{
  while(!path.empty())
  {
    std::size_t const slash = path.find('/');
    if(is_store_component(path.substr(0, slash)))
      return true;
    if(slash == std::string_view::npos)
      break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

bool is_own_pubpoint_store(std::string_view path, std::string_view document)
{
  std::size_t const slash = document.rfind('/');
  if(slash == std::string_view::npos)
    return false;
  std::string_view const store = store_folder_of(document);
  if(!store.empty())
    return is_below(path, store);
  if(!(ends_with_nocase(document, ".isml") || ends_with_nocase(document, ".ssml")))
    return false;
  std::string_view const folder = document.substr(0, slash + 1);
  if(!is_below(path, folder))
    return false;
  std::string_view const rest = path.substr(folder.size());
  // The database is where database_path puts it, in the manifest's tree.
  if(is_database(rest) && !names_pubpoint_store(rest.substr(0, rest.rfind('/') + 1)))
    return true;
  std::string_view const name = document.substr(slash + 1);
  if(starts_with_own_media_folder(rest, name))
    return true;
  std::size_t const event_end = rest.find('/');
  return event_end != std::string_view::npos &&
         starts_with_own_media_folder(rest.substr(event_end + 1), name);
}

} // namespace trov
