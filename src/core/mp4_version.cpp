#include "core/mp4_version.h"

#include "core/mp4_exception.h"

#ifndef QUILLON_VERSION
#error "QUILLON_VERSION must be defined by the build"
#endif

// The build number of a release; a packaging build may pass its own.
#ifndef QUILLON_BUILD_NUMBER
#define QUILLON_BUILD_NUMBER "21847"
#endif

std::string create_version_tag()
{
  std::string version_tag = " (version=" QUILLON_VERSION "-";
  version_tag += QUILLON_BUILD_NUMBER;
  version_tag += ")";

  // Generated documents and their ETags rely on the tag's fixed width.
  TROV_ASSERT(version_tag.length() == 24);

  return version_tag;
}
