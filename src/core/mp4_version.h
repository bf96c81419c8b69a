#ifndef QUILLON_CORE_MP4_VERSION_H
#define QUILLON_CORE_MP4_VERSION_H

#include <string>

/// The version tag of generated output: exactly 24 characters, a space and
/// the version and build number in parentheses (" (version=1.10.24-21847)").
/// Throws TROV_500 when the parts do not make 24 characters.
std::string create_version_tag();

#endif
