#include "quillon_config.h"
#include "quillon_guard.h"
#include "quillon_handler.h"
#include "quillon_log.h"

#include "core/mp4_file_format.h"

#include <http_log.h>

#include <strings.h>

#include <cstring>
#include <string_view>

namespace trov {
namespace httpd {

namespace {

char const* last_component(char const* path)
{
  char const* const slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

bool is_key_document(char const* name)
{
  std::size_t length = std::strlen(name);
  if(get_format_by_extension(name, length) == FILE_FORMAT_CPIX)
    return true;
  char const* const dot = std::strrchr(name, '.');
  return dot != nullptr && strcasecmp(dot, ".key") == 0;
}

bool ends_with_nocase(std::string_view text, std::string_view tail)
{
  return text.size() >= tail.size() &&
         strncasecmp(text.data() + text.size() - tail.size(), tail.data(),
                     tail.size()) == 0;
}

bool contains_nocase(std::string_view text, std::string_view part)
{
  for(std::size_t at = 0; at + part.size() <= text.size(); ++at)
    if(strncasecmp(text.data() + at, part.data(), part.size()) == 0)
      return true;
  return false;
}

// A publishing point's own files: its media folder (<stem>.isml.d), its
// database with the files SQLite keeps beside it, and the temporary files
// the module writes before renaming them into place.
bool is_pubpoint_store(std::string_view component)
{
  static constexpr std::string_view endings[] = {
    ".isml.d", ".db3", ".db3-wal", ".db3-shm", ".db3-journal"
  };
  for(std::string_view ending : endings)
    if(ends_with_nocase(component, ending))
      return true;
  return contains_nocase(component, ".kvx.");
}

// Every component counts, not only the last: a media file inside the
// folder, and a packaging request through a stored file
// (a.isml.d/feed.ismv/Manifest), whose path may go on in path_info.
bool names_pubpoint_store(char const* path)
{
  std::string_view rest(path != nullptr ? path : "");
  while(!rest.empty())
  {
    std::size_t const slash = rest.find('/');
    if(is_pubpoint_store(rest.substr(0, slash)))
      return true;
    if(slash == std::string_view::npos)
      break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

bool is_server_manifest(char const* name)
{
  std::size_t length = std::strlen(name);
  switch(get_format_by_extension(name, length))
  {
  case FILE_FORMAT_ISM:
  case FILE_FORMAT_ISML:
  case FILE_FORMAT_SMIL:
    return true;
  default:
    return false;
  }
}

} // namespace

int guard_stored_documents(request_rec* r)
{
  if(r->filename == nullptr || std::strncmp(r->filename, "proxy:", 6) == 0)
    return DECLINED;
  dir_config_t const& config = *get_dir_config(r);
  if(!is_on(config.handle_ism) && !is_on(config.handle_api))
    return DECLINED;

  if(names_pubpoint_store(r->filename) || names_pubpoint_store(r->path_info))
  {
    log_r(r, APLOG_INFO, "KVX: refused a publishing point's stored file: %s%s",
          masked(r->pool, r->filename),
          r->path_info != nullptr ? masked(r->pool, r->path_info) : "");
    return HTTP_FORBIDDEN;
  }
  if(!is_on(config.handle_ism))
    return DECLINED;

  char const* const name = last_component(r->filename);
  if(is_key_document(name))
  {
    log_r(r, APLOG_INFO, "KVX: refused a key document: %s",
          masked(r->pool, r->filename));
    return HTTP_FORBIDDEN;
  }
  if(is_server_manifest(name) &&
     (r->handler == nullptr || std::strcmp(r->handler, handler_name) != 0))
  {
    log_r(r, APLOG_TRACE1, "KVX: server manifest %s goes to the module",
          masked(r->pool, r->filename));
    r->handler = handler_name;
  }
  return DECLINED;
}

} // namespace httpd
} // namespace trov
