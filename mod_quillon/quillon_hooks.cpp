#include "quillon_config.h"
#include "quillon_core.h"
#include "quillon_guard.h"
#include "quillon_handler.h"
#include "quillon_log.h"
#include "quillon_memory.h"
#include "quillon_static.h"
#include "quillon_subreq.h"

#include "core/mp4_rewrite.h"
#include "io/s3_util.h"

#include <http_core.h>
#include <http_log.h>
#include <http_protocol.h>
#include <http_request.h>

#include <apr_strings.h>

#include <strings.h>

#include <cstring>
#include <string>

namespace trov {
namespace httpd {

namespace {

char const first_pass_key[] = "gctx";

apr_status_t release_global_context(void* data)
{
  stop_core(static_cast<mp4_global_context_t*>(data));
  return APR_SUCCESS;
}

int start_up(apr_pool_t* pconf, apr_pool_t*, apr_pool_t*, server_rec* s)
{
  ap_add_version_component(pconf, "KVX/" QUILLON_VERSION);
  ap_add_version_component(pconf, "IISMS/4.0");

  void* marker = nullptr;
  apr_pool_userdata_get(&marker, first_pass_key, s->process->pool);
  if(marker == nullptr)
  {
    apr_pool_userdata_set(reinterpret_cast<void const*>(1), first_pass_key,
                          apr_pool_cleanup_null, s->process->pool);
    return OK;
  }

  // In the parent, so that every child holds the same caches' bound and
  // key-server rules for the life of the server.
  char error[256] = "";
  mp4_global_context_t* const global_context =
    start_core(get_server_config(s)->cache_megabytes, error, sizeof error);
  if(global_context == nullptr)
  {
    log_s(s, APLOG_ERR, "mod_quillon: cannot create the global context: %s", error);
    return HTTP_INTERNAL_SERVER_ERROR;
  }
  apr_pool_cleanup_register(pconf, global_context, release_global_context,
                            apr_pool_cleanup_null);
  for(server_rec* server = s; server != nullptr; server = server->next)
    get_server_config(server)->global_context = global_context;
  return OK;
}

int rewrite_step(request_rec* r, dir_config_t const& config, int handle_ism,
                 int handle_f4f)
{
  if(config.skip_rewrite != 0 && config.skip_rewrite != unset)
  {
    log_r(r, APLOG_TRACE1, "KVX: translate_name: declined");
    return DECLINED;
  }
  char* path = static_cast<char*>(apr_palloc(r->pool, rewrite_buffer_size));
  char* query = static_cast<char*>(apr_palloc(r->pool, rewrite_buffer_size));
  char const* args = r->args != nullptr ? r->args : "";
  rewrite_result_t const result =
    mp4_rewrite(r->uri, std::strlen(r->uri), args, std::strlen(args), path,
                rewrite_buffer_size, query, rewrite_buffer_size,
                handle_ism != 0, handle_f4f != 0);
  if(result == rewrite_result_t::bad_index)
  {
    log_r(r, APLOG_INFO, "KVX: translate_name: invalid Seg or Frag index in %s",
          masked(r->pool, r->uri));
    return HTTP_BAD_REQUEST;
  }
  if(result == rewrite_result_t::unchanged)
  {
    log_r(r, APLOG_TRACE1, "KVX: translate_name: declined");
    return DECLINED;
  }
  r->uri = path;
  r->args = query;
  r->filename = nullptr;
  r->handler = handler_name;
  log_r(r, APLOG_TRACE1, "KVX: translate_name: OK uri=%s args=%s",
        masked(r->pool, r->uri), masked(r->pool, r->args));
  return OK;
}

// Set on a request translated in a location with KvxHandleIsm on: the
// IsmProxyPass mappings apply to its file name once it has one.
char const ism_note[] = "quillon-handle-ism";

// The first IsmProxyPass mapping whose virtual path is a prefix of the
// file name turns it into an "ismproxy:" name; false when none matches.
bool apply_proxy_passes(request_rec* r)
{
  server_config_t const* server = get_server_config(r->server);
  auto const* passes = reinterpret_cast<proxy_pass_t const*>(server->proxy_passes->elts);
  for(int i = 0; i != server->proxy_passes->nelts; ++i)
  {
    proxy_pass_t const& pass = passes[i];
    log_r(r, APLOG_DEBUG, "KVX: handle_ism_proxy(step1) fake=%s real=%s filename=%s",
          pass.path, masked(r->pool, pass.url), masked(r->pool, r->filename));
    std::size_t const length = std::strlen(pass.path);
    if(std::strncmp(r->filename, pass.path, length) != 0)
      continue;
    char const* target =
      apr_pstrcat(r->pool, "ismproxy:", pass.url, r->filename + length, nullptr);
    // As a partial path: a whole path with a colon in its first segment
    // would be turned into a relative one ("./ismproxy:...").
    r->filename = ap_os_escape_path(r->pool, target, 1);
    log_r(r, APLOG_DEBUG, "KVX: handle_ism_proxy(step2) filename=%s",
          masked(r->pool, r->filename));
    return true;
  }
  log_r(r, APLOG_TRACE1, "KVX: handle_ism_proxy: declined");
  return false;
}

// Rewrites the URI and then declines: the translations after this one
// (mod_alias's Alias, then the document root) map the rewritten URI, so a
// location behind an Alias is packaged like one below the document root.
int translate(request_rec* r)
{
  dir_config_t const& config = *get_dir_config(r);
  int const handle_ism = unset_as_zero(config.handle_ism);
  int const handle_f4f = unset_as_zero(config.handle_f4f);
  int const handle_api = unset_as_zero(config.handle_api);

  if(handle_api > 0 && handle_ism == 0 && handle_f4f == 0)
  {
    r->handler = handler_name;
    log_r(r, APLOG_TRACE1, "KVX: pellion_translate_name: declined to the file mapping");
    return DECLINED;
  }
  if(handle_ism == 0 && handle_f4f == 0 && handle_api == 0)
  {
    log_r(r, APLOG_TRACE1, "KVX: pellion_translate_name: declined");
    return DECLINED;
  }
  if(r->uri == nullptr)
    return DECLINED;

  log_r(r, APLOG_DEBUG, "KVX: translate(step1) uri=%s args=%s",
        masked(r->pool, r->uri), masked(r->pool, r->args));
  int const rewritten = rewrite_step(r, config, handle_ism, handle_f4f);
  if(rewritten != OK && rewritten != DECLINED)
    return rewritten;

  if(handle_ism != 0)
    apr_table_setn(r->notes, ism_note, "1");
  log_r(r, APLOG_TRACE1, "KVX: pellion_translate_name: declined to the file mapping");
  return DECLINED;
}

// Runs before the directory walk, once Alias or the document root gave the
// request its file name.
int map_to_storage(request_rec* r)
{
  log_r(r, APLOG_DEBUG, "KVX: map_to_storage(step1) filename=%s",
        masked(r->pool, r->filename));
  if(r->filename == nullptr)
    return DECLINED;
  if(std::strncmp(r->filename, "ismproxy:", 9) != 0 &&
     (apr_table_get(r->notes, ism_note) == nullptr || !apply_proxy_passes(r)))
  {
    log_r(r, APLOG_TRACE1, "KVX: map_to_storage: declined");
    return DECLINED;
  }
  log_r(r, APLOG_DEBUG, "KVX: map_to_storage(step2) filename=%s",
        masked(r->pool, r->filename));
  return OK;
}

void set_s3_header(void* request, char const* name, char const* value)
{
  auto* r = static_cast<request_rec*>(request);
  log_r(r, APLOG_DEBUG, "KVX: set header=%s, value=%s", name,
        masked(r->pool, (std::string(name) + ": " + value).c_str()));
  apr_table_set(r->headers_in, name, value);
}

int collect_client_s3_header(void* data, char const* name, char const*)
{
  if(name != nullptr && (strncasecmp(name, "x-amz-", 6) == 0 ||
                         strcasecmp(name, "Cookie") == 0))
    *static_cast<char const**>(apr_array_push(
      static_cast<apr_array_header_t*>(data))) = name;
  return 1;
}

// The sub-request carries the client's headers. What the store would take
// as part of a request signed with our keys (x-amz-*), and the client's
// cookies for this site, are not the client's to send to the store.
void drop_client_s3_headers(request_rec* r)
{
  apr_array_header_t* names = apr_array_make(r->pool, 4, sizeof(char const*));
  apr_table_do(collect_client_s3_header, names, r->headers_in, nullptr);
  auto const* elts = reinterpret_cast<char const* const*>(names->elts);
  for(int i = 0; i != names->nelts; ++i)
    apr_table_unset(r->headers_in, elts[i]);
}

int fixups(request_rec* r)
{
  log_r(r, APLOG_DEBUG, "KVX: fixups, subreq=%s hostname=%s uri=%s filename=%s",
        r->main != nullptr ? "yes" : "no", masked(r->pool, r->hostname),
        masked(r->pool, r->uri), masked(r->pool, r->filename));
  if(r->main == nullptr)
  {
    log_r(r, APLOG_DEBUG, "KVX: Not adding S3 headers for main request");
    return DECLINED;
  }
  if(r->filename == nullptr || std::strncmp(r->filename, "proxy:", 6) != 0)
  {
    log_r(r, APLOG_DEBUG, "KVX: Not adding S3 headers for non-proxy request");
    return DECLINED;
  }
  char const* url = r->filename + 6;
  log_r(r, APLOG_DEBUG, "KVX: url=%s", masked(r->pool, url));
  dir_config_t const* config = get_dir_config(r);
  char const* source = "sub";
  if(config->s3_secret_key == nullptr || config->s3_access_key == nullptr)
  {
    config = get_dir_config(r->main);
    source = "main";
    if(config->s3_secret_key == nullptr || config->s3_access_key == nullptr)
    {
      log_r(r, APLOG_DEBUG, "KVX: Not adding S3 headers, no secret or access keys");
      return DECLINED;
    }
  }
  if(!is_on(config->s3_use_headers))
  {
    log_r(r, APLOG_DEBUG, "KVX: Not adding S3 headers, S3UseHeaders is off");
    return DECLINED;
  }
  log_r(r, APLOG_DEBUG, "KVX: Adding S3 headers, src=%s, url=%s, region=%s", source,
        masked(r->pool, url), config->s3_region ? config->s3_region : "(null)");
  drop_client_s3_headers(r);
  char message[256];
  int const status =
    mp4_add_s3_headers(r, url, config->s3_secret_key, config->s3_access_key,
                       config->s3_region, set_s3_header, message, sizeof message);
  if(status == 200)
    return DECLINED;
  log_r(r, APLOG_ERR, "KVX: adding S3 signature headers failed with status %d: %s",
        status, message);
  return status;
}

void start_child(apr_pool_t*, server_rec*)
{
  keep_freed_memory();
}

void register_hooks(apr_pool_t*)
{
  // The URI is rewritten before mod_alias maps it: an Alias then sees the
  // manifest's path, not the output's.
  static char const* const run_first[] = { "mod_auth_token.c", nullptr };
  static char const* const run_later[] = { "mod_alias.c", nullptr };
  ap_hook_post_config(start_up, nullptr, nullptr, APR_HOOK_MIDDLE);
  ap_hook_child_init(start_child, nullptr, nullptr, APR_HOOK_MIDDLE);
  ap_hook_translate_name(subreq_translate, nullptr, nullptr, APR_HOOK_FIRST);
  register_subreq_filter();
  ap_hook_translate_name(translate, run_first, run_later, APR_HOOK_MIDDLE);
  ap_hook_map_to_storage(map_to_storage, nullptr, nullptr, APR_HOOK_FIRST);
  ap_hook_fixups(guard_stored_documents, nullptr, nullptr, APR_HOOK_MIDDLE);
  ap_hook_fixups(fixups, nullptr, nullptr, APR_HOOK_LAST);
  ap_hook_handler(request_handler, nullptr, nullptr, APR_HOOK_MIDDLE);
  // After every other handler, before httpd's default one.
  ap_hook_handler(serve_guarded_static, nullptr, nullptr, APR_HOOK_LAST);
}

} // namespace

} // namespace httpd
} // namespace trov

extern "C" {

__attribute__((visibility("default"))) module AP_MODULE_DECLARE_DATA quillon_module = {
  STANDARD20_MODULE_STUFF,
  trov::httpd::create_dir_config,
  trov::httpd::merge_dir_config,
  trov::httpd::create_server_config,
  trov::httpd::merge_server_config,
  trov::httpd::directives,
  trov::httpd::register_hooks,
  0,
};

} // extern "C"
