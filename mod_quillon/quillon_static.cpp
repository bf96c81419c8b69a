/*
 * Sends regular files from httpd's handler phase, judging each by its open descriptor and not by
 * the request's name. A request first passes tests on method, file type and path info; then the
 * file is opened, the path behind the descriptor is checked, and the request's file status is
 * replaced by the descriptor's. Headers, conditions and body all come from that one descriptor, so
 * the check and the bytes sent concern the same file. The check stands before the status is taken,
 * so a refused file's size and times stay out of the answer.
 */
#include "quillon_config.h"
#include "quillon_guard.h"
#include "quillon_log.h"
#include "quillon_static.h"

#include "core/pubpoint_store.h"
#include "core/reached_file.h"

#include <http_core.h>
#include <http_log.h>
#include <http_protocol.h>
#include <http_request.h>
#include <util_filter.h>
#include <util_md5.h>

#include <apr_buckets.h>
#include <apr_portable.h>

#include <cstring>
#include <string>

namespace trov {
namespace httpd {

namespace {

// ContentDigest On, as httpd's core stores it (its own value, not in its
// headers).
constexpr unsigned content_digest_on = 1;

bool takes(request_rec const* r)
{
  // HEAD passes too, since httpd gives it the method number of GET. The prefix marks a URL for
  // mod_proxy, as subreq_translate sets it, not a path to open.
  if(r->method_number != M_GET || r->filename == nullptr ||
     r->finfo.filetype != APR_REG || std::strncmp(r->filename, "proxy:", 6) == 0)
    return false;
  // Path info below a file is the default handler's to refuse.
  if(r->path_info != nullptr && *r->path_info != '\0' &&
     r->used_path_info != AP_REQ_ACCEPT_PATH_INFO)
    return false;
  return module_answers(r, *get_dir_config(r));
}

// Where the file open on `fd` lies decides; a file whose place cannot be
// told is not served.
bool is_guarded(request_rec* r, apr_file_t* fd)
{
  apr_os_file_t os = -1;
  if(apr_os_file_get(&os, fd) != APR_SUCCESS)
    return true;
  std::string const reached = get_opened_file_path(os, r->filename);
  return reached.empty() || names_pubpoint_store(reached) || names_key_document(reached);
}

// The status the answer gives (size, times, entity tag) is that of the
// descriptor, not of the name httpd looked at before.
bool take_status_of(request_rec* r, apr_file_t* fd)
{
  apr_finfo_t status;
  if(apr_file_info_get(&status, APR_FINFO_NORM, fd) != APR_SUCCESS ||
     status.filetype != APR_REG)
    return false;
  status.fname = r->filename;
  r->finfo = status;
  return true;
}

int send_file(request_rec* r, core_dir_config const* d, apr_file_t* fd)
{
  // Output filters are ordered by type, so the first one tells whether a content-changing filter
  // is in the chain; a digest of the file would not match what such a filter sends.
  bool const content_md5 = d->content_md5 == content_digest_on &&
                           r->output_filters->frec->ftype != AP_FTYPE_RESOURCE;
  ap_update_mtime(r, r->finfo.mtime);
  ap_set_last_modified(r);
  ap_set_etag_fd(r, fd);
  ap_set_accept_ranges(r);
  ap_set_content_length(r, r->finfo.size);
  if(content_md5)
    apr_table_setn(r->headers_out, "Content-MD5", ap_md5digest(r->pool, fd));

  conn_rec* const c = r->connection;
  apr_bucket_brigade* const bb = apr_brigade_create(r->pool, c->bucket_alloc);
  // Needs the entity tag and modification time set above. A 304, for example, closes the file and
  // sends a brigade with only the end-of-stream bucket, and the handler still returns OK.
  int const met = ap_meets_conditions(r);
  if(met != OK)
  {
    apr_file_close(fd);
    r->status = met;
  }
  else
  {
    apr_bucket* const file = apr_brigade_insert_file(bb, fd, 0, r->finfo.size, r->pool);
#if APR_HAS_MMAP
    if(d->enable_mmap == ENABLE_MMAP_OFF)
      apr_bucket_file_enable_mmap(file, 0);
#else
    static_cast<void>(file);
#endif
  }
  APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_eos_create(c->bucket_alloc));
  apr_status_t const passed = ap_pass_brigade(r->output_filters, bb);
  apr_brigade_cleanup(bb);
  // A failed pass is an error only while the status is still 200 and the client is connected.
  if(passed == APR_SUCCESS || r->status != HTTP_OK || c->aborted)
    return OK;
  return AP_FILTER_ERROR;
}

} // namespace

int serve_guarded_static(request_rec* r)
{
  if(!takes(r))
    return DECLINED;
  ap_allow_standard_methods(r, MERGE_ALLOW, M_GET, M_OPTIONS, M_POST, -1);
  // A GET may carry a body, which has to be off the connection before the next request on it can
  // be read.
  int const discarded = ap_discard_request_body(r);
  if(discarded != OK)
    return discarded;

  auto const* d = static_cast<core_dir_config const*>(ap_get_core_module_config(r->per_dir_config));
  apr_file_t* fd = nullptr;
  apr_int32_t flags = APR_READ | APR_BINARY;
#if APR_HAS_SENDFILE
  flags |= AP_SENDFILE_ENABLED(d->enable_sendfile);
#endif
  if(apr_file_open(&fd, r->filename, flags, 0, r->pool) != APR_SUCCESS)
  {
    log_r(r, APLOG_ERR, "KVX: file permissions deny server access: %s",
          masked(r->pool, r->filename));
    return HTTP_FORBIDDEN;
  }
  if(is_guarded(r, fd))
  {
    apr_file_close(fd);
    log_r(r, APLOG_INFO, "KVX: refused a file that a symbolic link leads to: %s",
          masked(r->pool, r->filename));
    return HTTP_FORBIDDEN;
  }
  if(!take_status_of(r, fd))
  {
    apr_file_close(fd);
    return HTTP_NOT_FOUND;
  }
  return send_file(r, d, fd);
}

} // namespace httpd
} // namespace trov
