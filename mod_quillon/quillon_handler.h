#ifndef QUILLON_MOD_QUILLON_HANDLER_H
#define QUILLON_MOD_QUILLON_HANDLER_H

// The request handler of the module: takes the requests whose handler is
// "quillon.extensions", runs them through the packaging core and answers.

#include <httpd.h>

namespace trov {
namespace httpd {

/// The handler name that the translation hook gives the requests it takes.
constexpr char const handler_name[] = "quillon.extensions";

/// The content of the "X-KVX" response header.
char const* version_header_text();

int request_handler(request_rec* r);

} // namespace httpd
} // namespace trov

#endif
