#include "quillon_config.h"
#include "quillon_guard.h"
#include "quillon_handler.h"
#include "quillon_log.h"

#include "core/mp4_file_format.h"
#include "core/path_scope.h"
#include "core/pubpoint_store.h"

#include <http_log.h>

#include <strings.h>

#include <cstring>
#include <string>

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

// What httpd saw of the file the request names, as the version its
// resolution is kept by: empty when it saw nothing to tell it by.
std::string seen_version(request_rec const* r)
{
  apr_finfo_t const& seen = r->finfo;
  apr_int32_t const needed = APR_FINFO_IDENT | APR_FINFO_SIZE | APR_FINFO_MTIME | APR_FINFO_CTIME;
  if(seen.filetype == APR_NOFILE || (seen.valid & needed) != needed)
    return std::string();
  return std::to_string(seen.device) + ":" + std::to_string(seen.inode) + " " +
         std::to_string(seen.size) + " " + std::to_string(seen.mtime) + " " +
         std::to_string(seen.ctime);
}

// The stored files of a publishing point by the request's path as written
// (a packaging request through one, whose path may go on in path_info) and
// by the file it leads to: a link with an innocent name (archive.mp4 to
// a.isml.d/feed.ismv, media to a.isml.d, db.bin to a.db3) leads there too.
bool reaches_pubpoint_store(request_rec const* r)
{
  if(names_pubpoint_store(r->filename) ||
     (r->path_info != nullptr && names_pubpoint_store(r->path_info)))
    return true;
  if(std::strncmp(r->filename, "ismproxy:", 9) == 0)
    return false;
  try
  {
    return names_pubpoint_store(resolve_local_path(r->filename, seen_version(r)));
  }
  catch(...)
  {
    // Where it leads cannot be told: not served.
    return true;
  }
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

bool module_answers(request_rec const* r, dir_config_t const& config)
{
  return is_on(config.handle_ism) || is_on(config.handle_api) ||
         (r->handler != nullptr && std::strcmp(r->handler, handler_name) == 0);
}

int guard_stored_documents(request_rec* r)
{
  if(r->filename == nullptr || std::strncmp(r->filename, "proxy:", 6) == 0)
    return DECLINED;
  dir_config_t const& config = *get_dir_config(r);
  if(!module_answers(r, config))
    return DECLINED;

  if(reaches_pubpoint_store(r))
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
