#ifndef QUILLON_CORE_REGISTRATION_POINT_H
#define QUILLON_CORE_REGISTRATION_POINT_H

// Where a lower area must call code that lives in an area above it (the
// reader of a file type, a cipher, a live builder), it holds one of these:
// the higher area installs its implementation at start-up, before any
// request, and the lower one gets it back, or fails naming what nothing
// installed. The slot is atomic, so a test may swap an implementation in
// while another thread reads.

#include "core/mp4_exception.h"

#include <atomic>
#include <string>
#include <type_traits>

namespace trov {

template<typename Implementation>
class registration_point_t
{
  static_assert(std::is_pointer<Implementation>::value,
                "an implementation is a function or an interface pointer");

public:
  /// `missing` is the failure text of get() while nothing is installed.
  explicit constexpr registration_point_t(char const* missing)
    : missing_(missing), installed_(nullptr)
  {
  }

  registration_point_t(registration_point_t const&) = delete;
  registration_point_t& operator=(registration_point_t const&) = delete;

  /// Installs `implementation` (null takes it away); returns the one it
  /// replaces (null at first).
  Implementation install(Implementation implementation)
  {
    return installed_.exchange(implementation);
  }

  /// The installed implementation; TROV_NOT_IMPLEMENTED with the missing
  /// text when there is none.
  Implementation get() const
  {
    Implementation const installed = installed_.load();
    if(installed == nullptr)
      throw exception(TROV_NOT_IMPLEMENTED, missing_);
    return installed;
  }

  /// The installed implementation, or null.
  Implementation find() const { return installed_.load(); }

private:
  char const* missing_;
  std::atomic<Implementation> installed_;
};

} // namespace trov

#endif
