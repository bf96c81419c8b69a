#ifndef QUILLON_IO_HTTP_REDACT_H
#define QUILLON_IO_HTTP_REDACT_H

// Masking of credentials in texts about HTTP transfers (URLs, header lines,
// libcurl's verbose trace, error texts) before they reach a log line or an
// error message.

#include <string>

namespace trov {

/// `text` with every secret masked as "<redacted>", line by line: the values
/// of Authorization, Proxy-Authorization, Cookie, Set-Cookie and
/// X-Amz-Security-Token header lines; the user information (user name and
/// password) of every URL; the values of the query arguments
/// X-Amz-Signature, X-Amz-Credential, X-Amz-Security-Token, Signature and
/// AWSAccessKeyId (names in any letter case); and what follows the word
/// "cookie" in libcurl's own trace lines.
std::string redact_http_text(std::string const& text);

} // namespace trov

#endif
