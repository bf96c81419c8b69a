#ifndef QUILLON_CORE_ANSWER_LOG_LEVEL_H
#define QUILLON_CORE_ANSWER_LOG_LEVEL_H

// The level of the log lines that tell why a request failed, by the HTTP
// status it is answered with. A client's mistake (4xx: a miss, a name that
// reads as nothing, a body refused) is no fault of the server's and goes
// out at info, the level httpd gives a missing static file; a server's
// fault (5xx, or a failure with no status of its own) at error. An
// operator then finds the server's faults alone among the `error` lines.

#include "core/mp4_process_context.h"

#include <cstdint>

namespace trov {

constexpr int answer_log_level(uint32_t http_status)
{
  return http_status >= 400 && http_status <= 499 ? log_level_info : log_level_error;
}

} // namespace trov

#endif
