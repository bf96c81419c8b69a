#include "quillon_api.h"
#include "quillon_config.h"
#include "quillon_core.h"
#include "quillon_handler.h"
#include "quillon_ingest.h"
#include "quillon_log.h"
#include "quillon_response.h"
#include "quillon_subreq.h"
#include "quillon_write_scope.h"

#include "core/context_settings.h"
#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_options.h"
#include "core/path_scope.h"
#include "io/mp4_handler_io_open.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"

#include <http_core.h>
#include <http_log.h>
#include <http_protocol.h>
#include <http_request.h>

#include <apr_strings.h>

#include <strings.h>

#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include <poll.h>
#include <sys/socket.h>

#ifndef QUILLON_BUILD_NUMBER
#define QUILLON_BUILD_NUMBER "21847"
#endif

namespace trov {
namespace httpd {

namespace {

// The most detailed level the request's log takes: no text of a level
// that httpd would drop is made at all (a debug line cost more than a
// kept segment's own lookup).
int32_t request_log_level(request_rec const* r)
{
  static constexpr struct
  {
    int apache;
    int32_t context;
  } levels[] = {
    { APLOG_TRACE1, log_level_trace }, { APLOG_DEBUG, log_level_debug },
    { APLOG_INFO, log_level_info },    { APLOG_NOTICE, log_level_notice },
    { APLOG_WARNING, log_level_warning },
  };
  for(auto const& level : levels)
  {
    if(log_enabled_r(r, level.apache))
      return level.context;
  }
  return log_level_error;
}

apr_status_t release_context(void* data)
{
  mp4_process_context_exit(static_cast<mp4_process_context_t*>(data));
  return APR_SUCCESS;
}

std::size_t variable_callback(void* data, char const* name, char const** value)
{
  auto* r = static_cast<request_rec*>(data);
  char const* found = nullptr;
  if(name != nullptr)
  {
    if(std::strcmp(name, "REQUEST_SCHEME") == 0)
      found = ap_run_http_scheme(r);
    else if(std::strcmp(name, "HTTP_HOST") == 0)
      found = apr_table_get(r->headers_in, "Host");
    else if(std::strcmp(name, "REQUEST_URI") == 0)
      found = r->uri;
  }
  *value = found != nullptr ? found : "";
  return found != nullptr ? std::strlen(found) : 0;
}

// A client that has closed its connection (or whose connection broke) waits
// for nothing: what a remote transfer would bring for it is not fetched.
// Bytes still waiting to be read (a pipelined request) say it is there,
// unless the client has shut its side too (TLS leaves its closing alert
// unread before the end).
bool client_gone(mp4_process_context_t* context)
{
  auto* r = static_cast<request_rec*>(context->callback_data_);
  if(r->connection->aborted)
    return true;
  apr_os_sock_t fd = -1;
  apr_socket_t* const socket = ap_get_conn_socket(r->connection);
  if(socket == nullptr || apr_os_sock_get(&fd, socket) != APR_SUCCESS || fd < 0)
    return false;
  pollfd watched{};
  watched.fd = fd;
  watched.events = POLLIN | POLLRDHUP;
  if(::poll(&watched, 1, 0) <= 0)
    return false;
  if((watched.revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) != 0)
    return true;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool ends_with(char const* text, std::string_view tail)
{
  std::string_view const t(text != nullptr ? text : "");
  return t.size() >= tail.size() &&
         t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
}

// The requests that change files on the server where the module takes
// them: a push (PUT or POST; every other PUT or POST is refused anyway)
// and a DELETE of a publishing point or through the REST interface.
bool is_write(request_rec const* r, dir_config_t const& config)
{
  if(r->method_number == M_PUT || r->method_number == M_POST)
    return true;
  return r->method_number == M_DELETE &&
         (is_on(config.handle_api) || trov::is_pubpoint_manifest(r->filename));
}

// The purge command of a publishing point, with or without its event
// ("Events(e1)/purge"), whatever the method: refused with the writes even
// where the core would not run it, so that no method reaches it there.
bool is_purge(request_rec const* r, char const* file)
{
  char const* const slash = std::strrchr(file, '/');
  std::string_view name(slash != nullptr ? slash + 1 : file);
  name = name.substr(0, name.find('.'));
  return trov::is_pubpoint_manifest(r->filename) && name.size() == 5 &&
         strncasecmp(name.data(), "purge", 5) == 0;
}

// Where KvxAllowWrites is not on, nothing is written: the answer is made
// before any file is opened, and the body is left unread (an encoder's
// may last for hours) by closing the connection after the answer. So is a
// write that a symbolic link would carry out of the folder where writes
// are allowed (`elsewhere`).
int refuse_write(request_rec* r, bool elsewhere = false)
{
  log_r(r, APLOG_INFO, "KVX: refused %s %s: %s", r->method, masked(r->pool, r->uri),
        elsewhere ? "it would land outside the folder where KvxAllowWrites is on"
                  : "KvxAllowWrites is not on in this location");
  r->connection->keepalive = AP_CONN_CLOSE;
  return send_error_text(r, HTTP_FORBIDDEN,
                         elsewhere ? "Writes are not allowed in the folder this request leads to"
                                   : "Writes are not allowed in this location");
}

// The location's symbolic-link options hold for the files that the core
// opens on the request's behalf too.
int32_t symlink_rule(request_rec* r)
{
  int const options = ap_allow_options(r);
  if((options & OPT_SYM_LINKS) != 0)
    return symlinks_follow;
  if((options & OPT_SYM_OWNER) != 0)
    return symlinks_if_owner_match;
  return symlinks_refused;
}

char const* option_file(mp4_process_context_t const* context)
{
  return context->options_ != nullptr ? context->options_->file.c_str() : "";
}

void strip_proxy_prefix(mp4_process_context_t* context)
{
  constexpr std::string_view prefix = "ismproxy:";
  if(context->filename_ != nullptr &&
     std::strncmp(context->filename_, prefix.data(), prefix.size()) == 0)
    context->filename_ += prefix.size();
}

int get_road(request_rec* r, dir_config_t const& config,
             mp4_process_context_t* context)
{
  log_r(r, APLOG_DEBUG, "pellion_handler filename=%s file=%s",
        masked(r->pool, context->filename_),
        masked(r->pool, option_file(context)));
  if(trov::is_pubpoint_manifest(context->filename_) &&
     std::strncmp(option_file(context), "Streams(", 8) == 0)
    return OK;
  strip_proxy_prefix(context);

  int status = run_request(context);
  buckets_t* buckets = context->buckets_;
  set_response_headers(r, buckets);
  if(status == HTTP_OK)
    return send_response_body(r, buckets);

  status = remap_fragment_status(config, context->result_, status);
  return send_error_text(r, status, context->result_text_);
}

// A body with a `file` part is ingest (or a command) even where the REST
// interface is on; without one it is the interface's.
int body_road(request_rec* r, mp4_process_context_t* context,
              pubpoint_api_t* api)
{
  bool const live = trov::is_pubpoint_manifest(context->filename_);
  if(*option_file(context) == '\0' && api != nullptr)
    return pubpoint_api_body(r, api);
  if(!live)
    return HTTP_FORBIDDEN;
  if(*option_file(context) == '\0')
    return OK;
  strip_proxy_prefix(context);
  if(std::strcmp(option_file(context), "purge") == 0)
  {
    int const status = run_request(context);
    return status == HTTP_OK ? OK : status;
  }
  // An MPD pushed beside the media is not stored: taken, body unread.
  if(ends_with(option_file(context), ".mpd"))
    return OK;
  return ingest_body(r, context);
}

// The settings that directives give (core/context_settings.h): the same
// rows make the key of a kept answer. False, logged, for a row that names
// no directive of one field.
bool fill_settings(request_rec* r, dir_config_t const& config,
                   mp4_process_context_t* context)
{
  for(trov::context_setting_t const& setting : trov::context_settings)
  {
    void const* const slot = directive_slot(config, setting.directive_);
    if(slot == nullptr)
    {
      log_r(r, APLOG_ERR, "KVX: no directive %s sets a context setting", setting.directive_);
      return false;
    }
    if(setting.number_ != nullptr)
      context->*setting.number_ = unset_as_zero(*static_cast<int const*>(slot));
    else if(char const* const text = *static_cast<char const* const*>(slot))
      context->*setting.text_ =
        setting.none_is_empty_ && strcasecmp(text, "none") == 0 ? "" : text;
  }
  return true;
}

int handle(request_rec* r, dir_config_t const& config,
           mp4_process_context_t* context)
{
  server_config_t const* server = get_server_config(r->server);
  mp4_process_context_init(context, server->global_context);
  apr_pool_cleanup_register(r->pool, context, release_context,
                            apr_pool_cleanup_null);
  ap_set_module_config(r->request_config, &quillon_module, context);
  context->filename_ = r->filename;
  context->log_level_ = request_log_level(r);

  if(is_on(config.enable_subreq))
  {
    log_r(r, APLOG_TRACE1,
          "KVX: enabling download via subrequest, hostname=%s uri=%s, "
          "filename=%s args=%s",
          masked(r->pool, r->hostname), masked(r->pool, r->uri),
          masked(r->pool, r->filename), masked(r->pool, r->args));
    context->download_callback_ = download_callback;
  }
  context->callback_data_ = r;
  context->get_variable_callback_ = variable_callback;
  context->log_error_callback_ = context_log_callback;
  context->log_error_data_ = r;
  context->progress_callback_ = nullptr;
  context->client_gone_callback_ = client_gone;
  context->remote_timeout_ = unset_as_zero(config.remote_timeout);
  context->remote_low_speed_limit_ = unset_as_zero(config.remote_low_speed_limit);
  context->remote_low_speed_time_ = unset_as_zero(config.remote_low_speed_time);
  context->is_post_ = r->method_number == M_POST;
  if(!fill_settings(r, config, context))
    return HTTP_INTERNAL_SERVER_ERROR;
  if(config.enable_mmap == 0)
    context->open_handler_callback_ = create_handler_io_no_mmap;
  context->allowed_roots_ =
    reinterpret_cast<char const* const*>(config.allowed_roots->elts);
  context->allowed_root_count_ = config.allowed_roots->nelts;
  context->symlinks_ = symlink_rule(r);
  if(config.ingest_ts_body_limit != unset)
    context->ingest_ts_body_limit_ =
      static_cast<uint64_t>(config.ingest_ts_body_limit);

  pubpoint_api_t* api = nullptr;
  if(is_on(config.handle_api))
  {
    context->filename_ =
      apr_pstrcat(r->pool, r->filename, r->path_info, nullptr);
    context->pubpoint_api_root_ =
      api_location_root(r, config, context->filename_);
    int const opened = open_pubpoint_api(r, context, &api);
    if(opened != OK)
      return opened;
  }

  apr_table_set(r->headers_out, "X-KVX", version_header_text());

  if(r->args != nullptr)
  {
    int const parsed =
      parse_request_query(context, r->args, std::strlen(r->args));
    if(parsed != 0)
      return parsed;
  }
  if(!is_on(config.allow_writes) && is_purge(r, option_file(context)))
    return refuse_write(r);

  switch(r->method_number)
  {
  case M_GET:
    return api != nullptr ? pubpoint_api_get(r, context, api)
                          : get_road(r, config, context);
  case M_PUT:
  case M_POST:
    return body_road(r, context, api);
  case M_DELETE:
    return api != nullptr ? pubpoint_api_delete(api) : HTTP_METHOD_NOT_ALLOWED;
  default:
    return HTTP_METHOD_NOT_ALLOWED;
  }
}

} // namespace

char const* version_header_text()
{
  return "version=" QUILLON_VERSION " (" QUILLON_BUILD_NUMBER ")";
}

int request_handler(request_rec* r)
{
  if(r->handler == nullptr || std::strcmp(r->handler, handler_name) != 0)
    return DECLINED;

  dir_config_t const& config = *get_dir_config(r);
  r->allowed |= (AP_METHOD_BIT << M_GET) | (AP_METHOD_BIT << M_PUT) |
                (AP_METHOD_BIT << M_POST);
  if(is_on(config.handle_api))
    r->allowed |= AP_METHOD_BIT << M_DELETE;
  if(r->method_number == M_OPTIONS)
    return DECLINED;
  if(is_write(r, config) && !is_on(config.allow_writes))
    return refuse_write(r);
  if(is_write(r, config) && lands_outside_writes_section(r, config))
    return refuse_write(r, true);
  bool const allowed =
    r->method_number == M_GET || r->method_number == M_PUT ||
    r->method_number == M_POST ||
    (r->method_number == M_DELETE && is_on(config.handle_api));
  if(!allowed)
    return HTTP_METHOD_NOT_ALLOWED;

  auto* context = static_cast<mp4_process_context_t*>(
    apr_pcalloc(r->pool, sizeof(mp4_process_context_t)));
  int answer;
  try
  {
    answer = handle(r, config, context);
  }
  catch(std::bad_alloc const&)
  {
    // The context may not exist: nothing to report through it.
    log_r(r, APLOG_ERR, "mod_quillon: out of memory");
    return HTTP_INTERNAL_SERVER_ERROR;
  }
  catch(...)
  {
    answer = store_current_exception(context);
  }

  if(context->result_ != TROV_OK)
  {
    // At the level of what the client is answered: a miss is its mistake.
    int const answered = ap_is_HTTP_ERROR(answer)
                           ? answer
                           : static_cast<int>(trov_result_to_http_status(context->result_));
    log_r(r, answer_apache_log_level(answered), "mp4_process(%s/%s) returned: %s %s",
          masked(r->pool, context->filename_),
          masked(r->pool, option_file(context)),
          trov_result_to_string(context->result_),
          masked(r->pool, context->result_text_));
  }
  // A failure the core described is told in the body too; the other
  // statuses get httpd's own error page.
  if(ap_is_HTTP_ERROR(answer) && context->result_ != TROV_OK)
    return send_error_text(r, answer, context->result_text_);
  return answer;
}

} // namespace httpd
} // namespace trov
