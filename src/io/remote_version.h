#ifndef QUILLON_IO_REMOTE_VERSION_H
#define QUILLON_IO_REMOTE_VERSION_H

// What an HTTP answer says about the version of its resource and for how
// long what was made of it may be used without asking the server again,
// for the records of a remote document kept beyond one request. The rules
// are those of a shared HTTP cache: Cache-Control's no-store and no-cache
// (ask every time), s-maxage or max-age, else Expires against the answer's
// Date, less the answer's Age; with none of these, a tenth of the time
// since its Last-Modified, at most an hour, where the caller allows it.

#include <cstdint>
#include <string>

class trov_handler_io_t;

namespace trov {

/// The version of a remote resource as the answer last read through its
/// handler gives it.
struct remote_version_t
{
  /// The answer's ETag, else its Last-Modified time with the resource's
  /// size; empty when it gives neither: nothing made of it is kept.
  std::string validator_;
  /// How long after the answer what was made of it may be used without
  /// asking again, in microseconds; 0: ask every time.
  uint64_t lifetime_us_ = 0;
};

/// The longest lifetime guessed from Last-Modified alone.
constexpr uint64_t remote_heuristic_lifetime_cap_us = uint64_t(3600) * 1000000;

/// The version that the last answer read through `handler` gives, at the
/// local time `now` (microseconds since 1970). `heuristic` allows the
/// lifetime guessed from Last-Modified when the answer names none; a
/// resource that changes all the time (a live bootstrap) passes false.
remote_version_t get_remote_version(trov_handler_io_t& handler, uint64_t now,
                                    bool heuristic);

/// The lifetime that the header values give (helper of get_remote_version,
/// open for tests): `cache_control`, `expires`, `date` and `age` as sent,
/// `last_modified` in microseconds (0 when absent).
uint64_t remote_lifetime_us(std::string const& cache_control, std::string const& expires,
                            std::string const& date, std::string const& age,
                            uint64_t last_modified, uint64_t now, bool heuristic);

} // namespace trov

#endif
