#ifndef QUILLON_MOD_QUILLON_LOG_H
#define QUILLON_MOD_QUILLON_LOG_H

// The module's log lines. Every line goes through the credential masking of
// the I/O layer (Authorization, cookies, S3 tokens, signature arguments), the
// core's lines included: an error log must never carry a secret.

#include <httpd.h>

namespace trov {
namespace httpd {

/// Logs a formatted line for the request at an APLOG_ level under the
/// module's index. The text is masked as a whole.
void log_r(request_rec const* r, int level, char const* format, ...)
  __attribute__((format(printf, 3, 4)));

/// Logs a formatted line for the server.
void log_s(server_rec const* s, int level, char const* format, ...)
  __attribute__((format(printf, 3, 4)));

/// True when a line of `level` for the request would be written.
bool log_enabled_r(request_rec const* r, int level);

/// `text` with its credentials masked, in the pool; "(null)" for null. For
/// values printed after "name=" in a line, where the whole-line masking
/// cannot tell an argument from the name before it.
char const* masked(apr_pool_t* pool, char const* text);

/// The request record as one line of fields ("NULL request_rec" for null),
/// every value masked; header values of credentials never appear.
char const* dump_request(request_rec const* r);

/// The APLOG_ level of a processing context's log level: levels 1 to 5 go
/// out as warning, notice, info, debug and trace1, every other level as
/// error.
int apache_log_level(int level);

/// The APLOG_ level of the line that tells why a request was answered
/// `status`: info for a client's mistake (4xx), error for the rest
/// (core/answer_log_level.h).
int answer_apache_log_level(int status);

/// The processing context's log callback; `data` is the request record.
/// Lines go out at apache_log_level of their level.
void context_log_callback(void* data, int level, char const* text);

} // namespace httpd
} // namespace trov

// The level is looked at before the line's arguments are evaluated, as
// httpd's own ap_log_rerror does: masking a value for a line that is not
// written would cost every request work of its own.
#define log_r(r, level, ...)                                                                 \
  (::trov::httpd::log_enabled_r((r), (level)) ? ::trov::httpd::log_r((r), (level), __VA_ARGS__) \
                                              : (void)0)

#endif
