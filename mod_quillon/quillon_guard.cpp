#include "quillon_config.h"
#include "quillon_guard.h"
#include "quillon_handler.h"
#include "quillon_log.h"

#include "core/mp4_file_format.h"

#include <http_log.h>

#include <strings.h>

#include <cstring>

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
  if(!is_on(get_dir_config(r)->handle_ism))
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
