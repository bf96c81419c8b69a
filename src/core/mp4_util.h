#ifndef QUILLON_CORE_MP4_UTIL_H
#define QUILLON_CORE_MP4_UTIL_H

#include <string>

namespace trov {

/// The text after the last '/'; when there is none, after the last '\';
/// the whole text when there is neither.
std::string basename(std::string const& path);

/// The text before the last '/'; when there is none, before the last '\';
/// "." when there is neither.
std::string dirname(std::string const& path);

} // namespace trov

#endif
