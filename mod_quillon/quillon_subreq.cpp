/*
 * Downloads a remote URL by running an httpd sub-request through mod_proxy and collecting the body
 * in memory buckets. The download callback packs the URL, percent-encoded, into the query of an
 * internal URI and leaves that URI in a note on the parent request. Looking up the sub-request
 * runs the translation hook, which compares the note with its own URI and turns the match into a
 * reverse proxy request. When the sub-request runs, an output filter moves the body into the
 * caller's buckets, and the range and modification time are then read from the answer's headers.
 * The filter has to be registered before the first download.
 */
#include "quillon_config.h"
#include "quillon_log.h"
#include "quillon_subreq.h"

#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "io/subreq_answer.h"

#include <http_log.h>
#include <http_protocol.h>
#include <http_request.h>

#include <apr_date.h>
#include <apr_strings.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <string>

namespace trov {
namespace httpd {

namespace {

// The note on the parent request that admits one sub-request on the
// internal URI: its value is that sub-request's exact unparsed URI.
char const subreq_note[] = "quillon-subreq-uri";
char const subreq_filter_name[] = "KvxSubReqFilter";

// Null until register_subreq_filter has run; fetch_into_buckets attaches the filter through this
// handle.
ap_filter_rec_t* subreq_filter_handle = nullptr;

// 0 unknown, 1 present, 2 absent; every thread writes the same value.
std::atomic<int> proxy_state{ 0 };

bool is_success(int status) { return status >= 200 && status <= 299; }

// End of the chain for the sub-request's body: it passes nothing to a next filter, so the
// downloaded bytes do not reach the client. It may be called many times for one answer, each call
// appending to the same target in order.
apr_status_t subreq_filter(ap_filter_t* f, apr_bucket_brigade* bb)
{
  request_rec* r = f->r;
  auto* target = static_cast<buckets_t*>(f->ctx);
  log_r(r, APLOG_DEBUG, "KVX: subreq filter called");
  apr_status_t status = APR_SUCCESS;
  for(apr_bucket* b = APR_BRIGADE_FIRST(bb); b != APR_BRIGADE_SENTINEL(bb);
      b = APR_BUCKET_NEXT(b))
  {
    if(APR_BUCKET_IS_EOS(b))
      continue;
    char const* data = nullptr;
    apr_size_t length = 0;
    // The blocking read waits for data instead of reporting that none is there yet. Reading a
    // bucket of unknown length can split it, with the rest placed behind it, so the next bucket is
    // looked up only after the read. Metadata buckets such as a flush read as length 0 and are
    // skipped below.
    status = apr_bucket_read(b, &data, &length, APR_BLOCK_READ);
    if(status != APR_SUCCESS)
      break;
    log_r(r, APLOG_DEBUG, "KVX: subreq read=%" APR_UINT64_T_FMT,
          static_cast<apr_uint64_t>(length));
    if(length == 0 || target == nullptr)
      continue;
    try
    {
      buckets_insert_tail(target, bucket_t::heap_create(data, length));
    }
    catch(std::exception const&)
    {
      // The caller is httpd's C code, which an exception must not cross, so it becomes a status
      // here. Buckets appended before the failure stay in the target.
      status = APR_ENOMEM;
      break;
    }
  }
  apr_brigade_cleanup(bb);
  return status;
}

} // namespace

bool proxy_modules_present()
{
  int state = proxy_state.load();
  if(state == 0)
  {
    // Both are needed: mod_proxy provides the proxy handler and mod_proxy_http the HTTP scheme
    // behind it. Threads that find the state still 0 at the same time each do the lookup and store
    // the same answer.
    state = ap_find_linked_module("mod_proxy.c") != nullptr &&
                ap_find_linked_module("mod_proxy_http.c") != nullptr
              ? 1
              : 2;
    proxy_state.store(state);
  }
  return state == 1;
}

void register_subreq_filter()
{
  subreq_filter_handle = ap_register_output_filter(
    subreq_filter_name, subreq_filter, nullptr, AP_FTYPE_RESOURCE);
}

namespace {

// The internal URI that fetches `url`; null when it cannot be escaped.
char const* subreq_uri_for(request_rec* r, char const* url)
{
  std::string escaped;
  try
  {
    // The whole URL travels as the query string of the internal URI; subreq_translate takes it
    // from there and unescapes it. An exception while encoding ends as null, which the download
    // callback reports as -102.
    escaped = percent_encode(url, url + std::strlen(url), url_query_reserved);
  }
  catch(std::exception const&)
  {
    return nullptr;
  }
  log_r(r, APLOG_TRACE1, "KVX: urlencoded: %s", escaped.c_str());
  return apr_pstrcat(r->pool, subreq_uri, "?", escaped.c_str(), nullptr);
}

// Looks up the sub-request on `sub_url`, which the note on `r` admits;
// null when it cannot be made or its lookup already failed.
request_rec* create_download_subreq(request_rec* r, char const* sub_url)
{
  if(log_enabled_r(r, APLOG_TRACE1))
    log_r(r, APLOG_TRACE1, "KVX: calling ap_sub_req_lookup_uri, sub_url=%s, r=%s",
          sub_url, dump_request(r));
  // The note has to be set before the lookup, because the translation hook runs inside it and
  // declines a sub-request whose URI the note does not hold.
  apr_table_set(r->notes, subreq_note, sub_url);
  request_rec* sr = ap_sub_req_lookup_uri(sub_url, r, nullptr);
  if(log_enabled_r(r, APLOG_TRACE1))
    log_r(r, APLOG_TRACE1, "KVX: called ap_sub_req_lookup_uri, sr=%s",
          dump_request(sr));

  if(sr == nullptr)
  {
    log_r(r, APLOG_DEBUG, "KVX: creating subrequest failed");
    return nullptr;
  }
  // An error from the translation hook or a later lookup phase shows up in this status, not as a
  // null pointer. The sub-request is destroyed here, so a caller that gets null has nothing to
  // release.
  if(!is_success(sr->status))
  {
    log_r(r, APLOG_DEBUG, "KVX: after creating subrequest, subreq status is %d",
          sr->status);
    ap_destroy_sub_req(sr);
    return nullptr;
  }
  return sr;
}

// Gives the sub-request an empty kept body unless the main request's is
// shared; returns whether it made one.
bool add_subreq_kept_body(request_rec* r, request_rec* sr)
{
  if(sr->kept_body != nullptr)
  {
    log_r(r, APLOG_DEBUG, "KVX: kept_body already set in main request, not adding it");
    return false;
  }
  log_r(r, APLOG_TRACE1, "KVX: calling apr_brigade_create on sr");
  // The brigade comes from the sub-request's own pool, so it has to be destroyed before the
  // sub-request is.
  sr->kept_body = apr_brigade_create(sr->pool, sr->connection->bucket_alloc);
  if(log_enabled_r(r, APLOG_TRACE1))
    log_r(r, APLOG_TRACE1, "KVX: called apr_brigade_create on sr=%s",
          dump_request(sr));
  return true;
}

// Only for a brigade that add_subreq_kept_body reported as its own; one shared with the main
// request must stay intact.
void destroy_subreq_kept_body(request_rec* r, request_rec* sr)
{
  if(!APR_BRIGADE_EMPTY(sr->kept_body))
    log_r(r, APLOG_DEBUG, "KVX: kept_body brigade not empty before destruction");
  log_r(r, APLOG_TRACE1, "KVX: calling apr_brigade_destroy on sr->kept_body");
  apr_status_t const destroyed = apr_brigade_destroy(sr->kept_body);
  log_r(r, APLOG_TRACE1,
        "KVX: called apr_brigade_destroy on sr->kept_body, apr_status=%d",
        destroyed);
  sr->kept_body = nullptr;
}

// Asks for `size` bytes from `offset` (the rest of the file for size 0),
// or for the whole file; the client's own Range, which the sub-request
// copied with the other headers, goes.
void set_subreq_range(request_rec* sr, uint64_t offset, uint32_t size)
{
  apr_table_unset(sr->headers_in, "Range");
  if(offset == 0 && size == 0)
    return;
  // The last position in an HTTP range is inclusive, hence the minus one: offset 1000 with size
  // 500 gives bytes=1000-1499, and offset 1000 with size 0 gives the open range bytes=1000-.
  // Offset 0 with size 0 has already returned without a Range header.
  char const* range =
    size != 0
      ? apr_psprintf(sr->pool, "bytes=%" APR_UINT64_T_FMT "-%" APR_UINT64_T_FMT,
                     static_cast<apr_uint64_t>(offset),
                     static_cast<apr_uint64_t>(offset + size - 1))
      : apr_psprintf(sr->pool, "bytes=%" APR_UINT64_T_FMT "-",
                     static_cast<apr_uint64_t>(offset));
  apr_table_set(sr->headers_in, "Range", range);
}

// The part of the file a successful sub-request answered with, and its
// last modification time; returns its status.
int read_subreq_answer(request_rec* r, request_rec* sr, buckets_t* buckets,
                       uint64_t* offset, uint32_t* size, uint64_t* total)
{
  // Content-Range is null when the server sent none, so the number of bytes collected is handed
  // over as well. The results replace the offset and size that the caller had asked for.
  subreq_answer_range_t const answer = subreq_answer_range(
    apr_table_get(sr->headers_out, "Content-Range"), buckets_size(buckets));
  log_r(r, APLOG_DEBUG, "KVX: subreq has_range=%d", answer.has_range_);
  *offset = answer.offset_;
  *size = answer.size_;
  *total = answer.total_;
  char const* modified = apr_table_get(sr->headers_out, "Last-Modified");
  if(modified != nullptr)
  {
    // The parsed time is in microseconds since 1970, and that unit is what the buckets store.
    // Requiring a positive value keeps an earlier date from turning into a huge unsigned number; a
    // header that does not parse leaves the field as it was.
    apr_time_t const time = apr_date_parse_http(modified);
    if(time != APR_DATE_BAD && time > 0)
      buckets->last_modified_ = static_cast<uint64_t>(time);
  }
  // This may still be an error status such as 404: a run that returns OK only means that the
  // handler finished, so callers have to test for 2xx.
  return sr->status;
}

// Runs the sub-request, twice more when the proxy lost a race with the
// remote server closing a kept-alive connection; returns its status or
// the failure.
int run_download_subreq(request_rec* r, request_rec* sr, buckets_t* buckets,
                        uint64_t* offset, uint32_t* size, uint64_t* total)
{
  // The counter takes the values 0, 1 and 2, so there are at most three runs; the third failure of
  // this kind returns 502.
  for(int retries = 0;; ++retries)
  {
    if(log_enabled_r(r, APLOG_TRACE1))
      log_r(r, APLOG_TRACE1, "KVX: calling ap_run_sub_req, retries=%d, sr=%s",
            retries, dump_request(sr));
    int const run = ap_run_sub_req(sr);
    if(log_enabled_r(r, APLOG_TRACE1))
      log_r(r, APLOG_TRACE1,
            "KVX: called ap_run_sub_req, retries=%d, retcode=%d, sr=%s",
            retries, run, dump_request(sr));
    if(run == OK)
      return read_subreq_answer(r, sr, buckets, offset, size, total);
    // mod_proxy leaves its error text in this note. A 502 alone is not enough for a retry, since a
    // refused connection, for example, would give one too; the text has to name the failed read.
    char const* notes = apr_table_get(sr->notes, "error-notes");
    if(run == HTTP_BAD_GATEWAY && notes != nullptr &&
       std::strstr(notes, "Error reading from remote server") != nullptr)
    {
      if(retries < 2)
      {
        log_r(r, APLOG_WARNING,
              "KVX: proxy error due to keepalive race condition, retry %d",
              retries + 1);
        // The failed run may have delivered part of the body. Without clearing, the next run would
        // append a full answer behind that part.
        buckets_clear(buckets);
        continue;
      }
      log_r(r, APLOG_DEBUG,
            "KVX: ap_run_sub_req failed with retcode %d, even after %d retries",
            run, retries);
      return HTTP_BAD_GATEWAY;
    }
    log_r(r, APLOG_DEBUG, "KVX: ap_run_sub_req failed with retcode %d, error_notes %s",
          run, notes != nullptr ? masked(r->pool, notes) : "(null)");
    return run;
  }
}

// Sends the sub-request's answer into `buckets` and runs it; returns its
// status, or -102 when it cannot run.
int fetch_into_buckets(request_rec* r, request_rec* sr, buckets_t* buckets,
                       uint64_t* offset, uint32_t* size, uint64_t* total)
{
  log_r(r, APLOG_DEBUG, "KVX: calling ap_add_output_filter_handle");
  // The buckets become the filter's context, so they have to outlive the run of the sub-request.
  ap_filter_t* filter = ap_add_output_filter_handle(subreq_filter_handle, buckets,
                                                    sr, sr->connection);
  log_r(r, APLOG_DEBUG,
        "KVX: called ap_add_output_filter_handle, filter=%pp, sr->status=%d",
        static_cast<void*>(filter), sr->status);
  if(filter == nullptr)
    log_r(r, APLOG_DEBUG, "KVX: adding output filter failed");
  else if(!is_success(sr->status))
    log_r(r, APLOG_DEBUG, "KVX: after adding output filter, subreq status is %d",
          sr->status);
  else if(sr->filename == nullptr)
    log_r(r, APLOG_DEBUG, "KVX: after adding output filter, subreq filename is NULL");
  else
    return run_download_subreq(r, sr, buckets, offset, size, total);
  return -102;
}

void log_download_result(request_rec* r, char const* url, uint64_t want_offset,
                         uint32_t want_size, int result, uint64_t offset, uint32_t size)
{
  if(!is_success(result))
    log_r(r, APLOG_DEBUG,
          "KVX: subreq uri=%s [%" APR_UINT64_T_FMT ",%u> bad status %d", url,
          static_cast<apr_uint64_t>(want_offset), want_size, result);
  else
    log_r(r, APLOG_DEBUG,
          "KVX: subreq uri=%s [%" APR_UINT64_T_FMT ",%u> got [%" APR_UINT64_T_FMT
          ",%u>",
          url, static_cast<apr_uint64_t>(want_offset), want_size,
          static_cast<apr_uint64_t>(offset), size);
}

} // namespace

int32_t download_callback(void* data, char const* url, uint64_t* offset,
                          uint32_t* size, uint64_t* total, buckets_t* buckets)
{
  auto* r = static_cast<request_rec*>(data);
  // Offset and size are in-out parameters: the wanted part on entry, the received part after a
  // completed run. The wishes are kept aside for the range header and the closing log line.
  uint64_t const want_offset = *offset;
  uint32_t const want_size = *size;
  log_r(r, APLOG_DEBUG, "KVX: subreq uri=%s offset=%" APR_UINT64_T_FMT " size=%u",
        url, static_cast<apr_uint64_t>(want_offset), want_size);

  if(!proxy_modules_present())
  {
    log_r(r, APLOG_ERR,
          "KVX: mod_proxy and mod_proxy_http not enabled, unable to download "
          "%s via subrequest",
          url);
    return 502;
  }
  char const* sub_url = subreq_uri_for(r, url);
  if(sub_url == nullptr)
    return -102;

  // From here the note admits the sub-request; it goes with it.
  request_rec* sr = create_download_subreq(r, sub_url);
  int result = -102;
  if(sr != nullptr)
  {
    bool const made_kept_body = add_subreq_kept_body(r, sr);
    set_subreq_range(sr, want_offset, want_size);
    result = fetch_into_buckets(r, sr, buckets, offset, size, total);
    // Goes before the sub-request, whose pool holds the brigade.
    if(made_kept_body)
      destroy_subreq_kept_body(r, sr);
    ap_destroy_sub_req(sr);
    log_download_result(r, url, want_offset, want_size, result, *offset, *size);
  }
  // Reached whether the lookup failed or the download ran, so the admission does not outlast this
  // call and a later sub-request on the same URI is declined.
  apr_table_unset(r->notes, subreq_note);
  return result;
}

// Runs for main requests and other modules' sub-requests too, so each test that does not match
// returns DECLINED and leaves the request unchanged for the next translation hook.
int subreq_translate(request_rec* r)
{
  log_r(r, APLOG_TRACE1,
        "KVX: subreq_translate: enter, subreq=%s hostname=%s uri=%s filename=%s "
        "args=%s",
        r->main != nullptr ? "yes" : "no", masked(r->pool, r->hostname),
        masked(r->pool, r->uri), masked(r->pool, r->filename),
        masked(r->pool, r->args));
  if(r->main == nullptr)
  {
    log_r(r, APLOG_TRACE1, "KVX: subreq_translate: decline for main request");
    return DECLINED;
  }
  if(r->uri == nullptr)
  {
    log_r(r, APLOG_TRACE1, "KVX: subreq_translate: decline, uri is NULL");
    return DECLINED;
  }
  if(std::strcmp(r->uri, subreq_uri) != 0)
  {
    log_r(r, APLOG_TRACE1, "KVX: subreq_translate: decline for non-subreq URI %s",
          masked(r->pool, r->uri));
    return DECLINED;
  }
  if(r->args == nullptr || *r->args == '\0')
  {
    log_r(r, APLOG_TRACE1, "KVX: subreq_translate: decline for URI %s without args",
          r->uri);
    return DECLINED;
  }
  // Only the sub-request that the download callback is making right now:
  // another module's sub-request (an include, an index lookup) for this
  // URI is not turned into a proxy request.
  char const* admitted = apr_table_get(r->main->notes, subreq_note);
  if(admitted == nullptr || r->unparsed_uri == nullptr ||
     std::strcmp(admitted, r->unparsed_uri) != 0)
  {
    log_r(r, APLOG_TRACE1,
          "KVX: subreq_translate: decline for sub-request not made by this "
          "module");
    return DECLINED;
  }
  if(!proxy_modules_present())
  {
    log_r(r, APLOG_ERR,
          "KVX: subreq_translate: mod_proxy and mod_proxy_http not enabled, "
          "unable to handle %s",
          masked(r->pool, r->uri));
    // As an error during lookup this becomes the sub-request's status, on which
    // create_download_subreq gives up before anything is run.
    return HTTP_BAD_GATEWAY;
  }

  // Unescaping works in place, so it gets a copy and the request's own arguments stay as they were
  // if it fails.
  char* url = apr_pstrdup(r->pool, r->args);
  // The 1 has encoded slashes decoded as well. Any failure to unescape answers 400, whichever code
  // the call returned.
  if(ap_unescape_url_keep2f(url, 1) != OK)
    return HTTP_BAD_REQUEST;
  // mod_proxy's handler recognises its requests by this prefix and takes the rest as the URL to
  // fetch. The remote URL's own query is already part of it, so the arguments, which held only the
  // encoded form, are cleared.
  r->filename = apr_pstrcat(r->pool, "proxy:", url, nullptr);
  r->args = nullptr;
  r->handler = "proxy-server";
  r->proxyreq = PROXYREQ_REVERSE;
  // Has mod_proxy pass the URL's path on as it stands instead of decoding and re-encoding it,
  // which could change its escapes.
  apr_table_setn(r->notes, "proxy-nocanon", "1");
  log_r(r, APLOG_DEBUG, "KVX: subreq_translate: rewritten to %s [OK]", r->filename);
  return OK;
}

} // namespace httpd
} // namespace trov
