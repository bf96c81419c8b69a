/*
 * Formats log lines, masks credentials in them and writes them to httpd's error log. The request,
 * server and callback entry points each check the level first and then meet in log_line, which
 * masks the complete text just before writing. Values printed after a name and an equals sign are
 * masked one by one beforehand, so a logged request dump passes through masking twice. Returned
 * strings are literals or live in the given pool, and nothing is kept between calls.
 */
#include "quillon_config.h"
#include "quillon_log.h"

#include "core/answer_log_level.h"
#include "io/http_redact.h"

#include <http_log.h>

#include <apr_strings.h>
#include <apr_tables.h>

#include <cstdarg>
#include <exception>
#include <string>

// Gives APLOG_MARK and the level checks below this module's index, so that a LogLevel set for the
// module applies to them.
APLOG_USE_MODULE(quillon);

namespace trov {
namespace httpd {

namespace {

// Masking must never be the reason a line is lost or an exception escapes
// into the server: on failure the line is replaced, not passed unmasked.
std::string mask_text(char const* text)
{
  try
  {
    return redact_http_text(text);
  }
  catch(std::exception const&)
  {
    return "(log line dropped: masking failed)";
  }
}

// State carried through apr_table_do, which passes its callback a single pointer. The text stays
// null until the first entry, which is how print_table recognises an empty table.
struct table_print_t
{
  apr_pool_t* pool;
  char const* text;
};

int add_table_entry(void* data, char const* key, char const* value)
{
  auto* print = static_cast<table_print_t*>(data);
  // As a header line, so that the I/O layer's list of credential headers
  // applies; then back to name=value.
  std::string const line =
    mask_text((std::string(key ? key : "") + ": " + (value ? value : "")).c_str());
  // The first separator ends the name, so later ones stay in the value: "Host: a: b" becomes
  // "Host=a: b".
  std::size_t const colon = line.find(": ");
  std::string const shown =
    colon == std::string::npos ? line : line.substr(0, colon) + "=" + line.substr(colon + 2);
  print->text = print->text == nullptr
                  ? apr_pstrdup(print->pool, shown.c_str())
                  : apr_pstrcat(print->pool, print->text, ", ", shown.c_str(), nullptr);
  // Zero would stop apr_table_do after this entry.
  return 1;
}

char const* print_table(apr_pool_t* pool, apr_table_t const* table)
{
  table_print_t print{ pool, nullptr };
  if(table != nullptr)
    apr_table_do(add_table_entry, &print, table, nullptr);
  return print.text != nullptr ? print.text : "<empty>";
}

// User and password are replaced by a fixed word, showing only whether they were present.
char const* print_uri(apr_pool_t* pool, apr_uri_t const& uri)
{
  return apr_psprintf(
    pool,
    "apr_uri_t at %pp: scheme=%s hostinfo=%s user=%s password=%s hostname=%s "
    "port_str=%s path=%s query=%s fragment=%s is_initialized=%u",
    static_cast<void const*>(&uri), masked(pool, uri.scheme),
    masked(pool, uri.hostinfo), uri.user ? "<redacted>" : "(null)",
    uri.password ? "<redacted>" : "(null)", masked(pool, uri.hostname),
    masked(pool, uri.port_str), masked(pool, uri.path), masked(pool, uri.query),
    masked(pool, uri.fragment), static_cast<unsigned>(uri.is_initialized));
}

void log_line(request_rec const* r, server_rec const* s, int level,
              char const* text)
{
  std::string const line = mask_text(text);
  // The line is passed as an argument, never as the format, because percent signs from a URL would
  // otherwise be read as conversions.
  if(r != nullptr)
    ap_log_rerror(APLOG_MARK, level, 0, r, "%s", line.c_str());
  else
    ap_log_error(APLOG_MARK, level, 0, s, "%s", line.c_str());
}

} // namespace

bool log_enabled_r(request_rec const* r, int level)
{
  return APLOG_R_IS_LEVEL(r, level);
}

// In parentheses: the name is also the macro that checks the level first.
void(log_r)(request_rec const* r, int level, char const* format, ...)
{
  if(!log_enabled_r(r, level))
    return;
  va_list args;
  va_start(args, format);
  // Formatted in the request's pool, so the length is not limited and the text lasts as long as
  // the request.
  char const* text = apr_pvsprintf(r->pool, format, args);
  va_end(args);
  log_line(r, nullptr, level, text);
}

void log_s(server_rec const* s, int level, char const* format, ...)
{
  if(!APLOG_IS_LEVEL(s, level))
    return;
  // No request pool exists here, so the line is built on the stack and cut after 2047 characters.
  char buffer[2048];
  va_list args;
  va_start(args, format);
  apr_vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  log_line(nullptr, s, level, buffer);
}

char const* masked(apr_pool_t* pool, char const* text)
{
  if(text == nullptr)
    return "(null)";
  // Copied into the pool because the masked string is gone once this statement ends.
  return apr_pstrdup(pool, mask_text(text).c_str());
}

char const* dump_request(request_rec const* r)
{
  if(r == nullptr)
    return "NULL request_rec";
  apr_pool_t* pool = r->pool;
  // Arguments match the conversions by position, so a new field must be added at the same place in
  // both.
  return apr_psprintf(
    pool,
    "request_rec at %pp: pool=%pp connection=%pp server=%pp main=%pp "
    "the_request=%s proxyreq=%d header_only=%d proto_num=%d protocol=%s "
    "hostname=%s status_line=%s status=%d method_number=%d method=%s "
    "range=%s kept_body=%pp headers_in={%s} headers_out={%s} "
    "subprocess_env={%s} notes={%s} content_type=%s handler=%s "
    "unparsed_uri=%s uri=%s filename=%s canonical_filename=%s path_info=%s "
    "args=%s log_id=%s parsed_uri={%s}",
    static_cast<void const*>(r), static_cast<void*>(r->pool),
    static_cast<void*>(r->connection), static_cast<void*>(r->server),
    static_cast<void*>(r->main), masked(pool, r->the_request), r->proxyreq,
    r->header_only, r->proto_num, masked(pool, r->protocol),
    masked(pool, r->hostname), masked(pool, r->status_line), r->status,
    r->method_number, masked(pool, r->method), masked(pool, r->range),
    static_cast<void*>(r->kept_body), print_table(pool, r->headers_in),
    print_table(pool, r->headers_out), print_table(pool, r->subprocess_env),
    print_table(pool, r->notes), masked(pool, r->content_type),
    masked(pool, r->handler), masked(pool, r->unparsed_uri),
    masked(pool, r->uri), masked(pool, r->filename),
    masked(pool, r->canonical_filename), masked(pool, r->path_info),
    masked(pool, r->args), masked(pool, r->log_id),
    print_uri(pool, r->parsed_uri));
}

int apache_log_level(int level)
{
  switch(level)
  {
  case log_level_warning: return APLOG_WARNING;
  case log_level_notice: return APLOG_NOTICE;
  case log_level_info: return APLOG_INFO;
  case log_level_debug: return APLOG_DEBUG;
  case log_level_trace: return APLOG_TRACE1;
  default: return APLOG_ERR;
  }
}

int answer_apache_log_level(int status)
{
  return apache_log_level(answer_log_level(static_cast<uint32_t>(status)));
}

void context_log_callback(void* data, int level, char const* text)
{
  auto const* r = static_cast<request_rec const*>(data);
  int const ap_level = apache_log_level(level);
  // The core's text is already complete, so it skips log_r's formatting and goes straight to
  // log_line. The null test must precede the level check, which reads the request.
  if(r != nullptr && text != nullptr && log_enabled_r(r, ap_level))
    log_line(r, nullptr, ap_level, text);
}

} // namespace httpd
} // namespace trov
