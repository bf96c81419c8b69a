/*
 * Carries a publishing-point API request from httpd to the core's handler and brings its status
 * back. open_pubpoint_api must succeed first, since the GET, body and DELETE calls use the handler
 * it makes. GET and DELETE call that handler once with null pointers, while a request body is fed
 * to it through a callback.
 */
#include "quillon_api.h"
#include "quillon_core.h"
#include "quillon_ingest.h"
#include "quillon_response.h"

#include "core/mp4_process_context.h"

#include <http_core.h>
#include <http_protocol.h>

#include <apr_strings.h>

#include <cstring>
#include <string_view>

namespace trov {
namespace httpd {

namespace {

apr_status_t release_api(void* data)
{
  free_pubpoint_api(static_cast<pubpoint_api_t*>(data));
  return APR_SUCCESS;
}

uint32_t api_method(int method_number)
{
  switch(method_number)
  {
  // httpd numbers HEAD as M_GET too, so it also maps to 0.
  case M_GET:
    return 0;
  case M_PUT:
    return 1;
  case M_POST:
    return 2;
  case M_DELETE:
    return 3;
  default:
    return UINT32_MAX;
  }
}

// The handler's answer: OK for a success, else the status (the handler
// answers with the core's text when it stored one).
int api_answer(int status)
{
  // 204 becomes OK, while 404 goes back unchanged for httpd to answer with.
  return status >= 200 && status <= 299 ? OK : status;
}

} // namespace

char const* api_location_root(request_rec* r, dir_config_t const& config,
                              char const* filename)
{
  return section_folder(r, config.api_location, config.api_directory, filename);
}

int open_pubpoint_api(request_rec* r, mp4_process_context_t* context,
                      pubpoint_api_t** api)
{
  int const status =
    create_pubpoint_api(context, api_method(r->method_number), api);
  if(status != HTTP_OK)
    return status;
  // The request pool now owns the handler, so callers must not free it.
  apr_pool_cleanup_register(r->pool, *api, release_api, apr_pool_cleanup_null);
  return OK;
}

int pubpoint_api_get(request_rec* r, mp4_process_context_t* context,
                     pubpoint_api_t* api)
{
  int const status = handle_pubpoint_api(api, nullptr, nullptr);
  // Only 200 sends the buckets; a 204 ends here as OK without them.
  if(status != HTTP_OK)
    return api_answer(status);
  set_response_headers(r, context->buckets_);
  return send_response_body(r, context->buckets_);
}

int pubpoint_api_body(request_rec* r, pubpoint_api_t* api)
{
  int last = HTTP_OK;
  bool unreadable = false;
  int const status = feed_request_body(
    r,
    [&](uint8_t const* first, uint8_t const* end) {
      // Overwritten on each call, so the status of the final call decides below.
      return last = handle_pubpoint_api(api, first, end);
    },
    unreadable);
  if(status != OK)
    return status;
  if(last == HTTP_CREATED)
  {
    r->status = HTTP_CREATED;
    ap_set_content_length(r, 0);
  }
  return OK;
}

int pubpoint_api_delete(pubpoint_api_t* api)
{
  return api_answer(handle_pubpoint_api(api, nullptr, nullptr));
}

} // namespace httpd
} // namespace trov
